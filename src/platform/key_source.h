// The key/mouse source seam: the desktop's keyboard and mouse-button input as a
// low-level hook sees it, before any application does.
//
// A listener opens a tap with a sink. While it pumps the tap on its own thread,
// the source hands the sink every key and mouse-button transition of the
// desktop (moves and the wheel never reach it) and the sink answers, per event,
// whether it passes on to the applications or is swallowed. The source also
// tells whether the modifier keys are physically down, injects tagged key
// events (which come back through every tap, tag included, so that a listener
// can recognise its own) and reports the session being locked, unlocked or the
// computer resuming, after which a tap is re-armed.
//
// A back-end that can only withhold keys it claimed beforehand (a passive grab)
// learns through `set_swallowable` which keys a sink may want to swallow; it
// must still ask the sink about each of them and pass the ones it lets through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"

namespace korva::platform {

enum class MouseButton : std::uint8_t { Left, Right, Middle, X };

// One key or mouse-button transition. Keys carry the virtual-key code, the
// hardware scan code and the extended-key flag of the PC keyboard; buttons
// carry the button (and for the side buttons which one, numbered from 1).
struct RawInput {
  std::optional<MouseButton> button;  // none: a key
  std::uint16_t x_button = 0;         // MouseButton::X: 1 or 2 (other values come from odd hardware)
  std::uint32_t vk = 0;
  std::uint32_t scan = 0;
  bool extended = false;
  bool down = false;
  std::uint32_t tag = 0;              // what the injector wrote; 0 for typed input
  // When the key or button moved, on the steady clock, as the system timed the
  // event; none where it does not say. The input can reach a sink well after
  // that (a busy machine), and a tap is judged by how long the key was down.
  std::optional<SteadyTime> at;

  bool operator==(const RawInput&) const = default;
};

enum class Verdict : std::uint8_t { Pass, Swallow };

// Session and power changes that leave the input state or the taps stale.
// Unlock stands for every way the user comes back to the session (unlock,
// console or remote connect).
enum class SessionSignal : std::uint8_t { Lock, Unlock, Resume };

// The eight modifier keys as the hardware holds them now.
struct HeldModifierKeys {
  bool win_left = false, win_right = false;
  bool shift_left = false, shift_right = false;
  bool ctrl_left = false, ctrl_right = false;
  bool alt_left = false, alt_right = false;

  bool operator==(const HeldModifierKeys&) const = default;
};

// A key event to inject, with the tag that marks it as the injector's own.
struct InjectedKey {
  std::uint32_t vk = 0;
  std::uint32_t scan = 0;
  bool down = false;
  std::uint32_t tag = 0;

  bool operator==(const InjectedKey&) const = default;
};

// An input a sink may answer with Verdict::Swallow: a key by its virtual-key
// code, or a mouse button, together with the modifiers held with it. A back-end
// that grabs ahead grabs exactly that combination; one that sees every input
// first may ignore the modifiers.
struct SwallowTarget {
  std::optional<MouseButton> button;
  std::uint16_t x_button = 0;
  std::uint32_t vk = 0;
  // The modifiers held with it, either side (the shortcut_modifier bits of
  // global_shortcuts.h: shift 1, control 2, alt 4, super 8).
  std::uint8_t modifiers = 0;
  // With whatever modifiers are held (a modifier key of a modifier-only
  // combination): `modifiers` does not count.
  bool any_modifiers = false;

  auto operator<=>(const SwallowTarget&) const = default;
};

// Receives the input of a tap on the thread that pumps it. Implementations keep
// their state to that thread and must not pump the tap from inside a call.
class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual Verdict on_input(const RawInput& input) = 0;
  virtual void on_signal(SessionSignal signal) = 0;
};

// An installed tap: the hooks on the keyboard and the mouse buttons. Removing
// it (destroying it) removes the hooks; input that arrives then passes.
class KeyTap {
 public:
  virtual ~KeyTap() = default;
  // Delivers the waiting input and signals to the sink on the calling thread,
  // first waiting at most `max_wait` for some to arrive.
  virtual void pump(std::chrono::milliseconds max_wait) = 0;
  // Installs fresh hooks in place of the current ones (hooks can go deaf after
  // a session or power change). On failure the current hooks stay.
  virtual std::expected<void, std::string> rearm() = 0;
  // The inputs the sink may swallow from now on; everything else it only observes.
  virtual void set_swallowable(std::vector<SwallowTarget> targets) = 0;
};

// Which hook could not be installed, and the system's error text.
struct TapError {
  enum class Part : std::uint8_t { Keyboard, Mouse };
  Part part = Part::Keyboard;
  std::string message;
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Installs a keyboard and a mouse hook that report to `sink`, which must
  // outlive the tap. When the mouse hook fails the keyboard hook is removed
  // again. Taps are chained, the newest first: input one of them swallows
  // never reaches the older ones.
  virtual std::expected<std::unique_ptr<KeyTap>, TapError> open(KeySink& sink) = 0;
  virtual HeldModifierKeys physical_modifiers() = 0;
  // Injects the keys in order as one batch; the number the system took.
  virtual std::size_t inject(std::span<const InjectedKey> keys) = 0;
};

}  // namespace korva::platform
