#include "crosslang/translation_provider.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "popup/configured_model.h"

namespace korva::crosslang {

namespace {

std::string stored_key(const settings::AppSettings& s, const std::string& id) {
  auto it = s.post_process_api_keys.entries.find(id);
  return it == s.post_process_api_keys.entries.end() ? std::string() : text::trim(it->second);
}

}  // namespace

settings::PostProcessProvider builtin_anthropic_provider() {
  settings::PostProcessProvider p;
  p.id = "anthropic";
  p.label = "Anthropic";
  p.base_url = "https://api.anthropic.com/v1";
  p.allow_base_url_edit = false;
  p.models_endpoint = "/models";
  p.supports_structured_output = false;
  p.api_format = settings::PostProcessApiFormat::Anthropic;
  return p;
}

std::expected<TranslationProvider, TranslateError> resolve_translation_provider(const settings::AppSettings& s) {
  const auto& providers = s.post_process_providers;
  auto find = [&](std::string_view id) {
    return std::find_if(providers.begin(), providers.end(), [&](const auto& p) { return p.id == id; });
  };

  // The selected provider that has all it needs but a model, when there is one.
  std::optional<std::string> lacks_model;
  if (auto selected = find(s.post_process_provider_id); selected != providers.end()) {
    const std::string& id = selected->id;
    // The first is never used for translation; the second is served below.
    if (id != "apple_intelligence" && id != "anthropic") {
      std::string key = stored_key(s, id);
      if (!key.empty() || id == "custom") {
        if (auto model = popup::configured_model(s, id)) return TranslationProvider{*selected, std::move(key), *model};
        lacks_model = selected->label;
      }
    }
  }

  auto listed = find("anthropic");
  settings::PostProcessProvider anthropic = listed != providers.end() ? *listed : builtin_anthropic_provider();
  std::string key = stored_key(s, "anthropic");
  if (key.empty()) {
    // Asking for a key would send the person after the wrong thing: a custom
    // server may need none, and the key they gave is there. What they chose
    // lacks a model (emptied, for one, when the server's address changes).
    if (lacks_model) return std::unexpected(TranslateError::missing_model(std::move(*lacks_model)));
    return std::unexpected(TranslateError::missing_api_key(anthropic.label));
  }
  std::string model = popup::configured_model(s, "anthropic").value_or(std::string(kDefaultAnthropicModel));
  return TranslationProvider{std::move(anthropic), std::move(key), std::move(model)};
}

}  // namespace korva::crosslang
