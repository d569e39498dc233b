// The start of the shortcuts: the `initialize_shortcuts` command, which the
// main window's page calls once the core is up, starts the back-end that
// `keyboard_implementation` names, once per process.
#pragma once

#include <string_view>

#include "ipc/registry.h"
#include "shell/app.h"

namespace korva::shortcut {

inline constexpr std::string_view kCommandsTarget = "korva_app_lib::commands";

// Marks the application whose shortcuts have started (managed state).
struct ShortcutsInitialized {};

// Starts the configured back-end unless that happened already. When the
// program's own back-end cannot start, the shell's service takes over and
// that choice is stored. Never fails.
void initialize_shortcuts(const shell::App& app);

// `initialize_shortcuts`, the binding and recording commands and the settings
// commands (shortcut/commands.h).
void register_shortcut_commands(ipc::Registry& registry);

}  // namespace korva::shortcut
