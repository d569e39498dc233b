// The keys and mouse buttons a hotkey can name, their names, display texts and
// accepted spellings, and how the PC keyboard's codes map onto them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shortcut/modifiers.h"

namespace korva::shortcut {

// 126 values in a fixed order (letters first, the mouse buttons last); the
// number of a value is its position.
enum class Key : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  PlayPause, Stop, PrevTrack, NextTrack,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Space, Return, Tab, Escape,
  Delete,         // the Backspace key
  ForwardDelete,  // the Delete key
  Insert, Pause, Home, End, PageUp, PageDown,
  LeftArrow, RightArrow, UpArrow, DownArrow,
  Minus, Equal, LeftBracket, RightBracket, Backslash, Semicolon, Quote, Comma, Period, Slash, Grave, Section,
  JisYen, JisUnderscore, JisEisu, JisKana,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadDecimal, KeypadMultiply, KeypadPlus, KeypadClear, KeypadDivide, KeypadEnter, KeypadMinus,
  KeypadEquals, KeypadComma,
  CapsLock, ScrollLock, NumLock, PrintScreen, ContextMenu, Dictation,
  MouseLeft, MouseRight, MouseMiddle, MouseX1, MouseX2,
};
inline constexpr int kKeyCount = 126;

// The value's own name ("LeftArrow"), for debug texts.
std::string_view key_name(Key key);
// The display text ("Left"); every display text, lower-cased, is also an accepted name.
std::string_view key_text(Key key);

// Exact lookups of a lower-cased, trimmed name.
std::optional<Key> key_from_name(std::string_view lowered);
std::optional<Modifiers> modifiers_from_name(std::string_view lowered);

// A non-modifier key event of the PC keyboard: the punctuation keys go by their
// physical position (scan code) whatever the layout prints on them, the rest
// by virtual-key code. None for keys no hotkey can name (volume, browser, IME).
std::optional<Key> key_from_windows(std::uint32_t vk, std::uint32_t scan, bool extended);
// The single side flag of a modifier key's virtual-key code.
std::optional<Modifiers> modifier_from_windows(std::uint32_t vk);
// The virtual-key codes that map to `key` (the keypad Enter shares 0x0D with
// Return); empty for keys no PC keyboard reports and for the mouse buttons.
std::span<const std::uint32_t> key_windows_codes(Key key);

}  // namespace korva::shortcut
