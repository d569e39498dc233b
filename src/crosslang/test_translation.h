// The test box of the settings page: one real translation of a sample text
// with the current settings, in the read direction, with the provider and
// model that served it and how long it took, or word that nothing was sent. A failure is one sentence in the
// interface language, the one the popup shows for it.
#pragma once

#include <expected>
#include <string>

#include "crosslang/command_types.h"
#include "crosslang/translate_client.h"
#include "ipc/registry.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace korva::crosslang {

// korva_test_translation over `settings`: the provider they choose, then the
// run with no source language and no register. The timings start once the
// provider is chosen: the first is until the run first handed text to its
// sink, the second until it returned. A text the run would not send (no
// letters, or one that holds as already in the target's language) comes back
// as it is with neither provider, model nor first token, only the total.
// `french`: the sentences in French.
std::expected<TestTranslation, std::string> test_translation(TranslationClient& client,
                                                             const settings::AppSettings& settings, bool french,
                                                             const std::string& text,
                                                             const std::string& target_language);

// Puts the process's TranslationClient into the application's state.
void manage_translation_client(const shell::App& app);

// korva_test_translation, over the managed TranslationClient.
void register_translation_commands(ipc::Registry& registry);

}  // namespace korva::crosslang
