// The one entry through which every shortcut back-end reports a press or a
// release of a bound key combination, and the two small ports through which it
// reaches the dictation layer above it: the coordinator's input and the table of
// bindable actions. The dictation library implements both and puts them into
// the application's managed state; this library never links it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "settings/enums.h"
#include "shell/app.h"

namespace korva::shortcut {

inline constexpr std::string_view kHandlerTarget = "korva_app_lib::shortcut::handler";

// A bindable action: what a binding does on a press (start) and on a release
// (stop). Implementations are shared and immutable; any thread may call them at
// the same time. `shortcut` is the binding's text as the back-end reports it
// ("ctrl+space"), or "CLI" for a second launch.
class ShortcutAction {
 public:
  virtual ~ShortcutAction() = default;
  virtual void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const = 0;
  virtual void stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const = 0;
};

// The bindable actions by binding id (managed state). Binding ids equal action ids.
class ActionTable {
 public:
  virtual ~ActionTable() = default;
  // The action of `binding_id`, or null when there is none.
  virtual std::shared_ptr<const ShortcutAction> find(std::string_view binding_id) const = 0;
};

// The dictation coordinator's input (managed state): presses and releases of
// the dictation bindings, each with the activation mode in force when the key
// moved.
class CoordinatorInput {
 public:
  virtual ~CoordinatorInput() = default;
  // Stamps the input with the current monotonic time and queues it. Never
  // blocks; when the coordinator has ended the input is dropped with a warning.
  // `key_at`: when the key moved, where the back-end says; a tap and a hold
  // are told apart by it rather than by when the input got here.
  virtual void send_input(const std::string& binding_id, const std::string& shortcut, bool is_pressed,
                          settings::ShortcutActivation activation, std::chrono::nanoseconds hold_threshold,
                          bool from_cli, std::optional<SteadyTime> key_at = std::nullopt) = 0;
};

// The bindings whose presses and releases go to the coordinator rather than to
// their actions: "transcribe", "transcribe_with_post_process", "korva_speak".
bool is_coordinator_binding(std::string_view binding_id);

// `hold_threshold_ms` as a duration: whole seconds plus the rest in
// nanoseconds. The setting has no upper bound, so a value past what a duration
// holds saturates at the longest duration instead of wrapping.
std::chrono::nanoseconds hold_threshold_duration(std::uint64_t ms);

// Routes one press (`pressed` true) or release of `binding_id`: the dictation
// bindings to the coordinator (with `at`, when the key moved, where the
// back-end says), "cancel" to its action's start on a press while a recording
// runs, every other binding to its action's start or stop. Reads the settings
// afresh for every event. Runs on the back-end's thread.
void handle_shortcut_event(const shell::App& app, const std::string& binding_id, const std::string& shortcut,
                           bool pressed, std::optional<SteadyTime> at = std::nullopt);

}  // namespace korva::shortcut
