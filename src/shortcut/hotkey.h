// A hotkey: a set of modifiers plus at most one key or mouse button, its text
// form ("Ctrl+Shift+Space") and the parser of the text users type and bindings
// store.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shortcut/hotkey_error.h"
#include "shortcut/key.h"
#include "shortcut/modifiers.h"

namespace korva::shortcut {

struct Hotkey {
  Modifiers modifiers;
  std::optional<Key> key;  // none: a modifier-only hotkey
  bool operator==(const Hotkey&) const = default;
};

// Parses a shortcut text: pieces separated by "+", white space around them and
// empty pieces ignored, names case-insensitive, modifiers in any position, at
// most one key. Fails with EmptyHotkey, InvalidFormat (a second key) or
// UnknownKey, the error holding the offending piece as written.
std::expected<Hotkey, HotkeyError> parse_hotkey(std::string_view text);

// "Ctrl+Shift+Space", "Ctrl+Shift", "F13"; "(none)" for neither. The text of
// a hotkey with a modifier or a key parses back to that hotkey.
std::string hotkey_text(const Hotkey& hotkey);

// The record written field by field, for the log:
// "Hotkey { modifiers: Modifiers(CTRL_LEFT | CTRL_RIGHT), key: Some(Space) }",
// "key: None" for a modifier-only hotkey.
std::string hotkey_debug(const Hotkey& hotkey);

}  // namespace korva::shortcut

template <>
struct std::hash<korva::shortcut::Hotkey> {
  std::size_t operator()(const korva::shortcut::Hotkey& h) const noexcept {
    std::size_t key = h.key ? static_cast<std::size_t>(*h.key) + 1 : 0;
    return std::hash<std::size_t>{}((static_cast<std::size_t>(h.modifiers.bits()) << 8) ^ key);
  }
};
