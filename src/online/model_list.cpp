/*
 * Fetches a provider's model list for the settings page. fetch_post_process_models finds the
 * provider by id in the settings and checks its key. It then sends one GET to the base URL plus
 * "/models" through the shared client and passes the parsed JSON to model_ids. model_ids accepts
 * an object with a "data" array or a bare array of strings.
 */
#include "online/model_list.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/http_status.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "online/llm_wire.h"

namespace korva::online {

// Items that aren't objects, or that have neither a string id nor a string name, are skipped
// rather than failing the list. For example, {"data":[{"id":"a"},{"name":"b"},3]} gives a, b.
std::vector<std::string> model_ids(const nlohmann::json& root) {
  std::vector<std::string> ids;
  if (root.is_object()) {
    auto data = root.find("data");
    // An object without an array "data" gives an empty list, which the caller returns as success.
    if (data == root.end() || !data->is_array()) return ids;
    for (const nlohmann::json& item : *data) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      auto name = item.find("name");
      if (id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
      else if (name != item.end() && name->is_string()) ids.push_back(name->get<std::string>());
    }
  } else if (root.is_array()) {
    for (const nlohmann::json& item : root) {
      if (item.is_string()) ids.push_back(item.get<std::string>());
    }
  }
  return ids;
}

std::expected<std::vector<std::string>, std::string> fetch_post_process_models(
    LlmClient& client, const settings::AppSettings& settings, std::string_view provider_id,
    std::chrono::milliseconds timeout) {
  const auto& providers = settings.post_process_providers;
  auto provider = std::find_if(providers.begin(), providers.end(),
                               [&](const settings::PostProcessProvider& p) { return p.id == provider_id; });
  if (provider == providers.end()) return std::unexpected(fmt::format("Provider '{}' not found", provider_id));
  // This provider id is refused with a fixed message before any key check or network work.
  if (provider->id == "apple_intelligence") {
    return std::unexpected(std::string(
        "Apple Intelligence is only available on Apple silicon Macs running macOS 15 or later."));
  }
  // A missing key entry stays empty, and a key of only white space counts as missing. The key is
  // still passed untrimmed to build_llm_client.
  std::string api_key;
  if (auto it = settings.post_process_api_keys.entries.find(std::string(provider_id));
      it != settings.post_process_api_keys.entries.end()) {
    api_key = it->second;
  }
  // Only the "custom" provider may list models without a key.
  if (text::trim(api_key).empty() && provider->id != "custom") {
    return std::unexpected(fmt::format(
        "API key is required for {}. Please add an API key to list available models.", provider->label));
  }
  const std::string url = std::string(without_trailing_slashes(provider->base_url)) + "/models";
  log::debug(kLlmLogTarget, "Fetching models from: {}", loggable_url(url));
  auto setup = build_llm_client(client, *provider, api_key);
  if (!setup) return std::unexpected(setup.error());

  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = url;
  request.headers = setup->headers;
  request.timeout = timeout;
  request.max_body_bytes = kMaxAnswerBytes;
  // No cancel is passed here, so only request.timeout bounds this exchange.
  auto response = setup->client->send(request);
  if (!response) return std::unexpected(describe_http_error("Failed to fetch models", response.error()));
  log_llm_response("Model list response", *response);
  if (!response->success()) {
    auto body = response->text();
    std::string text = body ? *body : describe_http_error("Failed to read model list error", body.error());
    return std::unexpected(
        fmt::format("Model list request failed ({}): {}", http_status_text(response->status), text));
  }
  if (response->body_error) {
    return std::unexpected(describe_http_error("Failed to parse model list response", *response->body_error));
  }
  // A body that isn't JSON is reported as a decode error. Valid JSON of an unexpected shape yields
  // an empty list instead.
  nlohmann::json root = json::parse_document(response->body);
  if (root.is_discarded()) {
    return std::unexpected(describe_http_error("Failed to parse model list response", HttpError::decode()));
  }
  return model_ids(root);
}

}  // namespace korva::online
