// How keys of an X11 desktop and the PC keyboard's codes map onto each other,
// without a display: the key source reports X key codes as virtual-key codes
// with the PC scan code and extended flag, and the injectors turn virtual keys
// and characters into key symbols.
//
// X key codes are the kernel's evdev codes plus 8 (the keyboard description
// every current X server uses), and evdev codes follow the PC scan codes, so
// the scan code comes from the key's position. The virtual-key code follows
// the layout for letters and digits, as on the PC, and the position otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/key_source.h"

namespace korva::platform::linux_impl::x11 {

// X's key symbol (KeySym) without the X headers.
using Keysym = unsigned long;

inline constexpr std::uint32_t kEvdevOffset = 8;

struct PcKey {
  std::uint32_t vk = 0;  // 0: no virtual key
  std::uint32_t scan = 0;
  bool extended = false;
  bool operator==(const PcKey&) const = default;
};

// The key at an evdev position on a US keyboard; none for positions no PC key has.
std::optional<PcKey> pc_key_at(std::uint32_t evdev_code);

// The virtual key of a key symbol that names a key (letters, digits, the
// editing and function keys, the modifiers, the keypad, punctuation); none for
// others (accented letters, dead keys, symbols of other scripts).
std::optional<std::uint32_t> vk_of_keysym(Keysym keysym);

// The PC key of an X key code: the position's scan code, and the virtual key
// of `level0` (the key's unshifted symbol in the current layout) when it is a
// letter or digit, else the position's.
std::optional<PcKey> pc_key_of_keycode(std::uint32_t keycode, Keysym level0);

// The key symbol an injector sends for a virtual key; none for codes that name
// no X key (such as 0xE8, the unassigned code the key listener masks with).
std::optional<Keysym> keysym_of_vk(std::uint32_t vk);

// The key symbol that types `codepoint`: Return for a line break, Tab, the
// Latin-1 symbols by value, and the Unicode symbols above them; none for
// control characters and values that are no characters.
std::optional<Keysym> keysym_of_codepoint(char32_t codepoint);

// The code points of UTF-8 `text`; a carriage return followed by a line feed
// is one line break, a lone carriage return is one too, and bytes that are not
// UTF-8 each stand for U+FFFD.
std::u32string utf8_codepoints(std::string_view text);

// Modifier masks of a keyboard, from which modifier bits (Mod1..Mod5) hold
// which keys.
struct ModifierMasks {
  unsigned alt = 0;
  unsigned super = 0;
  unsigned num_lock = 0;
  bool operator==(const ModifierMasks&) const = default;
};
// `bits_of[i]`: the key symbols on modifier i (0 Shift, 1 Lock, 2 Control,
// 3..7 Mod1..Mod5). Alt is Alt_L/Alt_R/Meta_L, Super is Super_L/Super_R,
// NumLock is Num_Lock; a keysym on no modifier leaves its mask 0.
ModifierMasks modifier_masks(const std::vector<std::vector<Keysym>>& symbols_by_modifier);

// The X modifier state of a combination (shortcut_modifier bits of
// global_shortcuts.h: shift, control, alt, super).
unsigned x_modifiers(std::uint8_t shortcut_modifiers, const ModifierMasks& masks);

// The state variants to grab a combination with so that Caps Lock and Num
// Lock do not hide it: `mods` alone, with Lock, with NumLock, with both.
std::vector<unsigned> lock_variants(unsigned mods, const ModifierMasks& masks);

// X button numbers: 1 left, 2 middle, 3 right, 4 to 7 the wheel, 8 and up the
// side buttons (8 the first). None for the wheel and 0.
struct Button {
  MouseButton button = MouseButton::Left;
  std::uint16_t x_button = 0;
  bool operator==(const Button&) const = default;
};
std::optional<Button> mouse_button_of(unsigned x_button_number);
std::optional<unsigned> x_button_number(MouseButton button, std::uint16_t x_button);

}  // namespace korva::platform::linux_impl::x11
