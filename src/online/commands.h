// The online clients as application state, and the command of this library.
#pragma once

#include "ipc/registry.h"
#include "shell/app.h"

namespace korva::online {

// Puts the online transcription client and the language-model client in the
// application's managed state (once; a second call changes nothing).
void manage_online_clients(const shell::App& app);

// fetch_post_process_models {providerId}: the provider's model identifiers.
void register_online_commands(ipc::Registry& registry);

}  // namespace korva::online
