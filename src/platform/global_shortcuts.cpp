/*
 * Parses shortcut text such as "Ctrl + Shift + a" into a GlobalShortcut value, and prints a value
 * back as text. Each "+"-separated part is trimmed and lower-cased, then looked up first among the
 * modifier words and then in a key table built once on first use. Modifiers are OR-ed into a bit
 * set and exactly one key part is allowed. The printer always writes the modifiers in the same
 * order and then the key's code name, so any spelling of a combination prints to one text.
 */
#include "platform/global_shortcuts.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace korva::platform {

namespace {

namespace mod = shortcut_modifier;

// One accepted modifier spelling and the shortcut_modifier bit it sets; several spellings share a
// bit.
struct ModifierWord {
  std::string_view word;
  std::uint8_t bit;
};

// Searched in order by modifier_of. Every word is lower case because it is compared with the
// already lowered part.
constexpr std::array<ModifierWord, 13> kModifierWords{{
    {"shift", mod::kShift},
    {"ctrl", mod::kControl},
    {"control", mod::kControl},
    {"cmdorctrl", mod::kControl},
    {"commandorcontrol", mod::kControl},
    {"alt", mod::kAlt},
    {"option", mod::kAlt},
    {"super", mod::kSuper},
    {"cmd", mod::kSuper},
    {"command", mod::kSuper},
    {"meta", mod::kSuper},
    {"win", mod::kSuper},
    {"windows", mod::kSuper},
}};

// One key of the table. It is found by its code name in any letter case, or by one of its exact
// lower-case names.
struct KeyEntry {
  std::string code;                // the code name, also accepted
  std::vector<std::string> names;  // other accepted names, lower case
};

// Fills the table: letters, digits, F1 to F24, the numpad digits, then the named keys. A key with
// an empty name list can still be written by its code name, as "f13" or "capslock".
std::vector<KeyEntry> build_key_table() {
  std::vector<KeyEntry> t;
  // Copies every name into a std::string before returning, so a view into a temporary, such as the
  // loop variable below, is never kept.
  auto add = [&t](std::string code, std::initializer_list<std::string_view> names) {
    KeyEntry e{std::move(code), {}};
    for (std::string_view n : names) e.names.emplace_back(n);
    t.push_back(std::move(e));
  };
  for (char c = 'a'; c <= 'z'; ++c)
    add(fmt::format("Key{}", static_cast<char>(c - 'a' + 'A')), {std::string_view(&c, 1)});
  for (char c = '0'; c <= '9'; ++c) add(fmt::format("Digit{}", c), {std::string_view(&c, 1)});
  for (int i = 1; i <= 24; ++i) add(fmt::format("F{}", i), {});
  for (int i = 0; i <= 9; ++i) {
    std::string num = fmt::format("num{}", i);
    // For example i = 3 gives code "Numpad3", which can also be written "num3".
    add(fmt::format("Numpad{}", i), {num});
  }
  add("Space", {"space", "spacebar"});
  add("Enter", {"enter", "return"});
  add("Tab", {"tab"});
  add("Escape", {"escape", "esc"});
  add("Backspace", {"backspace"});
  add("Delete", {"delete", "del"});
  add("Insert", {"insert", "ins"});
  add("Home", {"home"});
  add("End", {"end"});
  add("PageUp", {"pageup"});
  add("PageDown", {"pagedown"});
  add("ArrowUp", {"up"});
  add("ArrowDown", {"down"});
  add("ArrowLeft", {"left"});
  add("ArrowRight", {"right"});
  add("Minus", {"-"});
  add("Equal", {"="});
  add("BracketLeft", {"["});
  add("BracketRight", {"]"});
  add("Backslash", {"\\"});
  add("Semicolon", {";"});
  add("Quote", {"'"});
  add("Comma", {","});
  add("Period", {"."});
  add("Slash", {"/"});
  add("Backquote", {"`"});
  add("CapsLock", {});
  add("NumLock", {});
  add("ScrollLock", {});
  add("PrintScreen", {"printscreen"});
  add("Pause", {});
  add("ContextMenu", {"menu"});
  add("NumpadAdd", {"numadd", "numpadplus"});
  add("NumpadSubtract", {"numsub", "numpadminus"});
  add("NumpadMultiply", {"nummult"});
  add("NumpadDivide", {"numdiv"});
  add("NumpadDecimal", {"numdec"});
  add("NumpadEnter", {});
  add("NumpadEqual", {});
  add("AudioVolumeUp", {"volumeup"});
  add("AudioVolumeDown", {"volumedown"});
  add("AudioVolumeMute", {"volumemute"});
  add("MediaPlayPause", {"mediaplaypause"});
  add("MediaStop", {"mediastop"});
  add("MediaTrackNext", {"mediatracknext", "medianexttrack"});
  add("MediaTrackPrevious", {"mediatrackprevious", "mediaprevioustrack"});
  return t;
}

const std::vector<KeyEntry>& key_table() {
  // Built on the first call. A function-local static is initialised once, even when the first
  // calls come from several threads.
  static const std::vector<KeyEntry> table = build_key_table();
  return table;
}

// Returns the bit of the first matching word, or nothing when the part is not a modifier.
std::optional<std::uint8_t> modifier_of(std::string_view lowered) {
  for (const ModifierWord& m : kModifierWords)
    if (m.word == lowered) return m.bit;
  return std::nullopt;
}

// A linear scan that lowers each code name on every call. It returns the first entry whose lowered
// code or one of whose names equals the part.
const KeyEntry* key_of(std::string_view lowered) {
  for (const KeyEntry& e : key_table()) {
    if (text::ascii_lower(e.code) == lowered) return &e;
    for (const std::string& n : e.names)
      if (n == lowered) return &e;
  }
  return nullptr;
}

// Wraps a message into the error type the parser returns.
GlobalShortcutError parse_error(std::string message) { return GlobalShortcutError{std::move(message)}; }

}  // namespace

