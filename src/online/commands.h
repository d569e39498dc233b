// The online clients and the voice settings as application state, and the
// commands of this library.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/registry.h"
#include "online/voice_settings.h"
#include "shell/app.h"

namespace korva::online {

// Puts the online transcription client and the language-model client in the
// application's managed state (once; a second call changes nothing).
void manage_online_clients(const shell::App& app);

// Puts the voice settings in the managed state (once), over the application's
// store service, settings, managed model manager and events. The person's own
// language and the canonical form of a language tag belong to the
// cross-language features, which sit above this library: the caller hands
// them in.
std::shared_ptr<VoiceSettingsManager> manage_voice_settings(
    const shell::App& app, std::function<std::string()> user_language,
    std::function<std::string(std::string_view)> normalize_language);

// fetch_post_process_models {providerId}: the provider's model identifiers;
// and the voice commands (korva_get_voice, korva_set_*).
void register_online_commands(ipc::Registry& registry);

}  // namespace korva::online
