// The shell's global-shortcut back-end ("shell"): each binding's shortcut is
// registered with the platform's global-shortcut service, whose presses and
// releases reach the shortcut dispatch. Texts the service cannot serve are
// turned away first with a reason the user can read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "shell/app.h"

namespace korva::shortcut {

inline constexpr std::string_view kShellImplTarget = "korva_app_lib::shortcut::shell_impl";

// "Shortcut cannot be empty"; the fn key and modifier-only texts are refused
// with their own reasons; otherwise the service's parser decides ("Failed to
// parse shortcut '{}': {}").
std::expected<void, std::string> validate_shortcut_for_shell(std::string_view text);

// Registers the binding's `current_binding`; a press or release then reaches
// the dispatch with the binding's id and the service's text form of the
// shortcut. Fails with the validation text, "Failed to parse shortcut '{}': {}",
// "Shortcut '{}' is already in use" (held by another binding of this
// program) or "Couldn't register shortcut '{}': {}" (refused by the system);
// nothing is registered then. Each failure is logged.
std::expected<void, std::string> register_shell_shortcut(const shell::App& app,
                                                         const settings::ShortcutBinding& binding);

// Unregisters the binding's `current_binding` and drops its handler: "Failed
// to parse shortcut '{}' for unregistration: {}" or "Failed to unregister
// shortcut '{}': {}" (the service's answer, also for one not registered).
std::expected<void, std::string> unregister_shell_shortcut(const shell::App& app,
                                                           const settings::ShortcutBinding& binding);

// Registers the bindings of the default table with the service (the stored
// binding of each id, else the default one; never "cancel";
// "transcribe_with_post_process" only while post-processing is on), logging
// each failure and going on.
void init_shell_shortcuts(const shell::App& app);

}  // namespace korva::shortcut