// Example: "Ctrl + Shift + a" gives modifiers kControl|kShift = 0x3 and key "KeyA". Repeating a
// modifier only sets its bit again. The "+" key itself cannot be written, because "+" always
// separates parts.
std::expected<GlobalShortcut, GlobalShortcutError> parse_global_shortcut(std::string_view text) {
  GlobalShortcut shortcut;
  std::optional<std::string> key_part;
  std::string_view rest = text;
  for (;;) {
    // npos when this is the last part; substr(0, npos) then takes the rest of the text.
    std::size_t plus = rest.find('+');
    std::string part = text::trim(rest.substr(0, plus));
    // Catches "", "ctrl+" and "ctrl++a", and any part made only of white space.
    if (part.empty())
      return std::unexpected(parse_error(fmt::format("Unexpected empty part in shortcut \"{}\"", text)));
    std::string lowered = text::ascii_lower(part);
    if (auto bit = modifier_of(lowered)) {
      shortcut.modifiers |= *bit;
    } else if (const KeyEntry* key = key_of(lowered)) {
      // key_part keeps the first key as it was typed, so the error shows both spellings the person
      // used.
      if (key_part)
        return std::unexpected(
            parse_error(fmt::format("A shortcut takes one key, found \"{}\" and \"{}\"", *key_part, part)));
      key_part = part;
      shortcut.key = key->code;
    } else {
      return std::unexpected(parse_error(fmt::format("Couldn't recognize \"{}\" as a key or modifier", part)));
    }
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  // For example "ctrl+shift" parses every part but sets no key.
  if (!key_part)
    return std::unexpected(parse_error(fmt::format("Shortcut \"{}\" has no key besides its modifiers", text)));
  return shortcut;
}

// Example: modifiers 0x3 with key "KeyR" gives "shift+control+KeyR". Only the four known bits are
// printed.
std::string global_shortcut_text(const GlobalShortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & mod::kShift) out += "shift+";
  if (shortcut.modifiers & mod::kControl) out += "control+";
  if (shortcut.modifiers & mod::kAlt) out += "alt+";
  if (shortcut.modifiers & mod::kSuper) out += "super+";
  out += shortcut.key;
  return out;
}

}  // namespace korva::platform
