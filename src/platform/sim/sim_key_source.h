// A scriptable key/mouse source for tests: scripted input is replayed through
// the open taps exactly as hooks would see it, and every answer, injected key,
// re-arm and swallowable list is recorded.
//
// The physical key state follows the input that passed (a swallowed press never
// reaches the system, so its key stays up) and can be changed behind the taps'
// back, as when a release happens while another desktop has the input.
// Its taps refer to it: remove them before the source goes.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/key_source.h"

namespace korva::platform::sim {

class SimKeySource final : public KeySource {
 public:
  // `at` times of scripted input count from now on `clock`. A tap that has not
  // answered an input within `hook_timeout` lets it pass, as a system does with
  // a hook that hangs.
  explicit SimKeySource(std::shared_ptr<Clock> clock = real_clock(),
                        std::chrono::milliseconds hook_timeout = std::chrono::seconds(2));
  ~SimKeySource() override;

  // --- the seam ---
  std::expected<std::unique_ptr<KeyTap>, TapError> open(KeySink& sink) override;
  HeldModifierKeys physical_modifiers() override;
  std::size_t inject(std::span<const InjectedKey> keys) override;

  // --- scripting ---
  struct Scripted {
    RawInput input;
    // When the input happens, counted from the source's creation: a later time
    // is waited for first (a FakeClock is advanced to it), an earlier one is
    // delivered at once and late, still carrying its own time. None: at once.
    // An input whose own `at` is set keeps it.
    std::optional<std::chrono::milliseconds> at;
  };
  // Delivers the inputs one after the other through the open taps, newest
  // first, each waiting for the answer of the tap it reached; input that one
  // tap swallows reaches no older tap. Keys injected while an input was being
  // handled come through the taps right after it. The answer per input; without
  // an open tap everything passes.
  std::vector<Verdict> replay(std::span<const Scripted> inputs);
  Verdict replay_one(const RawInput& input);
  // Tells every open tap about a session or power change and waits until each
  // has handled it.
  void signal(SessionSignal signal);
  // Changes a key's physical state without any tap seeing it.
  void set_physical(std::uint32_t vk, bool down);
  // Makes every later open fail with `error` (none: opens succeed again).
  void fail_open(std::optional<TapError> error);
  // Makes every later re-arm fail with `error` (none: re-arms succeed).
  void fail_rearm(std::optional<std::string> error);
  // The system takes at most `accepted` keys of each injected batch (none: all).
  void limit_injection(std::optional<std::size_t> accepted);

  // --- records ---
  struct Decision {
    RawInput input;
    Verdict verdict = Verdict::Pass;
    bool operator==(const Decision&) const = default;
  };
  // Every input delivered, scripted or injected, with the answer it got.
  std::vector<Decision> decisions() const;
  // Every key the system took from inject(), in order.
  std::vector<InjectedKey> injected() const;
  // The last list the newest open tap was given (empty without taps).
  std::vector<SwallowTarget> swallowable() const;
  int open_taps() const;
  int rearms() const;  // successful re-arms
  // The physical state of one key (by the exact code the input carried) or
  // mouse button, and how many presses of it reached the system so far.
  bool key_down(std::uint32_t vk) const;
  std::uint64_t key_presses(std::uint32_t vk) const;
  bool button_down(MouseButton button, std::uint16_t x_button) const;
  std::uint64_t button_presses(MouseButton button, std::uint16_t x_button) const;
  void clear_records();

  struct TapLine;  // one open tap's queue, shared with the tap

 private:
  Verdict deliver_through_taps(const RawInput& input);
  void deliver_injected();
  void reach(std::chrono::milliseconds at);
  void remove(const std::shared_ptr<TapLine>& line);
  friend class SimKeyTap;

  std::shared_ptr<Clock> clock_;
  std::chrono::milliseconds hook_timeout_;
  SteadyTime epoch_;

  std::mutex replay_mu_;  // one replay or signal at a time
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<TapLine>> taps_;  // oldest first
  std::vector<bool> physical_;                  // by virtual-key code
  std::vector<std::uint64_t> presses_;          // by virtual-key code
  // Left, right, middle, X1, X2 (other side buttons are not kept).
  std::array<bool, 5> buttons_down_{};
  std::array<std::uint64_t, 5> button_presses_{};
  std::optional<TapError> open_error_;
  std::optional<std::string> rearm_error_;
  std::optional<std::size_t> injection_limit_;
  std::vector<RawInput> pending_injected_;
  std::vector<Decision> decisions_;
  std::vector<InjectedKey> injected_;
  int rearms_ = 0;
};

}  // namespace korva::platform::sim
