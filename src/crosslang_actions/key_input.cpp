/*
 * Runs batches of injected key events on the main thread with the input simulator locked, and
 * plays the copy and select-all chords. run_input_on_main_thread either runs the batch inline or
 * posts it to the main loop and waits on a channel for its result. play_key_chord presses the
 * modifiers in order, clicks the key, holds for a moment and releases the modifiers last first
 * through release_keys_reversed. send_key_chord puts the chord through that exchange.
 */
#include "crosslang_actions/key_input.h"

#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/channel.h"
#include "crosslang_actions/texts.h"
#include "dictation/input_simulator.h"

namespace korva::crosslang_actions {

namespace {

using Result = std::expected<void, std::string>;

// The key clicked by the SelectAll chord; kC is the key of both copy chords.
constexpr std::uint32_t kA = 0x41;
constexpr std::uint32_t kC = 0x43;
constexpr auto kChordHold = std::chrono::milliseconds(30);

Result run_with_simulator(const shell::App& app, const InputTask& task) {
  auto simulator = app.try_state<dictation::InputSimulator>();
  if (!simulator) return std::unexpected(std::string(dictation::kInputNotInitialized));
  // The lock guard lives until the task returns, so the whole batch runs with the simulator held.
  auto held = simulator->lock();
  return task(held.injector());
}

}  // namespace

Result run_input_on_main_thread(const shell::App& app, InputTask task, std::chrono::nanoseconds bound) {
  // On the main thread the task runs inline. Posting it and then waiting would block the very loop
  // that has to run it, so it could only end in a timeout.
  if (app.is_main_thread()) return run_with_simulator(app, task);
  auto [tx, rx] = channel<Result>();
  // Only the posted task owns the sender: a task the loop drops unrun
  // disconnects the receiver. A task that comes to run after its caller gave
  // up sends no keys: the caller has moved on and may no longer hold the
  // text lock.
  const bool posted = app.main_loop().post([app, tx = std::move(tx), task = std::move(task)] {
    if (!tx.is_connected()) return;
    (void)tx.send(run_with_simulator(app, task));
  });
  if (!posted) return std::unexpected(std::string(kMainThreadFailed) + shell::display(shell::MainThreadError::Stopped));
  // A value is the task's own result. A timeout gives the timed-out text. Any other receive error
  // means the sender was dropped without sending, which gives the dropped text.
  auto got = rx.recv_for(app.clock(), bound);
  if (got) return std::move(*got);
  if (got.error() == RecvError::Timeout)
    return std::unexpected(std::string(kMainThreadFailed) + std::string(kMainThreadTimedOut));
  return std::unexpected(std::string(kMainThreadDropped));
}

std::string key_debug_name(std::uint32_t vk) {
  if (vk == platform::vk::kControl) return "Control";
  if (vk == platform::vk::kShift) return "Shift";
  return fmt::format("Other({})", vk);
}

std::string key_list_debug(std::span<const std::uint32_t> keys) {
  std::vector<std::string> names;
  for (std::uint32_t k : keys) names.push_back(key_debug_name(k));
  return fmt::format("[{}]", fmt::join(names, ", "));
}

Result release_keys_reversed(platform::KeyInjector& keys, std::span<const std::uint32_t> list) {
  Result result;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    auto up = keys.key(*it, platform::KeyDirection::Release);
    // The result is overwritten at each failure, so the last failure is the one returned. The walk
    // goes on so that every key still gets its key-up.
    if (!up) result = std::unexpected(fmt::format("release {}: {}", key_debug_name(*it), up.error()));
  }
  return result;
}

KeyChord key_chord(std::uint32_t number) {
  if (number == 0) return KeyChord::Copy;
  if (number == 1) return KeyChord::TerminalCopy;
  return KeyChord::SelectAll;
}

Result play_key_chord(platform::KeyInjector& keys, Clock& clock, KeyChord chord) {
  // Example: TerminalCopy gives modifiers [Control, Shift] and key kC, and the release order is
  // Shift, then Control.
  std::vector<std::uint32_t> modifiers{platform::vk::kControl};
  if (chord == KeyChord::TerminalCopy) modifiers.push_back(platform::vk::kShift);
  const std::uint32_t key = chord == KeyChord::SelectAll ? kA : kC;
  std::vector<std::uint32_t> pressed;
  for (std::uint32_t m : modifiers) {
    auto down = keys.key(m, platform::KeyDirection::Press);
    if (!down) {
      (void)release_keys_reversed(keys, pressed);
      return std::unexpected(fmt::format("press {}: {}", key_debug_name(m), down.error()));
    }
    pressed.push_back(m);
  }
  Result click;
  if (auto clicked = keys.key(key, platform::KeyDirection::Click); !clicked)
    click = std::unexpected(fmt::format("click {}: {}", key_debug_name(key), clicked.error()));
  clock.sleep_for(kChordHold);
  // The release runs even after a failed click, so no modifier is left held down. A click failure
  // then takes precedence in the result.
  Result released = release_keys_reversed(keys, pressed);
  if (!click) return click;
  return released;
}

Result send_key_chord(const shell::App& app, KeyChord chord) {
  return run_input_on_main_thread(
      app, [app, chord](platform::KeyInjector& keys) { return play_key_chord(keys, app.clock(), chord); });
}

}  // namespace korva::crosslang_actions
