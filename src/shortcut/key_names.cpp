/*
 * Holds one compile-time row per Key, in enumeration order. Each row has the key's debug name,
 * display text, up to four lower-case spellings, up to two virtual-key codes and, for punctuation
 * keys, a scan code. The order check lets key_name, key_text and key_windows_codes index the rows
 * by the enum value. Name lookups use hash maps built from the rows on first use. key_from_windows
 * uses two compile-time arrays built from the same rows: by scan code for punctuation keys, by
 * virtual-key code for the rest.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "shortcut/key.h"

namespace korva::shortcut {

namespace {

// One row of kKeys. Its position must equal the numeric value of its key, which the static_assert
// below enforces.
struct KeyInfo {
  Key key;
  std::string_view name;
  std::string_view text;
  std::array<std::string_view, 4> names;  // accepted spellings, lower case; unused slots empty
  std::array<std::uint32_t, 2> codes;     // virtual-key codes
  // How many entries of codes are real: 0, 1 or 2. Zero for the mouse buttons and for keys such as
  // JisYen or KeypadEquals, which then get an empty span from key_windows_codes and no entry in
  // the virtual-key table.
  std::uint8_t code_count;
  std::uint32_t scan;                     // punctuation keys: the scan code that decides; else 0
};

// clang-format off
constexpr std::array<KeyInfo, kKeyCount> kKeys{{
    {Key::A, "A", "A", {"a"}, {0x41}, 1, 0},
    {Key::B, "B", "B", {"b"}, {0x42}, 1, 0},
    {Key::C, "C", "C", {"c"}, {0x43}, 1, 0},
    {Key::D, "D", "D", {"d"}, {0x44}, 1, 0},
    {Key::E, "E", "E", {"e"}, {0x45}, 1, 0},
    {Key::F, "F", "F", {"f"}, {0x46}, 1, 0},
    {Key::G, "G", "G", {"g"}, {0x47}, 1, 0},
    {Key::H, "H", "H", {"h"}, {0x48}, 1, 0},
    {Key::I, "I", "I", {"i"}, {0x49}, 1, 0},
    {Key::J, "J", "J", {"j"}, {0x4A}, 1, 0},
    {Key::K, "K", "K", {"k"}, {0x4B}, 1, 0},
    {Key::L, "L", "L", {"l"}, {0x4C}, 1, 0},
    {Key::M, "M", "M", {"m"}, {0x4D}, 1, 0},
    {Key::N, "N", "N", {"n"}, {0x4E}, 1, 0},
    {Key::O, "O", "O", {"o"}, {0x4F}, 1, 0},
    {Key::P, "P", "P", {"p"}, {0x50}, 1, 0},
    {Key::Q, "Q", "Q", {"q"}, {0x51}, 1, 0},
    {Key::R, "R", "R", {"r"}, {0x52}, 1, 0},
    {Key::S, "S", "S", {"s"}, {0x53}, 1, 0},
    {Key::T, "T", "T", {"t"}, {0x54}, 1, 0},
    {Key::U, "U", "U", {"u"}, {0x55}, 1, 0},
    {Key::V, "V", "V", {"v"}, {0x56}, 1, 0},
    {Key::W, "W", "W", {"w"}, {0x57}, 1, 0},
    {Key::X, "X", "X", {"x"}, {0x58}, 1, 0},
    {Key::Y, "Y", "Y", {"y"}, {0x59}, 1, 0},
    {Key::Z, "Z", "Z", {"z"}, {0x5A}, 1, 0},
    {Key::Num0, "Num0", "0", {"0", "num0"}, {0x30}, 1, 0},
    {Key::Num1, "Num1", "1", {"1", "num1"}, {0x31}, 1, 0},
    {Key::Num2, "Num2", "2", {"2", "num2"}, {0x32}, 1, 0},
    {Key::Num3, "Num3", "3", {"3", "num3"}, {0x33}, 1, 0},
    {Key::Num4, "Num4", "4", {"4", "num4"}, {0x34}, 1, 0},
    {Key::Num5, "Num5", "5", {"5", "num5"}, {0x35}, 1, 0},
    {Key::Num6, "Num6", "6", {"6", "num6"}, {0x36}, 1, 0},
    {Key::Num7, "Num7", "7", {"7", "num7"}, {0x37}, 1, 0},
    {Key::Num8, "Num8", "8", {"8", "num8"}, {0x38}, 1, 0},
    {Key::Num9, "Num9", "9", {"9", "num9"}, {0x39}, 1, 0},
    {Key::PlayPause, "PlayPause", "PlayPause", {"playpause"}, {0xB3}, 1, 0},
    {Key::Stop, "Stop", "Stop", {"stop"}, {0xB2}, 1, 0},
    {Key::PrevTrack, "PrevTrack", "PrevTrack", {"prevtrack"}, {0xB1}, 1, 0},
    {Key::NextTrack, "NextTrack", "NextTrack", {"nexttrack"}, {0xB0}, 1, 0},
    {Key::F1, "F1", "F1", {"f1"}, {0x70}, 1, 0},
    {Key::F2, "F2", "F2", {"f2"}, {0x71}, 1, 0},
    {Key::F3, "F3", "F3", {"f3"}, {0x72}, 1, 0},
    {Key::F4, "F4", "F4", {"f4"}, {0x73}, 1, 0},
    {Key::F5, "F5", "F5", {"f5"}, {0x74}, 1, 0},
    {Key::F6, "F6", "F6", {"f6"}, {0x75}, 1, 0},
    {Key::F7, "F7", "F7", {"f7"}, {0x76}, 1, 0},
    {Key::F8, "F8", "F8", {"f8"}, {0x77}, 1, 0},
    {Key::F9, "F9", "F9", {"f9"}, {0x78}, 1, 0},
    {Key::F10, "F10", "F10", {"f10"}, {0x79}, 1, 0},
    {Key::F11, "F11", "F11", {"f11"}, {0x7A}, 1, 0},
    {Key::F12, "F12", "F12", {"f12"}, {0x7B}, 1, 0},
    {Key::F13, "F13", "F13", {"f13"}, {0x7C}, 1, 0},
    {Key::F14, "F14", "F14", {"f14"}, {0x7D}, 1, 0},
    {Key::F15, "F15", "F15", {"f15"}, {0x7E}, 1, 0},
    {Key::F16, "F16", "F16", {"f16"}, {0x7F}, 1, 0},
    {Key::F17, "F17", "F17", {"f17"}, {0x80}, 1, 0},
    {Key::F18, "F18", "F18", {"f18"}, {0x81}, 1, 0},
    {Key::F19, "F19", "F19", {"f19"}, {0x82}, 1, 0},
    {Key::F20, "F20", "F20", {"f20"}, {0x83}, 1, 0},
    {Key::F21, "F21", "F21", {"f21"}, {0x84}, 1, 0},
    {Key::F22, "F22", "F22", {"f22"}, {0x85}, 1, 0},
    {Key::F23, "F23", "F23", {"f23"}, {0x86}, 1, 0},
    {Key::F24, "F24", "F24", {"f24"}, {0x87}, 1, 0},
    {Key::Space, "Space", "Space", {"space"}, {0x20}, 1, 0},
    {Key::Return, "Return", "Return", {"return", "enter"}, {0x0D}, 1, 0},
    {Key::Tab, "Tab", "Tab", {"tab"}, {0x09}, 1, 0},
    {Key::Escape, "Escape", "Escape", {"escape", "esc"}, {0x1B}, 1, 0},
    {Key::Delete, "Delete", "Delete", {"delete", "backspace"}, {0x08}, 1, 0},
    {Key::ForwardDelete, "ForwardDelete", "ForwardDelete", {"forwarddelete", "del"}, {0x2E}, 1, 0},
    {Key::Insert, "Insert", "Insert", {"insert", "ins"}, {0x2D}, 1, 0},
    {Key::Pause, "Pause", "Pause", {"pause", "break"}, {0x13, 0x03}, 2, 0},
    {Key::Home, "Home", "Home", {"home"}, {0x24}, 1, 0},
    {Key::End, "End", "End", {"end"}, {0x23}, 1, 0},
    {Key::PageUp, "PageUp", "PageUp", {"pageup"}, {0x21}, 1, 0},
    {Key::PageDown, "PageDown", "PageDown", {"pagedown"}, {0x22}, 1, 0},
    {Key::LeftArrow, "LeftArrow", "Left", {"left", "leftarrow"}, {0x25}, 1, 0},
    {Key::RightArrow, "RightArrow", "Right", {"right", "rightarrow"}, {0x27}, 1, 0},
    {Key::UpArrow, "UpArrow", "Up", {"up", "uparrow"}, {0x26}, 1, 0},
    {Key::DownArrow, "DownArrow", "Down", {"down", "downarrow"}, {0x28}, 1, 0},
    {Key::Minus, "Minus", "-", {"-", "minus"}, {0xBD}, 1, 0x0C},
    {Key::Equal, "Equal", "=", {"=", "equal", "equals"}, {0xBB}, 1, 0x0D},
    {Key::LeftBracket, "LeftBracket", "[", {"[", "leftbracket"}, {0xDB}, 1, 0x1A},
    {Key::RightBracket, "RightBracket", "]", {"]", "rightbracket"}, {0xDD}, 1, 0x1B},
    {Key::Backslash, "Backslash", "\\", {"\\", "backslash"}, {0xDC}, 1, 0x2B},
    {Key::Semicolon, "Semicolon", ";", {";", "semicolon"}, {0xBA}, 1, 0x27},
    {Key::Quote, "Quote", "'", {"'", "quote"}, {0xDE}, 1, 0x28},
    {Key::Comma, "Comma", ",", {",", "comma"}, {0xBC}, 1, 0x33},
    {Key::Period, "Period", ".", {".", "period"}, {0xBE}, 1, 0x34},
    {Key::Slash, "Slash", "/", {"/", "slash"}, {0xBF}, 1, 0x35},
    {Key::Grave, "Grave", "`", {"`", "grave", "backtick"}, {0xC0, 0xDF}, 2, 0x29},
    {Key::Section, "Section", "§", {"§", "section"}, {0xE2}, 1, 0x56},
    {Key::JisYen, "JisYen", "¥", {"¥", "yen", "jisyen"}, {}, 0, 0},
    {Key::JisUnderscore, "JisUnderscore", "JisUnderscore", {"jisunderscore"}, {}, 0, 0},
    {Key::JisEisu, "JisEisu", "Eisu", {"eisu", "jiseisu", "英数"}, {}, 0, 0},
    {Key::JisKana, "JisKana", "Kana", {"kana", "jiskana", "かな"}, {}, 0, 0},
    {Key::Keypad0, "Keypad0", "Keypad0", {"keypad0"}, {0x60}, 1, 0},
    {Key::Keypad1, "Keypad1", "Keypad1", {"keypad1"}, {0x61}, 1, 0},
    {Key::Keypad2, "Keypad2", "Keypad2", {"keypad2"}, {0x62}, 1, 0},
    {Key::Keypad3, "Keypad3", "Keypad3", {"keypad3"}, {0x63}, 1, 0},
    {Key::Keypad4, "Keypad4", "Keypad4", {"keypad4"}, {0x64}, 1, 0},
    {Key::Keypad5, "Keypad5", "Keypad5", {"keypad5"}, {0x65}, 1, 0},
    {Key::Keypad6, "Keypad6", "Keypad6", {"keypad6"}, {0x66}, 1, 0},
    {Key::Keypad7, "Keypad7", "Keypad7", {"keypad7"}, {0x67}, 1, 0},
    {Key::Keypad8, "Keypad8", "Keypad8", {"keypad8"}, {0x68}, 1, 0},
    {Key::Keypad9, "Keypad9", "Keypad9", {"keypad9"}, {0x69}, 1, 0},
    {Key::KeypadDecimal, "KeypadDecimal", "KeypadDecimal", {"keypaddecimal", "keypad."}, {0x6E}, 1, 0},
    {Key::KeypadMultiply, "KeypadMultiply", "KeypadMultiply", {"keypadmultiply", "keypad*"}, {0x6A}, 1, 0},
    {Key::KeypadPlus, "KeypadPlus", "KeypadPlus", {"keypadplus"}, {0x6B}, 1, 0},
    {Key::KeypadClear, "KeypadClear", "KeypadClear", {"keypadclear"}, {0x0C}, 1, 0},
    {Key::KeypadDivide, "KeypadDivide", "KeypadDivide", {"keypaddivide", "keypad/"}, {0x6F}, 1, 0},
    {Key::KeypadEnter, "KeypadEnter", "KeypadEnter", {"keypadenter"}, {0x0D}, 1, 0},
    {Key::KeypadMinus, "KeypadMinus", "KeypadMinus", {"keypadminus", "keypad-"}, {0x6D}, 1, 0},
    {Key::KeypadEquals, "KeypadEquals", "KeypadEquals", {"keypadequals", "keypad="}, {}, 0, 0},
    {Key::KeypadComma, "KeypadComma", "KeypadComma", {"keypadcomma", "keypad,"}, {}, 0, 0},
    {Key::CapsLock, "CapsLock", "CapsLock", {"capslock", "caps"}, {0x14}, 1, 0},
    {Key::ScrollLock, "ScrollLock", "ScrollLock", {"scrolllock", "scroll"}, {0x91}, 1, 0},
    {Key::NumLock, "NumLock", "NumLock", {"numlock"}, {0x90}, 1, 0},
    {Key::PrintScreen, "PrintScreen", "PrintScreen", {"printscreen", "prtsc", "sysrq"}, {0x2C}, 1, 0},
    {Key::ContextMenu, "ContextMenu", "ContextMenu", {"contextmenu", "menu", "apps", "application"}, {0x5D}, 1, 0},
    {Key::Dictation, "Dictation", "Dictation", {"dictation", "globe", "voice"}, {}, 0, 0},
    {Key::MouseLeft, "MouseLeft", "MouseLeft", {"mouseleft", "leftclick", "lmb", "mouse1"}, {}, 0, 0},
    {Key::MouseRight, "MouseRight", "MouseRight", {"mouseright", "rightclick", "rmb", "mouse2"}, {}, 0, 0},
    {Key::MouseMiddle, "MouseMiddle", "MouseMiddle", {"mousemiddle", "middleclick", "mmb", "mouse3"}, {}, 0, 0},
    {Key::MouseX1, "MouseX1", "MouseX1", {"mousex1", "xbutton1", "back", "mouse4"}, {}, 0, 0},
    {Key::MouseX2, "MouseX2", "MouseX2", {"mousex2", "xbutton2", "forward", "mouse5"}, {}, 0, 0},
}};
// clang-format on

constexpr bool in_key_order() {
  // Compares each row's key with its position. A missing row leaves trailing value-initialized
  // rows whose key is A (value 0), so the first of them fails the check too.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (static_cast<std::size_t>(kKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(in_key_order(), "the key table must list the keys in the order of the enumeration");

// flags is either one side flag (CMD_LEFT) or the flag for both sides (CMD). 14 slots fit the
// longest lists, those of CMD_LEFT and CMD_RIGHT.
struct ModifierNames {
  Modifiers flags;
  std::array<std::string_view, 14> names;  // unused slots empty
};

// Thirteen rows. All spellings are lower case to match the lowered input of modifiers_from_name;
// "altgr" counts as OPT_RIGHT.
constexpr std::array<ModifierNames, 13> kModifierNames{{
    {Modifiers::CMD, {"cmd", "command", "win", "windows", "super", "meta"}},
    {Modifiers::CMD_LEFT,
     {"lcmd", "lcommand", "cmdleft", "cmd_left", "commandleft", "command_left", "winleft", "win_left", "windowsleft",
      "windows_left", "superleft", "super_left", "metaleft", "meta_left"}},
    {Modifiers::CMD_RIGHT,
     {"rcmd", "rcommand", "cmdright", "cmd_right", "commandright", "command_right", "winright", "win_right",
      "windowsright", "windows_right", "superright", "super_right", "metaright", "meta_right"}},
    {Modifiers::SHIFT, {"shift"}},
    {Modifiers::SHIFT_LEFT, {"lshift", "shiftleft", "shift_left"}},
    {Modifiers::SHIFT_RIGHT, {"rshift", "shiftright", "shift_right"}},
    {Modifiers::CTRL, {"ctrl", "control"}},
    {Modifiers::CTRL_LEFT, {"lctrl", "lcontrol", "ctrlleft", "ctrl_left", "controlleft", "control_left"}},
    {Modifiers::CTRL_RIGHT, {"rctrl", "rcontrol", "ctrlright", "ctrl_right", "controlright", "control_right"}},
    {Modifiers::OPT, {"alt", "opt", "option"}},
    {Modifiers::OPT_LEFT,
     {"lalt", "lopt", "loption", "altleft", "alt_left", "optleft", "opt_left", "optionleft", "option_left"}},
    {Modifiers::OPT_RIGHT,
     {"ralt", "ropt", "roption", "altgr", "altright", "alt_right", "optright", "opt_right", "optionright",
      "option_right"}},
    {Modifiers::FN, {"fn", "function"}},
}};

// The map is built once, on the first call, from every non-empty spelling and is kept for the life
// of the process. Its string_view keys point into the table's literals. emplace does not
// overwrite, so if two rows listed the same spelling the earlier row would win.
const std::unordered_map<std::string_view, Key>& key_names() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, Key>();
    for (const KeyInfo& k : kKeys) {
      for (std::string_view n : k.names) {
        if (!n.empty()) m->emplace(n, k.key);
      }
    }
    return m;
  }();
  return *map;
}

// Built the same way as key_names, from the modifier rows. For example "lctrl" maps to CTRL_LEFT
// and "ctrl" to CTRL.
const std::unordered_map<std::string_view, Modifiers>& modifier_names() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, Modifiers>();
    for (const ModifierNames& row : kModifierNames) {
      for (std::string_view n : row.names) {
        if (!n.empty()) m->emplace(n, row.flags);
      }
    }
    return m;
  }();
  return *map;
}

// Marks an empty slot in the lookup arrays. Key values run from 0 to 125, so 0xFF never collides
// with a key.
constexpr std::uint8_t kNoKey = 0xFF;

// Virtual-key code to key, without the scan-code rule and with 0x0D as Return.
constexpr std::array<std::uint8_t, 256> make_vk_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kNoKey;
  for (const KeyInfo& k : kKeys) {
    // KeypadEnter shares 0x0D with Return, so it is left out here and 0x0D always stores Return.
    // key_from_windows picks KeypadEnter from the extended flag instead.
    if (k.key == Key::KeypadEnter) continue;
    // Every code of the row is filled in: both 0xC0 and 0xDF give Grave, both 0x13 and 0x03 give
    // Pause. Example: 0x41 stores 0, the value of A.
    for (std::size_t i = 0; i < k.code_count; ++i) t[k.codes[i]] = static_cast<std::uint8_t>(k.key);
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kByVirtualKey = make_vk_table();

// Scan code to punctuation key.
constexpr std::array<std::uint8_t, 128> make_scan_table() {
  // Only rows with a nonzero scan are written. Example: t[0x0C] gets Minus and t[0x29] gets Grave.
  std::array<std::uint8_t, 128> t{};
  for (auto& v : t) v = kNoKey;
  for (const KeyInfo& k : kKeys) {
    if (k.scan != 0) t[k.scan] = static_cast<std::uint8_t>(k.key);
  }
  return t;
}
constexpr std::array<std::uint8_t, 128> kByScanCode = make_scan_table();

// The thirteen codes of the keys that go by position: 0xBA to 0xC0, 0xDB to 0xDF, 0xE2.
constexpr bool is_punctuation_code(std::uint32_t vk) {
  // These are exactly the virtual-key codes of the rows that carry a scan code, so any code that
  // passes belongs to a punctuation row.
  return (vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDF) || vk == 0xE2;
}

}  // namespace

// Indexes the table by the enum value, which is correct only because of the order check above.
std::string_view key_name(Key key) { return kKeys[static_cast<std::size_t>(key)].name; }

std::string_view key_text(Key key) { return kKeys[static_cast<std::size_t>(key)].text; }

// The input must already be lowered and trimmed. "esc" gives Escape and "left" gives LeftArrow,
// while "Esc" gives none.
std::optional<Key> key_from_name(std::string_view lowered) {
  const auto& names = key_names();
  auto it = names.find(lowered);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::optional<Modifiers> modifiers_from_name(std::string_view lowered) {
  const auto& names = modifier_names();
  auto it = names.find(lowered);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// The scan code decides only for a non-extended event with a punctuation code whose scan is in the
// table. Example: vk 0xDB with scan 0x0C gives Minus, not LeftBracket. With a scan that has no
// row, vk 0xDB falls through and gives LeftBracket.
std::optional<Key> key_from_windows(std::uint32_t vk, std::uint32_t scan, bool extended) {
  if (!extended && is_punctuation_code(vk) && scan < kByScanCode.size() && kByScanCode[scan] != kNoKey) {
    return static_cast<Key>(kByScanCode[scan]);
  }
  // Handled before the table, which maps 0x0D only to Return. The extended flag alone separates
  // the two Enter keys.
  if (vk == 0x0D) return extended ? Key::KeypadEnter : Key::Return;
  // Codes above 255, and codes no row lists, give none.
  if (vk >= kByVirtualKey.size() || kByVirtualKey[vk] == kNoKey) return std::nullopt;
  return static_cast<Key>(kByVirtualKey[vk]);
}

std::optional<Modifiers> modifier_from_windows(std::uint32_t vk) {
  switch (vk) {
    // Each of 0x10, 0x11 and 0x12 gives the same left flag as 0xA0, 0xA2 and 0xA4. No code here
    // yields CMD, SHIFT, CTRL or OPT without a side.
    case 0x5B: return Modifiers::CMD_LEFT;
    case 0x5C: return Modifiers::CMD_RIGHT;
    case 0xA0:
    case 0x10: return Modifiers::SHIFT_LEFT;
    case 0xA1: return Modifiers::SHIFT_RIGHT;
    case 0xA2:
    case 0x11: return Modifiers::CTRL_LEFT;
    case 0xA3: return Modifiers::CTRL_RIGHT;
    case 0xA4:
    case 0x12: return Modifiers::OPT_LEFT;
    case 0xA5: return Modifiers::OPT_RIGHT;
    default: return std::nullopt;
  }
}

std::span<const std::uint32_t> key_windows_codes(Key key) {
  const KeyInfo& k = kKeys[static_cast<std::size_t>(key)];
  // A view of the first code_count codes in the static table, so it stays valid after the call.
  // KeypadEnter gives {0x0D}, the same as Return.
  return std::span(k.codes.data(), k.code_count);
}

}  // namespace korva::shortcut
