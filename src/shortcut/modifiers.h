// Modifier flags of a hotkey and of the keys held down.
//
// Each of the four modifier pairs (Cmd, Shift, Ctrl, Opt) has a left and a right
// bit. In a registered hotkey a pair means: neither bit, that modifier must be
// up; one bit, that side must be down; both bits, either side will do. In the
// state a listener tracks, a bit simply says that physical key is down.
#pragma once

#include <cstdint>
#include <string>

namespace korva::shortcut {

class Modifiers {
 public:
  constexpr Modifiers() = default;
  constexpr explicit Modifiers(std::uint32_t bits) : bits_(bits) {}

  static const Modifiers CMD_LEFT, SHIFT_LEFT, CTRL_LEFT, OPT_LEFT, FN;
  static const Modifiers CMD_RIGHT, SHIFT_RIGHT, CTRL_RIGHT, OPT_RIGHT;
  static const Modifiers CMD, SHIFT, CTRL, OPT;
  // The Windows and Alt keys: a lone tap of one of them opens a menu.
  static const Modifiers WIN_OR_ALT;

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  // Whether every bit of `other` is set here.
  constexpr bool contains(Modifiers other) const { return (bits_ & other.bits_) == other.bits_; }
  // Whether some bit of `other` is set here.
  constexpr bool intersects(Modifiers other) const { return (bits_ & other.bits_) != 0; }
  constexpr void insert(Modifiers other) { bits_ |= other.bits_; }
  constexpr void remove(Modifiers other) { bits_ &= ~other.bits_; }

  constexpr Modifiers operator|(Modifiers o) const { return Modifiers(bits_ | o.bits_); }
  constexpr Modifiers operator&(Modifiers o) const { return Modifiers(bits_ & o.bits_); }
  constexpr Modifiers operator~() const { return Modifiers(~bits_); }
  constexpr bool operator==(const Modifiers&) const = default;

 private:
  std::uint32_t bits_ = 0;
};

inline constexpr Modifiers Modifiers::CMD_LEFT{0x001};
inline constexpr Modifiers Modifiers::SHIFT_LEFT{0x002};
inline constexpr Modifiers Modifiers::CTRL_LEFT{0x004};
inline constexpr Modifiers Modifiers::OPT_LEFT{0x008};
inline constexpr Modifiers Modifiers::FN{0x010};
inline constexpr Modifiers Modifiers::CMD_RIGHT{0x020};
inline constexpr Modifiers Modifiers::SHIFT_RIGHT{0x040};
inline constexpr Modifiers Modifiers::CTRL_RIGHT{0x080};
inline constexpr Modifiers Modifiers::OPT_RIGHT{0x100};
inline constexpr Modifiers Modifiers::CMD{0x021};
inline constexpr Modifiers Modifiers::SHIFT{0x042};
inline constexpr Modifiers Modifiers::CTRL{0x084};
inline constexpr Modifiers Modifiers::OPT{0x108};
inline constexpr Modifiers Modifiers::WIN_OR_ALT{0x129};

// Whether the modifiers of a registered hotkey are satisfied by those held now:
// every pair passes by what the registered set holds of it, and FN is set in
// both or in neither.
bool modifiers_match(Modifiers registered, Modifiers current);

// The display form, pairs in the order Ctrl, Opt, Shift, Cmd joined by "+":
// "Ctrl" for both bits, "CtrlLeft" / "CtrlRight" for one, then "Fn".
// Empty for the empty set.
std::string modifiers_text(Modifiers m);

// The debug form: the set flags' names joined by " | ", a combined name only
// where it adds a bit not yet written, leftover bits in hexadecimal, "0x0"
// when empty. CTRL reads "CTRL_LEFT | CTRL_RIGHT".
std::string modifiers_debug(Modifiers m);

}  // namespace korva::shortcut
