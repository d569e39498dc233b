// The default settings record, the built-in post-processing providers and
// prompt, and the step that keeps stored providers in line with the built-ins.
#pragma once

#include <vector>

#include "platform/system_settings.h"
#include "settings/app_settings.h"
#include "settings/system_languages.h"

namespace korva::settings {

inline constexpr std::string_view kSettingsTarget = "korva_app_lib::settings";

std::vector<PostProcessProvider> default_post_process_providers();
SecretMap default_post_process_api_keys();
TextMap default_post_process_models();
std::vector<LLMPrompt> default_post_process_prompts();

// "auto" and "openai": the values of the two keys when a stored object lacks them.
std::string default_selected_language();
std::string default_post_process_provider_id();

// The seven default shortcut bindings, each under its id.
BindingMap default_bindings();

// The record of a fresh install. The interface language is asked of `system`
// on every call; the Chinese script follows the process's preferred languages.
AppSettings get_default_settings(platform::SystemSettings& system);
// The same with the preferred languages given.
AppSettings get_default_settings(platform::SystemSettings& system, const SystemLanguages& languages);

// Resets the structured-output flag and (except for "custom") the API format of
// stored built-in providers, appends missing built-ins and adds missing entries
// of the two per-provider maps. True when anything changed.
bool ensure_post_process_defaults(AppSettings& settings);

}  // namespace korva::settings
