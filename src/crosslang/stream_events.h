// What the events of a streamed answer mean, in the two wire formats (Messages
// and Chat Completions), and the answer they build: the growing text the user
// sees while it arrives and the clean text once it is complete.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crosslang/sse.h"
#include "crosslang/translate_error.h"

namespace korva::crosslang {

// Why the provider stopped.
enum class StopKind {
  Normal,   // the answer is complete
  Length,   // an output limit cut it
  Refusal,  // the model or a content filter declined
  Other,    // a reason of the provider's own, kept in `reason`
};

struct StreamStop {
  StopKind kind = StopKind::Normal;
  std::string reason;  // Other only
  friend bool operator==(const StreamStop&, const StreamStop&) = default;
};

// What one event adds to the answer.
struct StreamEvent {
  std::optional<std::string> delta;
  std::optional<StreamStop> stop;
  bool done = false;  // the provider's end marker
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// The error a provider names inside a stream or in an error answer, by its
// type: time-out, key, rate and overload types have kinds of their own
// (compared exactly); any other type, the empty one too, is api_error with the
// message shortened to 300 characters and no status.
TranslateError provider_error_kind(std::string_view type, std::string_view message);

// A Messages event: "content_block_delta" text, "message_delta" stop reasons,
// "message_stop", "error"; the event's type comes from its data, else from its
// name. Data that is not JSON is a stream error.
std::expected<StreamEvent, TranslateError> parse_anthropic_event(const SseEvent& event);
// A Chat Completions chunk: "[DONE]", an "error" member, the first choice's
// delta content and finish reason. Data that is not JSON is a stream error.
std::expected<StreamEvent, TranslateError> parse_openai_chunk(const SseEvent& event);

using TextSink = std::function<void(const std::string& visible)>;

// The answer being read.
struct StreamAccumulator {
  std::string text;                // every delta, in arrival order
  std::string visible;             // what the sink was last given
  std::optional<StreamStop> stop;  // the latest stop received
  bool done = false;               // once set, stays set
};

// The text as shown while it streams: leading white space and one opening
// "<message>" tag (with the white space after it) removed; a closing tag stays.
std::string visible_text(std::string_view text);

// Takes one event: a delta is appended and, when the visible text changed,
// the sink gets the whole of it; a stop replaces the one held; done
// accumulates. Returns whether the sink was called.
bool apply_stream_event(StreamAccumulator& answer, const StreamEvent& event, const TextSink& sink);

// The finished answer: trimmed, without a leading "<message>" and a trailing
// "</message>", trimmed again.
std::string final_text(std::string_view text);

}  // namespace korva::crosslang
