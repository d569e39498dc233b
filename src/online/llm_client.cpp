/*
 * Sends a chat completion to a configured provider and returns the first choice's text, or an
 * error text. build_llm_client takes the HTTP client from the LlmClient and builds the headers,
 * with any API key marked sensitive. send_chat_completion then builds the JSON body and sends it.
 * If reasoning-off fields were sent and the answer is 400 or 422, it retries once without them;
 * when that retry succeeds, it remembers the base URL and model pair under the client's mutex so
 * later calls leave the fields out. Every HTTP failure becomes text through describe_http_error,
 * which also logs it.
 */
#include "online/llm_client.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/http_status.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "online/llm_wire.h"

namespace korva::online {

namespace {

// Matched case-insensitively as a substring of the base URL, to choose the "thinking" form of the
// reasoning-off field.
constexpr std::string_view kDeepSeekApiHost = "api.deepseek.com";
// Returned as an error whenever the first choice's finish_reason is "length", even though content
// was received.
constexpr std::string_view kTruncatedAnswer = "Response was truncated at the provider's output token limit";
// describe_http_error joins at most this many causes; any later ones are dropped.
constexpr std::size_t kMaxCauses = 16;

// Every byte a tab, or 0x20..0xFF except 0x7F.
bool valid_header_value(std::string_view v) {
  // Bytes 0x80..0xFF pass, but CR, LF and NUL fail. For example, "ab\ncd" stops at 0x0A. The
  // caller's error text never repeats the value.
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (c != '\t' && (u < 0x20 || u == 0x7f)) return false;
  }
  return true;
}

// These are all the fields the three reasoning-off forms can add. Erasing all of them before the
// retry removes whichever one was set.
const char* const kReasoningFields[] = {"reasoning_effort", "reasoning", "thinking"};

struct ChatChoice {
  std::optional<std::string> content;
  std::optional<std::string> finish_reason;
};

// A text member that may be absent or null; any other type fails.
json::Result<void> read_optional_text(const json::Node& v, std::optional<std::string>& out) {
  auto r = json::read_optional_string(v);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

// The callback's index is the position in kFields, so i == 1 is finish_reason and any other index
// is message. Only "content" is read from the message; if it is absent, content stays empty.
json::Result<ChatChoice> read_choice(const json::Node& v) {
  if (v.kind != json::Kind::Object) return std::unexpected(json::type_error(v, "struct ChatChoice"));
  static constexpr std::string_view kFields[] = {"message", "finish_reason"};
  ChatChoice choice;
  bool has_message = false;
  auto walked = json::for_each_field(v, kFields, [&](std::size_t i, const json::Member& m) -> json::Result<void> {
    if (i == 1) return read_optional_text(m.value, choice.finish_reason);
    has_message = true;
    if (m.value.kind != json::Kind::Object) return std::unexpected(json::type_error(m.value, "struct ChatMessageResponse"));
    static constexpr std::string_view kMessageFields[] = {"content"};
    return json::for_each_field(m.value, kMessageFields, [&](std::size_t, const json::Member& c) {
      return read_optional_text(c.value, choice.content);
    });
  });
  if (!walked) return std::unexpected(walked.error());
  // A choice that has finish_reason but no message still fails.
  if (!has_message) return std::unexpected(json::Error{json::missing_field("message"), {}});
  return choice;
}

// The first choice of a Chat Completions answer (none when "choices" is
// empty), or the reading failure. Every choice must be well-formed.
json::Result<std::optional<ChatChoice>> read_chat_completion(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->kind != json::Kind::Object) return std::unexpected(json::type_error(*parsed, "struct ChatCompletionResponse"));
  static constexpr std::string_view kFields[] = {"choices"};
  std::optional<std::optional<ChatChoice>> first;
  auto walked = json::for_each_field(*parsed, kFields, [&](std::size_t, const json::Member& m) -> json::Result<void> {
    if (m.value.kind != json::Kind::Array) return std::unexpected(json::type_error(m.value, "a sequence"));
    first.emplace();
    for (const json::Node& item : m.value.items) {
      auto choice = read_choice(item);
      if (!choice) return std::unexpected(choice.error());
      if (!*first) *first = std::move(*choice);
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  if (!first) return std::unexpected(json::Error{json::missing_field("choices"), {}});
  return std::move(*first);
}

}  // namespace

// ordered_json keeps "role" before "content" in the serialized text.
nlohmann::ordered_json serialize_chat_messages(const std::vector<ChatMessage>& messages) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ChatMessage& m : messages) {
    nlohmann::ordered_json one;
    one["role"] = m.role;
    one["content"] = m.content;
    out.push_back(std::move(one));
  }
  return out;
}

LlmClient::LlmClient()
    : http_(HttpProfile{std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::seconds(15)}) {}

bool LlmClient::rejects_reasoning_fields(const std::string& key) const {
  // The set is read and written under mu_ because sends may run on several threads.
  std::lock_guard lock(mu_);
  return reasoning_rejections_.contains(key);
}

void LlmClient::remember_reasoning_rejection(const std::string& key) {
  std::lock_guard lock(mu_);
  reasoning_rejections_.insert(key);
}

std::string describe_http_error(std::string_view context, const HttpError& error) {
  using K = HttpError::Kind;
  std::vector<std::string_view> labels;
  if (error.kind() == K::Builder) labels.push_back("builder");
  if (error.kind() == K::Connect) labels.push_back("connect");
  if (error.kind() == K::Connect || error.kind() == K::Request) labels.push_back("request");
  if (error.kind() == K::Redirect) labels.push_back("redirect");
  if (error.is_timeout()) labels.push_back("timeout");
  if (error.kind() == K::Body) labels.push_back("body");
  if (error.kind() == K::Decode) labels.push_back("decode");
  std::string label_text = labels.empty() ? std::string("unknown") : fmt::format("{}", fmt::join(labels, ", "));

  std::string url_part = error.url() ? ", url: " + *error.url() : std::string();
  std::string cause_part;
  std::vector<std::string> causes;
  // Decode errors never show causes, so no body content reaches the text.
  if (error.kind() != K::Decode) {
    for (const std::string& c : error.causes()) {
      if (causes.size() == kMaxCauses) break;
      causes.push_back(c);
    }
  }
  if (!causes.empty()) cause_part = fmt::format(": caused by: {}", fmt::join(causes, " -> "));
  else if (!error.url()) cause_part = ": " + error.description();

  std::string text = fmt::format("{} (kind: {}{}){}", context, label_text, url_part, cause_part);
  log::error(kLlmLogTarget, "{}", text);
  return text;
}

std::string api_request_failed(long status, std::string_view body) {
  return fmt::format("API request failed with status {}: {}", http_status_text(status), body);
}

// An empty key adds no key header. The Anthropic format sends the key raw in x-api-key; every
// other format sends "Bearer <key>". The sensitive flag stops redirects and keeps the value out of
// logs.
std::expected<LlmRequestSetup, std::string> build_llm_client(LlmClient& client,
                                                             const settings::PostProcessProvider& provider,
                                                             std::string_view api_key) {
  auto http = client.http().get();
  if (!http) return std::unexpected(describe_http_error("Failed to build HTTP client", http.error()));
  LlmRequestSetup setup;
  setup.client = std::move(*http);
  setup.headers = {{"Content-Type", "application/json"},
                   {"User-Agent", std::string(kUserAgent)},
                   {"X-Title", "korva"}};
  if (!api_key.empty()) {
    if (provider.api_format == settings::PostProcessApiFormat::Anthropic) {
      if (!valid_header_value(api_key)) return std::unexpected(std::string("Invalid API key header value: failed to parse header value"));
      setup.headers.push_back({"x-api-key", std::string(api_key), true});
      setup.headers.push_back({"anthropic-version", "2023-06-01"});
    } else {
      std::string bearer = "Bearer " + std::string(api_key);
      // The whole Bearer value is checked, but the prefix is valid, so only the key's bytes can
      // fail.
      if (!valid_header_value(bearer)) {
        return std::unexpected(std::string("Invalid authorization header value: failed to parse header value"));
      }
      setup.headers.push_back({"Authorization", std::move(bearer), true});
    }
  }
  return setup;
}

LlmAnswer send_chat_completion(LlmClient& client, const settings::PostProcessProvider& provider,
                               std::string_view api_key, std::string_view model, std::string_view user_content,
                               const std::optional<std::string>& system_prompt,
                               const std::optional<nlohmann::ordered_json>& json_schema, bool disable_reasoning,
                               const HttpCancel& cancel) {
  const std::string base(without_trailing_slashes(provider.base_url));
  const std::string url = base + "/chat/completions";
  log::debug(kLlmLogTarget, "Sending chat completion request to: {}", loggable_url(url));
  auto setup = build_llm_client(client, provider, api_key);
  if (!setup) return std::unexpected(setup.error());

  std::vector<ChatMessage> messages;
  if (system_prompt) messages.push_back({"system", *system_prompt});
  messages.push_back({"user", std::string(user_content)});
  nlohmann::ordered_json body;
  body["model"] = model;
  body["messages"] = serialize_chat_messages(messages);
  body["stream"] = false;
  if (json_schema) {
    nlohmann::ordered_json format;
    format["type"] = "json_schema";
    format["json_schema"]["name"] = "transcription_output";
    format["json_schema"]["strict"] = true;
    format["json_schema"]["schema"] = *json_schema;
    body["response_format"] = std::move(format);
  }
  const std::string memory_key = base + "|" + std::string(model);
  bool reasoning_fields = false;
  // reasoning_fields records that a field was actually sent; only then can a 400 or 422 trigger
  // the retry.
  if (disable_reasoning && !client.rejects_reasoning_fields(memory_key)) {
    reasoning_fields = true;
    // Exactly one form is added: the host match wins, then the provider id, then the generic
    // field.
    if (text::ascii_lower(provider.base_url).find(kDeepSeekApiHost) != std::string::npos) {
      body["thinking"] = {{"type", "disabled"}};
    } else if (provider.id == "openrouter") {
      nlohmann::ordered_json reasoning;
      reasoning["effort"] = "none";
      reasoning["exclude"] = true;
      body["reasoning"] = std::move(reasoning);
    } else {
      body["reasoning_effort"] = "none";
    }
  }

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = url;
  request.headers = setup->headers;
  request.body = request_text(body);
  // A body past this bound ends the transfer and leaves an oversized body_error.
  request.max_body_bytes = kMaxAnswerBytes;
  // No sink is given, so the whole body collects in response->body.
  auto response = setup->client->send(request, cancel);
  if (!response) return std::unexpected(describe_http_error("HTTP request failed", response.error()));
  log_llm_response("Chat completion response", *response);

  // The rejection body is read only for the log. The retry reuses the same headers and cancel. A
  // failed retry is not remembered, so the next call sends the fields again.
  if ((response->status == 400 || response->status == 422) && reasoning_fields) {
    auto rejection = response->text();
    std::string rejection_text =
        rejection ? *rejection : describe_http_error("Failed to read reasoning rejection response", rejection.error());
    log::info(kLlmLogTarget, "Endpoint rejected request with reasoning disabled (status {}): {}. Retrying without reasoning fields",
              http_status_text(response->status), rejection_text);
    for (const char* field : kReasoningFields) body.erase(field);
    request.body = request_text(body);
    auto retry = setup->client->send(request, cancel);
    if (!retry) return std::unexpected(describe_http_error("HTTP retry failed", retry.error()));
    log_llm_response("Chat completion retry response", *retry);
    if (retry->success()) {
      log::info(kLlmLogTarget, "Retry without reasoning fields succeeded; '{}' (model '{}') will skip them from now on",
                loggable_url(base), model);
      client.remember_reasoning_rejection(memory_key);
    }
    // The retry's answer replaces the first, so the checks below apply to it.
    response = std::move(retry);
  }

  if (!response->success()) {
    auto error_body = response->text();
    std::string text = error_body ? *error_body : describe_http_error("Failed to read API error response", error_body.error());
    return std::unexpected(api_request_failed(response->status, text));
  }
  // A 2xx whose body broke, overflowed or was cancelled is refused before parsing the partial
  // bytes.
  if (response->body_error) return std::unexpected(describe_http_error("Failed to parse API response", *response->body_error));
  auto first = read_chat_completion(response->body);
  // The parse error is replaced by HttpError::decode(), so the text carries only the "decode"
  // label and the client's description.
  if (!first) return std::unexpected(describe_http_error("Failed to parse API response", HttpError::decode()));
  if (!*first) return std::optional<std::string>();
  if ((*first)->finish_reason == std::optional<std::string>("length")) return std::unexpected(std::string(kTruncatedAnswer));
  // Content may be none when the message's "content" was absent or null.
  return std::move((*first)->content);
}

}  // namespace korva::online
