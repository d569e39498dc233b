// The pages' commands of the shortcut subsystem, besides `initialize_shortcuts`:
// the binding commands, the back-end switch, the shortcut recording, the
// secure-input status and the keyboard diagnostic; and the settings commands,
// one per setting, with the effects each change has on the running program,
// and those of post-processing's providers, prompts and custom words.
#pragma once

#include "ipc/registry.h"

namespace korva::shortcut {

void register_binding_commands(ipc::Registry& registry);
void register_settings_change_commands(ipc::Registry& registry);
// The providers, prompts and custom words of post-processing.
void register_post_process_commands(ipc::Registry& registry);

}  // namespace korva::shortcut
