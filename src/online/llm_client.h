// The non-streamed language-model client: the request headers of a provider,
// one Chat Completions request (with optional structured output and the
// fields that switch a model's reasoning off, retried once without them when
// a provider rejects them, and remembered), and the text of an HTTP failure.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "online/http.h"
#include "settings/app_settings.h"

namespace korva::online {

inline constexpr std::string_view kLlmLogTarget = "korva_app_lib::llm_client";

// One chat message: {"role", "content"}, in that order.
struct ChatMessage {
  std::string role;
  std::string content;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The "messages" array of both request formats.
nlohmann::ordered_json serialize_chat_messages(const std::vector<ChatMessage>& messages);

// The one client of the language-model requests (10 s to connect, idle pooled
// connections closed after 30 s, TCP keep-alive 15 s; no total time-out: the
// callers bound their exchanges) and the memory of the base URLs and models
// that rejected the reasoning-off fields. Both live as long as the process.
class LlmClient {
 public:
  LlmClient();
  HttpClientSlot& http() { return http_; }

  // "base URL|model" keys; the set only grows.
  bool rejects_reasoning_fields(const std::string& key) const;
  void remember_reasoning_rejection(const std::string& key);

 private:
  HttpClientSlot http_;
  mutable std::mutex mu_;
  std::set<std::string> reasoning_rejections_;
};

// The header set of a provider's requests and the shared client.
struct LlmRequestSetup {
  std::vector<HttpHeader> headers;
  std::shared_ptr<HttpClient> client;
};

// Content-Type "application/json", User-Agent "korva/0.1", X-Title "korva",
// then, for a non-empty key (used as stored): x-api-key and anthropic-version
// for the "anthropic" format, else Authorization "Bearer <key>". A key that
// is not a valid header value fails with "Invalid API key header value: …" or
// "Invalid authorization header value: …".
std::expected<LlmRequestSetup, std::string> build_llm_client(LlmClient& client,
                                                             const settings::PostProcessProvider& provider,
                                                             std::string_view api_key);

// "<context> (kind: <labels>[, url: <url>])[<cause>]", logged at error level.
std::string describe_http_error(std::string_view context, const HttpError& error);

// The answer of a request: its text, none when the provider answered with no
// choice or no content, or the failure's text.
using LlmAnswer = std::expected<std::optional<std::string>, std::string>;

// One Chat Completions request to the provider's "/chat/completions".
// `cancel` lets the caller bound the exchange.
LlmAnswer send_chat_completion(LlmClient& client, const settings::PostProcessProvider& provider,
                               std::string_view api_key, std::string_view model, std::string_view user_content,
                               const std::optional<std::string>& system_prompt,
                               const std::optional<nlohmann::ordered_json>& json_schema, bool disable_reasoning,
                               const HttpCancel& cancel = HttpCancel());

// Texts shared by the request formats.
std::string api_request_failed(long status, std::string_view body);  // "API request failed with status {}: {}"

}  // namespace korva::online
