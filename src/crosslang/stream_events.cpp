/*
 * Turns decoded SSE events into StreamEvents for the two provider formats, then folds them into a
 * StreamAccumulator. Both parsers map provider error objects through provider_error_kind and stop
 * reasons through stop_of. apply_stream_event gives the sink the visible_text of the growing
 * answer, and final_text cleans the whole answer at the end.
 */
#include "crosslang/stream_events.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "online/stt_error.h"

namespace korva::crosslang {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kOpenTag = "<message>";
constexpr std::string_view kCloseTag = "</message>";

// The string member `name` of an object, or none.
std::optional<std::string> text_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::expected<Json, TranslateError> parse_data(const SseEvent& event) {
  // Parsing runs without exceptions: bad JSON yields a discarded value instead of throwing.
  Json data = Json::parse(event.data, nullptr, false);
  if (data.is_discarded()) return std::unexpected(TranslateError::stream(std::string(kMalformedEvent)));
  return data;
}

// The lists are checked in the order normal, length, refusal, and a reason in none of them keeps
// its text as Other. Example: "content_filter" in a Chat Completions chunk becomes Refusal.
StreamStop stop_of(std::string reason, std::initializer_list<std::string_view> normal,
                   std::initializer_list<std::string_view> length, std::initializer_list<std::string_view> refusal) {
  for (auto r : normal)
    if (reason == r) return {StopKind::Normal, {}};
  for (auto r : length)
    if (reason == r) return {StopKind::Length, {}};
  for (auto r : refusal)
    if (reason == r) return {StopKind::Refusal, {}};
  return {StopKind::Other, std::move(reason)};
}

}  // namespace

TranslateError provider_error_kind(std::string_view type, std::string_view message) {
  using K = TranslateError::Kind;
  if (type == "timeout_error") return TranslateError(K::Timeout);
  if (type == "invalid_api_key" || type == "permission_error" || type == "authentication_error")
    return TranslateError(K::InvalidApiKey);
  if (type == "rate_limit_error" || type == "insufficient_quota" || type == "rate_limit_exceeded")
    return TranslateError(K::RateLimited);
  if (type == "overloaded_error" || type == "server_overloaded") return TranslateError(K::Overloaded);
  return TranslateError::api_error(online::truncate_with_ellipsis(message));
}

std::expected<StreamEvent, TranslateError> parse_anthropic_event(const SseEvent& event) {
  auto data = parse_data(event);
  if (!data) return std::unexpected(data.error());
  std::optional<std::string> type = text_member(*data, "type");
  // Example: data without "type" on an event named "message_stop" still marks the end.
  if (!type) type = event.event;
  StreamEvent out;
  // With neither a type member nor an event name, the event is returned empty and changes nothing.
  if (!type) return out;
  if (*type == "error") {
    const Json* error = member(*data, "error");
    // A missing or non-object error member gives an empty type and message, which
    // provider_error_kind turns into an api_error.
    std::string error_type = error ? text_member(*error, "type").value_or("") : "";
    std::string message = error ? text_member(*error, "message").value_or("") : "";
    return std::unexpected(provider_error_kind(error_type, message));
  }
  if (*type == "message_stop") {
    out.done = true;
  } else if (*type == "message_delta") {
    const Json* delta = member(*data, "delta");
    // A message_delta without a string stop_reason, a null one included, leaves stop unset.
    if (auto reason = delta ? text_member(*delta, "stop_reason") : std::nullopt) {
      out.stop = stop_of(std::move(*reason), {"end_turn", "stop_sequence"},
                         {"max_tokens", "model_context_window_exceeded"}, {"refusal"});
    }
  } else if (*type == "content_block_delta") {
    const Json* delta = member(*data, "delta");
    if (delta && text_member(*delta, "type") == "text_delta") out.delta = text_member(*delta, "text");
  }
  return out;
}

std::expected<StreamEvent, TranslateError> parse_openai_chunk(const SseEvent& event) {
  StreamEvent out;
  // This is checked before JSON parsing, since "[DONE]" is not JSON and would otherwise be a
  // stream error.
  if (text::trim(event.data) == "[DONE]") {
    out.done = true;
    return out;
  }
  auto data = parse_data(event);
  if (!data) return std::unexpected(data.error());
  if (const Json* error = member(*data, "error"); error && !error->is_null()) {
    // The type falls back to the code member, and the message falls back to the error itself when
    // it is a bare string. Example: {"error":"busy"} gives an empty type and the message "busy",
    // so an api_error.
    std::string type = text_member(*error, "type").value_or(text_member(*error, "code").value_or(""));
    std::string message = text_member(*error, "message").value_or(error->is_string() ? error->get<std::string>() : "");
    return std::unexpected(provider_error_kind(type, message));
  }
  const Json* choices = member(*data, "choices");
  // Chunks with no choices add nothing but are not errors.
  if (!choices || !choices->is_array() || choices->empty()) return out;
  const Json& first = choices->front();
  if (const Json* delta = member(first, "delta")) {
    if (auto content = text_member(*delta, "content"); content && !content->empty()) out.delta = std::move(content);
  }
  if (auto reason = text_member(first, "finish_reason")) {
    out.stop = stop_of(std::move(*reason), {"stop", "eos", "end_turn"}, {"length", "max_tokens"},
                       {"refusal", "content_filter"});
  }
  return out;
}

std::string visible_text(std::string_view text) {
  std::string shown = text::trim_start(text);
  // Only a complete first tag is removed. While the tag is still arriving, as in the text "<mess",
  // it is shown as it is.
  if (std::string_view(shown).starts_with(kOpenTag)) shown = text::trim_start(std::string_view(shown).substr(kOpenTag.size()));
  return shown;
}

bool apply_stream_event(StreamAccumulator& answer, const StreamEvent& event, const TextSink& sink) {
  bool called = false;
  if (event.delta) {
    answer.text += *event.delta;
    std::string shown = visible_text(answer.text);
    // The sink fires only on a change, so deltas that only grow the hidden prefix, such as white
    // space before the tag, do not call it.
    if (shown != answer.visible) {
      answer.visible = std::move(shown);
      // called is set even without a sink, so the return value reports a change of the visible
      // text.
      if (sink) sink(answer.visible);
      called = true;
    }
  }
  if (event.stop) answer.stop = event.stop;
  if (event.done) answer.done = true;
  return called;
}

std::string final_text(std::string_view text) {
  std::string out = text::trim(text);
  std::string_view v = out;
  // The tags are stripped only after trimming, so "  <message> Hi </message>\n" gives "Hi".
  if (v.starts_with(kOpenTag)) v.remove_prefix(kOpenTag.size());
  if (v.ends_with(kCloseTag)) v.remove_suffix(kCloseTag.size());
  return text::trim(v);
}

}  // namespace korva::crosslang
