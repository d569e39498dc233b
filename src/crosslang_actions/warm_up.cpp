/*
 * Sends a throwaway GET to the translation provider off the calling thread, so the connection is
 * already open for the real request. warm_up_provider resolves the provider and hands it to the
 * task pool, where warm_up_connection builds and sends the request.
 */
#include "crosslang_actions/warm_up.h"

#include <memory>

#include "settings/app_state.h"

namespace korva::crosslang_actions {

std::string models_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/models";
}

void warm_up_connection(crosslang::TranslationClient& client, const crosslang::TranslationProvider& provider) {
  auto http = client.http_client();
  if (!http) return;
  auto headers = crosslang::provider_headers(provider);
  // Without an HTTP client or usable headers, nothing is sent.
  if (!headers) return;
  online::HttpRequest request;
  request.method = online::HttpMethod::Get;
  request.url = models_url(provider.provider.base_url);
  request.headers = std::move(*headers);
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kWarmUpTimeout);
  // Whatever comes back only served to open the connection.
  (void)(*http)->send(request);
}

void warm_up_provider(const shell::App& app) {
  auto client = app.try_state<crosslang::TranslationClient>();
  if (!client) return;
  auto provider = [&] {
    // The settings (keys included) are released as soon as the provider is known.
    const settings::AppSettings settings = settings::get_settings(app);
    return crosslang::resolve_translation_provider(settings);
  }();
  if (!provider) return;
  // The task owns its own client handle and the moved provider, so both outlive this call.
  app.tasks().spawn([client, provider = std::move(*provider)] { warm_up_connection(*client, provider); });
}

}  // namespace korva::crosslang_actions
