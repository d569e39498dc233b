// Keys as a PC keyboard reports them, and a way to type them into the
// scripted key source, for the tests of what sits on a keyboard listener.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/sim/sim_key_source.h"

namespace korva::shortcut::test_keys {

struct PcKey {
  std::uint32_t vk, scan;
  bool extended;
};
inline constexpr PcKey kCtrlL{0xA2, 0x1D, false};
inline constexpr PcKey kCtrlR{0xA3, 0x1D, true};
inline constexpr PcKey kShiftL{0xA0, 0x2A, false};
inline constexpr PcKey kAltL{0xA4, 0x38, false};
inline constexpr PcKey kSpace{0x20, 0x39, false};
inline constexpr PcKey kEscape{0x1B, 0x01, false};
inline constexpr PcKey kJ{0x4A, 0x24, false};
inline constexpr PcKey kK{0x4B, 0x25, false};
inline constexpr PcKey kF24{0x87, 0x76, false};

struct Stroke {
  PcKey key;
  bool down;
};

inline platform::Verdict type(platform::sim::SimKeySource& source, Stroke s) {
  return source.replay_one(
      platform::RawInput{.vk = s.key.vk, .scan = s.key.scan, .extended = s.key.extended, .down = s.down});
}
inline platform::Verdict down(platform::sim::SimKeySource& source, PcKey k) { return type(source, {k, true}); }
inline platform::Verdict up(platform::sim::SimKeySource& source, PcKey k) { return type(source, {k, false}); }

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korva::shortcut::test_keys
