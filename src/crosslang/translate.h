// The streamed translation run that every translation goes through (reading a
// message, writing a draft, the back-translation and the test command): the
// answer's events are read as they arrive, the growing visible text goes to
// the caller's sink each time it changes, and the end of the stream decides
// whether the answer is complete, cut, refused, empty or broken off.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crosslang/stream_events.h"
#include "crosslang/translate_client.h"
#include "crosslang/translate_error.h"
#include "crosslang/translation_provider.h"
#include "online/http.h"

namespace korva::crosslang {

// A complete answer.
struct StreamResult {
  std::string text;  // the final text
  // From just before the request was sent until the sink first got visible
  // text while the answer streamed; none when it never did.
  std::optional<std::chrono::milliseconds> first_token;
  std::chrono::milliseconds total{0};  // until the final text was ready
};

// Sends the request and reads its answer: each change of the visible text
// reaches `sink` at once (whole, never a piece), and once more at the end when
// the final text differs. After `cancel` fires the sink is not called again and
// the request is dropped. An event over the stream bounds, a malformed event
// or a provider error event ends the reading with its error; so do an output
// limit (truncated), a refusal (refused), an answer without any stop reason
// or end marker (interrupted) and one without text (empty).
std::expected<StreamResult, TranslateError> read_translation_stream(TranslationClient& client,
                                                                     const TranslationProvider& provider,
                                                                     std::string_view system_prompt,
                                                                     std::string_view user_message,
                                                                     const TextSink& sink,
                                                                     const online::HttpCancel& cancel = {});

// The text of an answer whose events, or whose text, went over the bounds.
inline constexpr std::string_view kOversizedStream = "the response stream went over 16 MiB without an end";

}  // namespace korva::crosslang
