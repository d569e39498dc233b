// Which language-model provider, key and model a translation uses. Translation
// has no provider settings of its own: it borrows the post-processing
// providers, preferring the selected one when it can serve and falling back to
// Anthropic, which needs only a key since a default model is built in.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "crosslang/translate_error.h"
#include "settings/app_settings.h"

namespace korva::crosslang {

struct TranslationProvider {
  settings::PostProcessProvider provider;  // a copy of the chosen record
  std::string api_key;                     // trimmed; empty only for "custom"
  std::string model;                       // trimmed, never empty
};

// The model of the Anthropic fallback when none is configured for it.
inline constexpr std::string_view kDefaultAnthropicModel = "claude-haiku-5-5";

// The record used when the settings list no "anthropic" provider.
settings::PostProcessProvider builtin_anthropic_provider();

// The selected provider when it is neither "apple_intelligence" nor
// "anthropic", has a key (or is "custom") and a configured model; else the
// Anthropic record (the list's, or the built-in one) with its key and its
// configured model or the default one. Without an Anthropic key the result is
// missing_model with the selected record's label when that one lacks only a
// model, else missing_api_key with the Anthropic record's label. Reads only
// `settings`.
std::expected<TranslationProvider, TranslateError> resolve_translation_provider(const settings::AppSettings& settings);

}  // namespace korva::crosslang
