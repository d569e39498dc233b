// Opens the connection to the translation provider in the background as soon
// as a read or write starts, so that the translation request that follows
// finds it, its encryption handshake done, in the translation client's pool.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "crosslang/translate_client.h"
#include "crosslang/translation_provider.h"
#include "shell/app.h"

namespace korva::crosslang_actions {

// The longest a warm-up request may take.
inline constexpr std::chrono::seconds kWarmUpTimeout{5};

// The provider's base URL with every trailing "/" removed, then "/models".
std::string models_url(std::string_view base_url);

// Resolves the translation provider from the current settings and, when there
// is one and the translation client is in place, sends warm_up_connection on
// the task pool without waiting for it. Returns at once; nothing is logged.
void warm_up_provider(const shell::App& app);

// One GET of the provider's models route with the provider's headers and a
// 5 s limit; the answer, or the failure, is dropped unread and unlogged.
void warm_up_connection(crosslang::TranslationClient& client, const crosslang::TranslationProvider& provider);

}  // namespace korva::crosslang_actions
