// The one error value of the hotkey layer: parsing, registration and the
// listener all fail with a HotkeyError whose display text the user may see.
#pragma once

#include <cstdint>
#include <string>

namespace korva::shortcut {

// Identifies one registration of a hotkey.
struct HotkeyId {
  std::uint32_t value = 0;
  auto operator<=>(const HotkeyId&) const = default;
};
// "HotkeyId(4)"
std::string hotkey_id_debug(HotkeyId id);

enum class HotkeyErrorKind : std::uint8_t {
  Io,                   // detail: the system's error
  HotkeyNotFound,       // id
  AlreadyRegistered,    // detail
  EventLoopNotRunning,
  Timeout,
  RecordingFailed,
  Platform,             // detail
  EmptyHotkey,
  InvalidFormat,        // detail
  UnknownKey,           // detail: the piece as written
  UnknownModifier,      // detail
  MutexPoisoned,
};

struct HotkeyError {
  HotkeyErrorKind kind = HotkeyErrorKind::Platform;
  std::string detail;
  HotkeyId id;

  static HotkeyError of(HotkeyErrorKind kind, std::string detail = {}) { return {kind, std::move(detail), {}}; }
  static HotkeyError not_found(HotkeyId id) { return {HotkeyErrorKind::HotkeyNotFound, {}, id}; }

  // "Unknown key: Foo", "Hotkey with id HotkeyId(4) not found", ...
  std::string display() const;
  bool operator==(const HotkeyError&) const = default;
};

}  // namespace korva::shortcut
