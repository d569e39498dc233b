// The key state over the scripted key source: a key or button is down while
// the source's physical state says so, and counts as pressed since the last
// query when a press of it reached the system (passed every tap) since then.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/key_state.h"
#include "platform/sim/sim_key_source.h"

namespace korva::platform::sim {

class SimKeyState final : public KeyState {
 public:
  // Starts watching now: presses before this count for no query.
  explicit SimKeyState(std::shared_ptr<SimKeySource> source);

  KeyStateReading key(std::uint32_t vk) override;
  KeyStateReading button(MouseButton button, std::uint16_t x_button = 0) override;
  bool typed_since_last_query() override;

 private:
  // The reading of one watched input whose press count is now `presses` and
  // was `at_start` when watching began.
  KeyStateReading reading(std::pair<int, std::uint32_t> id, bool down, std::uint64_t presses, std::uint64_t at_start);

  std::shared_ptr<SimKeySource> source_;
  std::mutex mu_;
  // Press counts at the last query, by (0 key / 1 button / 2 typing, code).
  std::map<std::pair<int, std::uint32_t>, std::uint64_t> seen_;
  // Press counts when watching began, by virtual-key code and by button.
  std::array<std::uint64_t, 256> keys_at_start_{};
  std::array<std::uint64_t, 5> buttons_at_start_{};
};

}  // namespace korva::platform::sim
