/*
 * Sends one Messages request, turns its JSON answer into text, and cleans model answers.
 * send_anthropic_messages gets its headers from build_llm_client and posts the prompt as the only
 * user message. read_anthropic_messages walks the known fields with json::for_each_field and reads
 * each content item through read_block, and anthropic_answer_text then joins the text blocks. A
 * "max_tokens" stop reason becomes an error, so partial text is never returned. strip_think_block
 * and strip_invisible_chars are separate string passes over an answer.
 */
#include "online/messages.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "online/llm_wire.h"

namespace korva::online {

namespace {

// Any object with a string "type" gives a block, but only "text" blocks are checked further.
// Blocks of other types come back with is_text false, and their members are never read.
json::Result<AnthropicContentBlock> read_block(const json::Node& v) {
  if (v.kind != json::Kind::Object) return std::unexpected(json::type_error(v, "internally tagged enum"));
  const json::Node* type = v.find("type");
  if (type == nullptr) return std::unexpected(json::Error{json::missing_field("type"), {}});
  if (type->kind != json::Kind::String) return std::unexpected(json::type_error(*type, "a string"));
  AnthropicContentBlock block;
  if (type->text != "text") return block;
  block.is_text = true;
  static constexpr std::string_view kFields[] = {"text"};
  bool has_text = false;
  // A "text" of the wrong type stops the whole walk, so a single bad block makes the whole answer
  // unreadable.
  auto walked = json::for_each_field(v, kFields, [&](std::size_t, const json::Member& m) -> json::Result<void> {
    auto text = json::read_string(m.value);
    if (!text) return std::unexpected(text.error());
    block.text = std::move(*text);
    has_text = true;
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  if (!has_text) return std::unexpected(json::Error{json::missing_field("text"), {}});
  return block;
}

}  // namespace

std::optional<AnthropicMessagesResponse> read_anthropic_messages(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || parsed->kind != json::Kind::Object) return std::nullopt;
  static constexpr std::string_view kFields[] = {"content", "stop_reason"};
  AnthropicMessagesResponse out;
  bool has_content = false;
  auto walked = json::for_each_field(*parsed, kFields, [&](std::size_t i, const json::Member& m) -> json::Result<void> {
    // Index 1 is "stop_reason" in kFields. Index 0, "content", falls through to the code below.
    if (i == 1) {
      auto reason = json::read_optional_string(m.value);
      if (!reason) return std::unexpected(reason.error());
      out.stop_reason = std::move(*reason);
      return {};
    }
    if (m.value.kind != json::Kind::Array) return std::unexpected(json::type_error(m.value, "a sequence"));
    has_content = true;
    for (const json::Node& item : m.value.items) {
      auto block = read_block(item);
      if (!block) return std::unexpected(block.error());
      out.content.push_back(std::move(*block));
    }
    return {};
  });
  // Any field error, or an answer with no "content" array, gives none. The caller reports that as
  // a decode failure.
  if (!walked || !has_content) return std::nullopt;
  return out;
}

std::optional<std::string> anthropic_answer_text(const AnthropicMessagesResponse& response) {
  std::string joined;
  for (const AnthropicContentBlock& b : response.content) {
    if (b.is_text) joined += b.text;
  }
  // An answer with only non-text blocks, or with text blocks that are all empty, yields none
  // rather than an empty string.
  if (joined.empty()) return std::nullopt;
  return joined;
}

LlmAnswer send_anthropic_messages(LlmClient& client, const settings::PostProcessProvider& provider,
                                  std::string_view api_key, std::string_view model, std::string_view prompt,
                                  const HttpCancel& cancel) {
  const std::string url = std::string(without_trailing_slashes(provider.base_url)) + "/messages";
  log::debug(kLlmLogTarget, "Sending Anthropic Messages request to: {}", loggable_url(url));
  auto setup = build_llm_client(client, provider, api_key);
  if (!setup) return std::unexpected(setup.error());

  nlohmann::ordered_json body;
  body["model"] = model;
  body["max_tokens"] = kMessagesMaxTokens;
  body["messages"] = serialize_chat_messages({{"user", std::string(prompt)}});
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = url;
  request.headers = setup->headers;
  request.body = request_text(body);
  request.max_body_bytes = kMaxAnswerBytes;
  auto response = setup->client->send(request, cancel);
  if (!response) return std::unexpected(describe_http_error("HTTP request failed", response.error()));
  log_llm_response("Anthropic Messages response", *response);

  // A refused request reports its status and body. When the body can't be read, the read error's
  // description takes the body's place.
  if (!response->success()) {
    auto error_body = response->text();
    std::string text = error_body ? *error_body : describe_http_error("Failed to read API error response", error_body.error());
    return std::unexpected(api_request_failed(response->status, text));
  }
  if (response->body_error) return std::unexpected(describe_http_error("Failed to parse API response", *response->body_error));
  auto answer = read_anthropic_messages(response->body);
  if (!answer) return std::unexpected(describe_http_error("Failed to parse API response", HttpError::decode()));
  // The comparison is false when stop_reason is absent, so an answer with no stop reason passes.
  if (answer->stop_reason == std::optional<std::string>("max_tokens")) {
    return std::unexpected(fmt::format("Response was truncated at the {} token limit", kMessagesMaxTokens));
  }
  return anthropic_answer_text(*answer);
}

std::string strip_think_block(std::string_view text) {
  static constexpr std::string_view kOpen = "<think>";
  static constexpr std::string_view kClose = "</think>";
  // Leading white space is trimmed only for the check. When no complete block leads, the untrimmed
  // input is returned. For example, "  <think>a</think>\n hi" gives "hi", while "<think>a" with no
  // closing tag comes back as given.
  std::string rest = text::trim_start(text);
  if (!rest.starts_with(kOpen)) return std::string(text);
  // The search starts after the opening tag, so the closing tag can't overlap it.
  auto close = rest.find(kClose, kOpen.size());
  if (close == std::string::npos) return std::string(text);
  return text::trim_start(std::string_view(rest).substr(close + kClose.size()));
}

std::string strip_invisible_chars(std::string_view text) {
  static constexpr std::string_view kInvisible[] = {"\u200B", "\u200C", "\u200D", "\uFEFF"};
  std::string out;
  out.reserve(text.size());
  // Each position is compared against the UTF-8 bytes of every mark. A match skips the whole mark;
  // otherwise one byte is copied, so multibyte text around the marks stays intact.
  for (std::size_t i = 0; i < text.size();) {
    bool skipped = false;
    for (std::string_view mark : kInvisible) {
      if (text.substr(i).starts_with(mark)) {
        i += mark.size();
        skipped = true;
        break;
      }
    }
    if (!skipped) out += text[i++];
  }
  return out;
}

}  // namespace korva::online
