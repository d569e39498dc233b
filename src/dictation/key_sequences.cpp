/*
 * Turns the paste and auto-submit settings into key-event sequences sent through a KeyInjector.
 * Modifiers are pressed through HeldKeys, which records what went down and releases whatever is
 * still down, in reverse order, when it leaves scope, so a failed step never leaves a modifier
 * stuck. Each step's failure puts its fixed text before the injector's error. The first failure
 * ends the sequence and is returned.
 */
#include "dictation/key_sequences.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

namespace korva::dictation {

namespace {

using platform::KeyDirection;
namespace vk = platform::vk;

// How long the modifier stays down after the key is clicked, slept on the given clock before
// release, so the target program sees the chord while it is still held.
constexpr auto kChordHold = std::chrono::milliseconds(100);

// One event of a sequence; its failure carries the step's text.
std::expected<void, std::string> step(platform::KeyInjector& keys, std::uint32_t code, KeyDirection direction,
                                      std::string_view what) {
  auto sent = keys.key(code, direction);
  // The injector's error gets the step's text in front, e.g. "Failed to click V key: <error>".
  if (!sent) return std::unexpected(fmt::format("{}: {}", what, sent.error()));
  return {};
}

// The keys a sequence holds down. Whatever is still down when the sequence
// ends, because a step failed, goes up in reverse order: a Control or Shift
// left down would turn every later keystroke of the person into a shortcut.
class HeldKeys {
 public:
  explicit HeldKeys(platform::KeyInjector& keys) : keys_(keys) {}
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  ~HeldKeys() {
    // A release that failed before is tried again; the sequence already
    // reports the first failure, so these go unreported.
    for (auto it = down_.rbegin(); it != down_.rend(); ++it) (void)keys_.key(*it, KeyDirection::Release);
  }

  std::expected<void, std::string> press(std::uint32_t code, std::string_view what) {
    auto sent = step(keys_, code, KeyDirection::Press, what);
    // Only a key that actually went down is recorded, so the destructor never releases a key it
    // never pressed.
    if (sent) down_.push_back(code);
    return sent;
  }
  std::expected<void, std::string> release(std::uint32_t code, std::string_view what) {
    auto sent = step(keys_, code, KeyDirection::Release, what);
    // A successful release forgets the key; a failed one stays recorded so the destructor tries it
    // again.
    if (sent) std::erase(down_, code);
    return sent;
  }
  std::expected<void, std::string> click(std::uint32_t code, std::string_view what) {
    // A click is not recorded as held, so the destructor sends nothing for it.
    return step(keys_, code, KeyDirection::Click, what);
  }

 private:
  platform::KeyInjector& keys_;
  std::vector<std::uint32_t> down_;  // in the order they went down
};

}  // namespace

std::string_view paste_method_log_name(settings::PasteMethod method) {
  using M = settings::PasteMethod;
  switch (method) {
    case M::CtrlV: return "CtrlV";
    case M::Direct: return "Direct";
    case M::None: return "None";
    case M::ShiftInsert: return "ShiftInsert";
    case M::CtrlShiftV: return "CtrlShiftV";
    case M::ExternalScript: return "ExternalScript";
  }
  return "None";
}

bool is_clipboard_method(settings::PasteMethod method) {
  using M = settings::PasteMethod;
  // Only the three chord methods go through the clipboard; Direct, None and ExternalScript do not.
  return method == M::CtrlV || method == M::ShiftInsert || method == M::CtrlShiftV;
}

std::expected<void, std::string> send_paste_chord(platform::KeyInjector& keys, Clock& clock,
                                                  settings::PasteMethod method) {
  using M = settings::PasteMethod;
  constexpr std::string_view kPressModifier = "Failed to press modifier key";
  constexpr std::string_view kReleaseModifier = "Failed to release modifier key";
  constexpr std::string_view kPressShift = "Failed to press Shift key";
  constexpr std::string_view kReleaseShift = "Failed to release Shift key";
  constexpr std::string_view kClickV = "Failed to click V key";
  switch (method) {
    case M::CtrlV: {
      HeldKeys held(keys);
      if (auto r = held.press(vk::kControl, kPressModifier); !r) return r;
      if (auto r = held.click(vk::kV, kClickV); !r) return r;
      // Example: CtrlV sends Control down, a V click, a 100 ms wait, then Control up; if the V
      // click fails, the early return runs HeldKeys' destructor, which lifts Control.
      clock.sleep_for(kChordHold);
      return held.release(vk::kControl, kReleaseModifier);
    }
    case M::ShiftInsert: {
      HeldKeys held(keys);
      if (auto r = held.press(vk::kShift, kPressShift); !r) return r;
      if (auto r = held.click(vk::kInsert, "Failed to click Insert key"); !r) return r;
      clock.sleep_for(kChordHold);
      return held.release(vk::kShift, kReleaseShift);
    }
    case M::CtrlShiftV: {
      HeldKeys held(keys);
      if (auto r = held.press(vk::kControl, kPressModifier); !r) return r;
      if (auto r = held.press(vk::kShift, kPressShift); !r) return r;
      if (auto r = held.click(vk::kV, kClickV); !r) return r;
      clock.sleep_for(kChordHold);
      // Shift goes up before Control, the reverse of pressing; if Shift's release fails, the
      // destructor retries Shift, then Control.
      if (auto r = held.release(vk::kShift, kReleaseShift); !r) return r;
      return held.release(vk::kControl, kReleaseModifier);
    }
    case M::Direct:
    case M::None:
    case M::ExternalScript:
      break;
  }
  // Methods without a chord are refused instead of sending nothing.
  return std::unexpected(std::string("Invalid paste method for clipboard paste"));
}

std::expected<void, std::string> send_auto_submit(platform::KeyInjector& keys, settings::AutoSubmitKey key) {
  using K = settings::AutoSubmitKey;
  constexpr std::string_view kPressReturn = "Failed to press Return key";
  constexpr std::string_view kReleaseReturn = "Failed to release Return key";
  // The modifier is held around a full Return press and release, with no hold delay, unlike the
  // paste chords.
  auto inside = [&](std::uint32_t modifier, std::string_view press, std::string_view release)
      -> std::expected<void, std::string> {
    HeldKeys held(keys);
    if (auto r = held.press(modifier, press); !r) return r;
    if (auto r = held.press(vk::kReturn, kPressReturn); !r) return r;
    if (auto r = held.release(vk::kReturn, kReleaseReturn); !r) return r;
    return held.release(modifier, release);
  };
  switch (key) {
    case K::Enter: {
      HeldKeys held(keys);
      if (auto r = held.press(vk::kReturn, kPressReturn); !r) return r;
      return held.release(vk::kReturn, kReleaseReturn);
    }
    case K::CtrlEnter:
      return inside(vk::kControl, "Failed to press Control key", "Failed to release Control key");
    case K::CmdEnter:
      return inside(vk::kMeta, "Failed to press Meta/Cmd key", "Failed to release Meta/Cmd key");
  }
  // A value outside the enumerators sends nothing and counts as success.
  return {};
}

}  // namespace korva::dictation
