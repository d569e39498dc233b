// The global-shortcut service seam: key combinations registered with the
// desktop so that their presses and releases reach this program whatever
// application has the focus.
//
// A shortcut value is a set of modifiers and one key; two texts that name the
// same modifiers and key ("ctrl+space", "Control+Space") are the same value.
// The text syntax and the value's own text form are the service's, shared by
// every back-end, so a stored shortcut means the same on each of them.
//
// A back-end registers a value with the system together with a handler, and
// calls that handler for every press and every release of the combination. It
// is thread-safe: registration may come from any thread (a back-end that must
// talk to the system on one thread of its own waits for that thread), and
// handlers run on the back-end's delivery thread, never under its locks, so a
// handler may register and unregister.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace korva::platform {

// Modifier bits of a shortcut value.
namespace shortcut_modifier {
inline constexpr std::uint8_t kShift = 0x1;
inline constexpr std::uint8_t kControl = 0x2;
inline constexpr std::uint8_t kAlt = 0x4;
inline constexpr std::uint8_t kSuper = 0x8;
}  // namespace shortcut_modifier

struct GlobalShortcut {
  std::uint8_t modifiers = 0;  // shortcut_modifier bits
  // The key's code name, one of the service's key table: "KeyA", "Digit1",
  // "F5", "Space", "ArrowUp", "NumpadAdd", "Backquote", …
  std::string key;

  bool operator==(const GlobalShortcut&) const = default;
};

enum class ShortcutState : std::uint8_t { Pressed, Released };

struct GlobalShortcutError {
  std::string message;
  const std::string& display() const { return message; }
};

// Parses a shortcut text: parts joined by "+", white space around a part and
// letter case ignored, modifiers in any position, exactly one key. Modifier
// words: shift; ctrl, control, cmdorctrl, commandorcontrol; alt, option;
// super, cmd, command, meta, win, windows. Keys by code name ("KeyA", "F5")
// or by their plain names ("a", "5", "space", "esc", "up", "-", "num5", …).
std::expected<GlobalShortcut, GlobalShortcutError> parse_global_shortcut(std::string_view text);

// The service's text form: the modifier words in the order shift, control,
// alt, super, each followed by "+", then the key's code name
// ("control+Space", "shift+control+KeyR"). It parses back to the same value.
std::string global_shortcut_text(const GlobalShortcut& shortcut);

// Called for every press and release of a registered combination with the
// value that fired and, where the system says, when the key moved (on the
// steady clock; the call itself can come later on a busy machine).
using ShortcutHandler =
    std::function<void(const GlobalShortcut& fired, ShortcutState state, std::optional<SteadyTime> at)>;

class GlobalShortcutService {
 public:
  virtual ~GlobalShortcutService() = default;
  // Whether this program holds a registration of `shortcut` here (another
  // program's grab of the same keys does not count).
  virtual bool is_registered(const GlobalShortcut& shortcut) const = 0;
  // Registers `shortcut` with the system; fails when the system refuses the
  // combination (another program holds it) or it is registered here already.
  // A refused registration changes nothing.
  virtual std::expected<void, GlobalShortcutError> register_shortcut(const GlobalShortcut& shortcut,
                                                                     ShortcutHandler handler) = 0;
  // Releases `shortcut` and drops its handler; fails, changing nothing, when
  // it is not registered here.
  virtual std::expected<void, GlobalShortcutError> unregister(const GlobalShortcut& shortcut) = 0;
  // Releases every registration of this program (at the end of a run).
  virtual void unregister_all() = 0;
};

}  // namespace korva::platform
