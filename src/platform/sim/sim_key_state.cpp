/*
 * Answers whether a key or mouse button is down and whether it was pressed since it was last
 * asked, reading a scripted key source. The constructor snapshots the source's press counts. Each
 * query compares the current count with the count stored at that input's previous query, or with
 * the snapshot on its first query. Keys, buttons and typing keep separate stored counts under one
 * mutex, so asking about one never consumes another's presses.
 */
#include "platform/sim/sim_key_state.h"

#include <array>
#include <span>

namespace korva::platform::sim {

namespace {

// The codes a generic modifier code stands for; any other code only itself.
std::span<const std::uint32_t> codes_of(std::uint32_t vk, std::array<std::uint32_t, 1>& self) {
  static constexpr std::array<std::uint32_t, 3> kShift{0x10, 0xA0, 0xA1};
  static constexpr std::array<std::uint32_t, 3> kControl{0x11, 0xA2, 0xA3};
  static constexpr std::array<std::uint32_t, 3> kAlt{0x12, 0xA4, 0xA5};
  switch (vk) {
    case 0x10: return kShift;
    case 0x11: return kControl;
    case 0x12: return kAlt;
    // Any other code is handed back through the caller's one-slot array, which must outlive the
    // returned span.
    default: self[0] = vk; return self;
  }
}

constexpr std::array<std::pair<MouseButton, std::uint16_t>, 5> kButtons{{
    {MouseButton::Left, 0}, {MouseButton::Right, 0}, {MouseButton::Middle, 0}, {MouseButton::X, 1}, {MouseButton::X, 2}}};

std::uint32_t button_code(MouseButton button, std::uint16_t x_button) {
  return static_cast<std::uint32_t>(button) << 16 | x_button;
}

}  // namespace

SimKeyState::SimKeyState(std::shared_ptr<SimKeySource> source) : source_(std::move(source)) {
  for (std::uint32_t vk = 0; vk < keys_at_start_.size(); ++vk) keys_at_start_[vk] = source_->key_presses(vk);
  for (std::size_t i = 0; i < kButtons.size(); ++i)
    buttons_at_start_[i] = source_->button_presses(kButtons[i].first, kButtons[i].second);
}

KeyStateReading SimKeyState::reading(std::pair<int, std::uint32_t> id, bool down, std::uint64_t presses,
                                     std::uint64_t at_start) {
  std::lock_guard lock(mu_);
  // try_emplace seeds a first query with the start count and leaves an existing entry alone. For
  // example, with start 3 and now 5 the input reads as pressed and 5 is stored; asked again at 5,
  // it reads as not pressed.
  auto [seen, first] = seen_.try_emplace(id, at_start);
  const bool pressed = presses > seen->second;
  seen->second = presses;
  return KeyStateReading{down, pressed};
}

KeyStateReading SimKeyState::key(std::uint32_t vk) {
  std::array<std::uint32_t, 1> self{};
  bool down = false;
  std::uint64_t presses = 0;
  std::uint64_t at_start = 0;
  // A generic modifier is down if any of its three codes is, and its counts are sums over all
  // three.
  for (std::uint32_t code : codes_of(vk, self)) {
    down = down || source_->key_down(code);
    presses += source_->key_presses(code);
    if (code < keys_at_start_.size()) at_start += keys_at_start_[code];
  }
  return reading({0, vk}, down, presses, at_start);
}

KeyStateReading SimKeyState::button(MouseButton button, std::uint16_t x_button) {
  std::uint64_t at_start = 0;
  for (std::size_t i = 0; i < kButtons.size(); ++i) {
    // X buttons must match on both fields; other buttons match on the button alone, whatever
    // x_button holds.
    if (kButtons[i] == std::pair{button, x_button} || (button != MouseButton::X && kButtons[i].first == button))
      at_start = buttons_at_start_[i];
  }
  return reading({1, button_code(button, x_button)}, source_->button_down(button, x_button),
                 source_->button_presses(button, x_button), at_start);
}

bool SimKeyState::typed_since_last_query() {
  std::uint64_t presses = 0;
  std::uint64_t at_start = 0;
  for (std::uint32_t vk = 0; vk < keys_at_start_.size(); ++vk) {
    if (!counts_as_typing(vk)) continue;
    presses += source_->key_presses(vk);
    at_start += keys_at_start_[vk];
  }
  return reading({2, 0}, false, presses, at_start).pressed_since_last_query;
}

}  // namespace korva::platform::sim
