/*
 * Parses and prints hotkeys. parse_hotkey splits the trimmed text at each "+", lowercases each
 * piece, and tries it first as a modifier name and then as a key, keeping one key. hotkey_text and
 * hotkey_debug write the hotkey back for users and for the log.
 */
#include "shortcut/hotkey.h"

#include <fmt/format.h>

#include "base/text.h"

namespace korva::shortcut {

std::expected<Hotkey, HotkeyError> parse_hotkey(std::string_view text) {
  std::string whole = text::trim(text);
  // Whitespace-only text fails before any splitting.
  if (whole.empty()) return std::unexpected(HotkeyError::of(HotkeyErrorKind::EmptyHotkey));

  Hotkey hotkey;
  std::string_view rest = whole;
  for (;;) {
    std::size_t plus = rest.find('+');
    std::string piece = text::trim(rest.substr(0, plus));
    // Empty pieces are skipped, so "Ctrl++Space" parses as Ctrl+Space.
    if (!piece.empty()) {
      std::string lowered = text::to_lower(piece);
      if (auto flags = modifiers_from_name(lowered)) {
        hotkey.modifiers.insert(*flags);
      } else if (hotkey.key) {
        return std::unexpected(HotkeyError::of(
            HotkeyErrorKind::InvalidFormat,
            fmt::format("Multiple keys specified: already have a key, found '{}'", piece)));
      } else if (auto key = key_from_name(lowered)) {
        hotkey.key = *key;
      } else {
        // The error keeps the piece as written, not the lowercased form.
        return std::unexpected(HotkeyError::of(HotkeyErrorKind::UnknownKey, piece));
      }
    }
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  // Text made only of separators, such as "+ +", reaches here empty and fails.
  if (hotkey.modifiers.empty() && !hotkey.key) return std::unexpected(HotkeyError::of(HotkeyErrorKind::EmptyHotkey));
  return hotkey;
}

std::string hotkey_text(const Hotkey& hotkey) {
  std::string mods = modifiers_text(hotkey.modifiers);
  // A modifier-only hotkey prints its modifiers alone.
  if (!hotkey.key) return mods.empty() ? std::string("(none)") : mods;
  if (mods.empty()) return std::string(key_text(*hotkey.key));
  return fmt::format("{}+{}", mods, key_text(*hotkey.key));
}

std::string hotkey_debug(const Hotkey& hotkey) {
  std::string key = hotkey.key ? fmt::format("Some({})", key_name(*hotkey.key)) : std::string("None");
  return fmt::format("Hotkey {{ modifiers: Modifiers({}), key: {} }}", modifiers_debug(hotkey.modifiers), key);
}

}  // namespace korva::shortcut
