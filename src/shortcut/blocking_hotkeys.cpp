/*
 * Keeps the withheld hotkeys in a mutex-guarded vector. add and remove change it and advance
 * version_ only when the vector really changes; blocks tests one event against it, and snapshot
 * copies it out. swallow_targets turns a list of hotkeys into the sorted, de-duplicated inputs a
 * key source swallows.
 */
#include "shortcut/blocking_hotkeys.h"

#include <algorithm>
#include <array>

namespace korva::shortcut {

void BlockingHotkeys::add(const Hotkey& hotkey) {
  std::lock_guard lock(mu_);
  // The duplicate check keeps the vector free of repeats, and a repeated add leaves the version
  // unchanged.
  if (std::find(hotkeys_.begin(), hotkeys_.end(), hotkey) != hotkeys_.end()) return;
  hotkeys_.push_back(hotkey);
  version_.fetch_add(1, std::memory_order_acq_rel);
}

void BlockingHotkeys::remove(const Hotkey& hotkey) {
  std::lock_guard lock(mu_);
  // std::erase returns the count removed, so removing an absent hotkey does not move the version.
  if (std::erase(hotkeys_, hotkey) > 0) version_.fetch_add(1, std::memory_order_acq_rel);
}

bool BlockingHotkeys::blocks(Modifiers current, std::optional<Key> key) const {
  std::lock_guard lock(mu_);
  for (const Hotkey& h : hotkeys_) {
    // The optionals compare directly, so a modifier-only hotkey matches only an event with no key.
    if (h.key == key && modifiers_match(h.modifiers, current)) return true;
  }
  return false;
}

std::vector<Hotkey> BlockingHotkeys::snapshot() const {
  std::lock_guard lock(mu_);
  return hotkeys_;
}

std::vector<platform::SwallowTarget> swallow_targets(std::span<const Hotkey> hotkeys) {
  using platform::MouseButton;
  using platform::SwallowTarget;
  struct ModifierKey {
    Modifiers flag;
    std::uint32_t vk;
  };
  // Each side-specific modifier flag is paired with the virtual-key code the key source is given
  // for it.
  static constexpr std::array<ModifierKey, 8> kModifierKeys{{
      {Modifiers::CMD_LEFT, 0x5B}, {Modifiers::CMD_RIGHT, 0x5C}, {Modifiers::SHIFT_LEFT, 0xA0},
      {Modifiers::SHIFT_RIGHT, 0xA1}, {Modifiers::CTRL_LEFT, 0xA2}, {Modifiers::CTRL_RIGHT, 0xA3},
      {Modifiers::OPT_LEFT, 0xA4}, {Modifiers::OPT_RIGHT, 0xA5},
  }};
  std::vector<SwallowTarget> out;
  for (const Hotkey& h : hotkeys) {
    if (!h.key) {
      for (const ModifierKey& m : kModifierKeys) {
        // A modifier-only hotkey yields one target per named side. Both sides of Ctrl, for
        // example, give two targets, each accepting any held modifiers.
        if (h.modifiers.intersects(m.flag)) out.push_back({.vk = m.vk, .any_modifiers = true});
      }
      continue;
    }
    // Either side of a pair (or both) is the same held modifier to a back-end
    // that grabs ahead; the hooks still tell the sides apart.
    std::uint8_t held = 0;
    // intersects tests the pair flag, so CTRL_LEFT alone sets 0x2 exactly as both sides do.
    if (h.modifiers.intersects(Modifiers::SHIFT)) held |= 0x1;
    if (h.modifiers.intersects(Modifiers::CTRL)) held |= 0x2;
    if (h.modifiers.intersects(Modifiers::OPT)) held |= 0x4;
    if (h.modifiers.intersects(Modifiers::CMD)) held |= 0x8;
    switch (*h.key) {
      case Key::MouseLeft: out.push_back({.button = MouseButton::Left, .modifiers = held}); break;
      case Key::MouseRight: out.push_back({.button = MouseButton::Right, .modifiers = held}); break;
      case Key::MouseMiddle: out.push_back({.button = MouseButton::Middle, .modifiers = held}); break;
      case Key::MouseX1: out.push_back({.button = MouseButton::X, .x_button = 1, .modifiers = held}); break;
      case Key::MouseX2: out.push_back({.button = MouseButton::X, .x_button = 2, .modifiers = held}); break;
      default:
        // One key may map to several codes, and each becomes its own target.
        for (std::uint32_t vk : key_windows_codes(*h.key)) out.push_back({.vk = vk, .modifiers = held});
    }
  }
  // Hotkeys sharing a key and modifiers collapse into one target after the sort and unique.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace korva::shortcut
