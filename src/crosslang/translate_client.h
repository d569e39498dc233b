// The streamed request of every translation: one system prompt and one user
// message to a provider in its wire format (Messages or Chat Completions), over
// the translation's own HTTP client, with the members that make known fast
// models answer sooner, withdrawn once for good when an endpoint refuses them.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "crosslang/translate_error.h"
#include "crosslang/translation_provider.h"
#include "online/http.h"

namespace korva::crosslang {

inline constexpr std::string_view kTranslateTarget = "korva_app_lib::korva::translate";
inline constexpr std::string_view kTranslateClientTarget = "korva_app_lib::korva::translate::client";

struct TranslationLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds read_idle{30'000};  // the longest silence of a connected server
  std::chrono::milliseconds request{120'000};   // a whole request, its answer read to the end
  std::chrono::seconds pool_idle{60};
  std::chrono::seconds keepalive{15};
};

// The most of an error answer's body that is read: past it the rest is dropped.
inline constexpr std::size_t kErrorBodyLimit = std::size_t{16} << 20;

// The source language of a text about to be translated into `target`, or none
// (detect_source_language by default).
using LanguageDetector = std::function<std::optional<std::string>(std::string_view text, std::string_view target)>;

// What every translation shares for the life of the process: one HTTP client
// (built on first use; a failed build is tried again by the next call; two
// first callers get the same client), the endpoints and models that refused
// the latency members, the limits, the clock the timings are taken on and the
// language detector.
class TranslationClient {
 public:
  explicit TranslationClient(TranslationLimits limits = {}, std::shared_ptr<Clock> clock = nullptr,
                             LanguageDetector detect = {});

  std::expected<std::shared_ptr<online::HttpClient>, TranslateError> http_client();
  const TranslationLimits& limits() const { return limits_; }
  Clock& clock() const { return *clock_; }
  std::optional<std::string> detect_source_language(std::string_view text, std::string_view target) const {
    return detect_(text, target);
  }

  // Keys are the base URL as stored and the model, joined by "|".
  bool latency_rejected(const std::string& key) const;
  void reject_latency(const std::string& key);

 private:
  TranslationLimits limits_;
  std::shared_ptr<Clock> clock_;
  LanguageDetector detect_;
  online::HttpClientSlot slot_;
  mutable std::mutex mu_;
  std::set<std::string> rejected_latency_models_;
};

// content-type, accept "text/event-stream", user-agent "korva/0.1", X-Title,
// then for a key that is not blank (sent trimmed): x-api-key and
// anthropic-version for the Messages format, else a bearer authorization.
// Key headers are marked sensitive. A key holding a control character is
// invalid_api_key, before anything is sent.
std::expected<std::vector<online::HttpHeader>, TranslateError> provider_headers(const TranslationProvider& provider);

// The members that turn a known Claude model's thinking off and its effort
// down (the model compared trimmed, lower-cased, without "anthropic."); none
// for any other model.
std::optional<nlohmann::ordered_json> latency_fields(std::string_view model);

// The text with every occurrence of the API key (trimmed) replaced by
// "[REDACTED]", for texts that come from a provider and may echo it. Keys
// shorter than 8 characters are not searched for: they would match words.
std::string hide_api_key(std::string text, std::string_view api_key);

// timeout; or network: "could not connect", "the request could not be sent",
// "the connection broke while reading the answer" or "network error", with
// ": " and the cause (at most 300 characters) when there is one.
TranslateError map_transport_error(const online::HttpError& error);

// The error of a refused request, from its status and body: 401/403, 404,
// 408/504, 429, 503/529 by status, else the provider's error type and message
// (api_error with the status).
TranslateError error_response(long status, std::string_view body, std::string_view model);

// The end point of a provider: its base URL without trailing "/", then
// "/messages" or "/chat/completions".
std::string completion_url(const settings::PostProcessProvider& provider);

// Sends the streamed request. Once a successful head arrives, every piece of
// the body goes to `body` as it comes (false stops the transfer); the result
// is then the response, whose body_error tells how the body ended. A refused
// request is its TranslateError: a tuned Messages request refused with 400 or
// 422 is sent once more without the latency members, and its endpoint and
// model stay untuned from then on. Keys never reach a log or an error text.
std::expected<online::HttpResponse, TranslateError> stream_completion(TranslationClient& client,
                                                                     const TranslationProvider& provider,
                                                                     std::string_view system_prompt,
                                                                     std::string_view user_message,
                                                                     const online::BodySink& body,
                                                                     const online::HttpCancel& cancel);

}  // namespace korva::crosslang
