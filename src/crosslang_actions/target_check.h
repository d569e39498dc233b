// The checks before an action injects keys into the focused application:
// an elevated window and a focused password field are refused outright, and a
// terminal is told apart (select-all makes no sense there, copying takes
// another chord). Then the modifiers the person still holds from the shortcut
// are waited for, and released if they stay down.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/accessibility.h"
#include "platform/foreground.h"
#include "platform/key_source.h"
#include "shell/app.h"

namespace korva::crosslang_actions {

// How long the password probe may take before the check goes on without it.
inline constexpr std::chrono::milliseconds kPasswordProbeWait{250};
// How long held modifiers are waited for before they are released.
inline constexpr std::chrono::milliseconds kHeldModifierWait{1500};
inline constexpr std::chrono::milliseconds kHeldModifierPoll{10};

// Whether an executable's file name is one of the 21 terminals: blanks
// trimmed, ASCII letters lower-cased, a final ".exe" dropped, then matched
// whole.
bool is_terminal_executable(std::string_view exe_name);

// Starts a thread named `name` running `body` and lets it go; the system's
// text when it cannot start.
using NamedThreadStarter = std::function<std::expected<void, std::string>(std::string name, std::function<void()> body)>;
std::expected<void, std::string> start_named_detached_thread(std::string name, std::function<void()> body);

struct TargetCheckPorts {
  std::shared_ptr<platform::Foreground> foreground;
  std::shared_ptr<platform::FocusedElementProbe> probe;  // null: no probe can be made
  std::shared_ptr<Clock> clock = real_clock();
  NamedThreadStarter start_thread = start_named_detached_thread;
  std::chrono::milliseconds probe_wait = kPasswordProbeWait;
};

// A longer wait for the password probe than the 250 ms a person's machine
// gets. Only the test harness manages one (its desktop tests run on machines
// so loaded that the accessibility bus answers late); the program never does.
struct PasswordProbeWait {
  std::chrono::milliseconds wait;
};

struct TargetCheck {
  bool is_terminal = false;
  bool operator==(const TargetCheck&) const = default;
};

// The foreground window's checks, in order: an elevated process fails
// "elevated_window: …" (no probe); the probe, on the thread "korva-uia-probe",
// waited for at most `probe_wait` (250 ms): a password field fails "secure_field: …", a
// failure or no answer in time is logged and taken as no password field;
// then the terminal test (false without a foreground window).
std::expected<TargetCheck, std::string> check_target(const TargetCheckPorts& ports);

// The held ones of the eight modifier keys, as raw virtual keys in this order:
// left and right Shift (0xA0, 0xA1), Control (0xA2, 0xA3), Alt (0xA4, 0xA5),
// Windows (0x5B, 0x5C).
std::vector<std::uint32_t> held_modifier_keys(platform::KeySource& keys);

struct ModifierReleasePorts {
  std::shared_ptr<platform::KeySource> keys;
  std::shared_ptr<Clock> clock = real_clock();
  // Sends key-ups for the list on the main thread (release_keys_on_main_thread).
  std::function<std::expected<void, std::string>(const std::vector<std::uint32_t>& keys)> release;
};

// Waits up to 1.5 s (10 ms steps) for the held modifiers to go up; those
// still down are logged at debug level and released through `release`.
std::expected<void, std::string> release_held_modifiers(const ModifierReleasePorts& ports);

// Key-ups for `keys`, last first, on the main thread.
std::expected<void, std::string> release_keys_on_main_thread(const shell::App& app, std::vector<std::uint32_t> keys);

}  // namespace korva::crosslang_actions
