/*
 * Writes the user-facing text of each HotkeyError kind. It inserts detail for the kinds that carry
 * one, and the debug form of the id for HotkeyNotFound.
 */
#include "shortcut/hotkey_error.h"

#include <fmt/format.h>

namespace korva::shortcut {

std::string hotkey_id_debug(HotkeyId id) { return fmt::format("HotkeyId({})", id.value); }

std::string HotkeyError::display() const {
  switch (kind) {
    case HotkeyErrorKind::Io: return fmt::format("IO error: {}", detail);
    // For example, id 4 gives "Hotkey with id HotkeyId(4) not found".
    case HotkeyErrorKind::HotkeyNotFound: return fmt::format("Hotkey with id {} not found", hotkey_id_debug(id));
    case HotkeyErrorKind::AlreadyRegistered: return fmt::format("Hotkey already registered: {}", detail);
    case HotkeyErrorKind::EventLoopNotRunning: return "Event loop not running";
    case HotkeyErrorKind::Timeout: return "Operation timed out";
    case HotkeyErrorKind::RecordingFailed: return "Failed to start recording";
    case HotkeyErrorKind::Platform: return fmt::format("Platform error: {}", detail);
    case HotkeyErrorKind::EmptyHotkey: return "Hotkey cannot be empty (must have at least a key or modifiers)";
    case HotkeyErrorKind::InvalidFormat: return fmt::format("Invalid hotkey format: {}", detail);
    case HotkeyErrorKind::UnknownKey: return fmt::format("Unknown key: {}", detail);
    case HotkeyErrorKind::UnknownModifier: return fmt::format("Unknown modifier: {}", detail);
    case HotkeyErrorKind::MutexPoisoned: return "Internal error: Mutex poisoned";
  }
  // Reached only for a value outside the enumerators, such as one produced by a cast; it gives
  // empty text.
  return {};
}

}  // namespace korva::shortcut
