#include "dictation/key_sequences.h"

#include <chrono>

#include <fmt/format.h>

namespace korva::dictation {

namespace {

using platform::KeyDirection;
namespace vk = platform::vk;

constexpr auto kChordHold = std::chrono::milliseconds(100);

// One event of a sequence; its failure carries the step's text.
std::expected<void, std::string> step(platform::KeyInjector& keys, std::uint32_t code, KeyDirection direction,
                                      std::string_view what) {
  auto sent = keys.key(code, direction);
  if (!sent) return std::unexpected(fmt::format("{}: {}", what, sent.error()));
  return {};
}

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
    case M::CtrlV:
      if (auto r = step(keys, vk::kControl, KeyDirection::Press, kPressModifier); !r) return r;
      if (auto r = step(keys, vk::kV, KeyDirection::Click, kClickV); !r) return r;
      clock.sleep_for(kChordHold);
      return step(keys, vk::kControl, KeyDirection::Release, kReleaseModifier);
    case M::ShiftInsert:
      if (auto r = step(keys, vk::kShift, KeyDirection::Press, kPressShift); !r) return r;
      if (auto r = step(keys, vk::kInsert, KeyDirection::Click, "Failed to click Insert key"); !r) return r;
      clock.sleep_for(kChordHold);
      return step(keys, vk::kShift, KeyDirection::Release, kReleaseShift);
    case M::CtrlShiftV:
      if (auto r = step(keys, vk::kControl, KeyDirection::Press, kPressModifier); !r) return r;
      if (auto r = step(keys, vk::kShift, KeyDirection::Press, kPressShift); !r) return r;
      if (auto r = step(keys, vk::kV, KeyDirection::Click, kClickV); !r) return r;
      clock.sleep_for(kChordHold);
      if (auto r = step(keys, vk::kShift, KeyDirection::Release, kReleaseShift); !r) return r;
      return step(keys, vk::kControl, KeyDirection::Release, kReleaseModifier);
    case M::Direct:
    case M::None:
    case M::ExternalScript:
      break;
  }
  return std::unexpected(std::string("Invalid paste method for clipboard paste"));
}

std::expected<void, std::string> send_auto_submit(platform::KeyInjector& keys, settings::AutoSubmitKey key) {
  using K = settings::AutoSubmitKey;
  constexpr std::string_view kPressReturn = "Failed to press Return key";
  constexpr std::string_view kReleaseReturn = "Failed to release Return key";
  auto inside = [&](std::uint32_t modifier, std::string_view press, std::string_view release)
      -> std::expected<void, std::string> {
    if (auto r = step(keys, modifier, KeyDirection::Press, press); !r) return r;
    if (auto r = step(keys, vk::kReturn, KeyDirection::Press, kPressReturn); !r) return r;
    if (auto r = step(keys, vk::kReturn, KeyDirection::Release, kReleaseReturn); !r) return r;
    return step(keys, modifier, KeyDirection::Release, release);
  };
  switch (key) {
    case K::Enter:
      if (auto r = step(keys, vk::kReturn, KeyDirection::Press, kPressReturn); !r) return r;
      return step(keys, vk::kReturn, KeyDirection::Release, kReleaseReturn);
    case K::CtrlEnter:
      return inside(vk::kControl, "Failed to press Control key", "Failed to release Control key");
    case K::CmdEnter:
      return inside(vk::kMeta, "Failed to press Meta/Cmd key", "Failed to release Meta/Cmd key");
  }
  return {};
}

}  // namespace korva::dictation
