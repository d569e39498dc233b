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

// What to translate.
struct TranslateRequest {
  std::string text;                          // as captured, not trimmed
  std::string target_lang;                   // the language to translate into
  std::optional<std::string> source_lang;    // the text's language, when the caller knows it
  std::optional<std::string> register_text;  // the conversation's register description
  bool outgoing = false;                     // the user's own draft (write), else a received message (read)
};

struct Translation {
  std::string text;  // the translation, or the request's text when none was needed
  std::string target_lang;
  std::optional<std::string> source_lang;  // the request's (trimmed) or the detected one
  std::optional<std::string> back_text;    // filled in by the back-translation, never here
  friend bool operator==(const Translation&, const Translation&) = default;
};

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

// The request's source language when it is not blank (trimmed), else the
// detected source language of its text for its target, which may be none (a
// detection naming the target's language by a close call is none).
std::optional<std::string> resolve_source_language(const TranslationClient& client, const TranslateRequest& request);

// The translation when none is needed: the text has no letter once code,
// links, mentions, digits and symbols are masked, or its known source is the
// target's language. None when a request is needed.
std::optional<Translation> unchanged_translation(const TranslateRequest& request,
                                                 const std::optional<std::string>& source);

// Translates a chat message in either direction. A text that needs no model
// is handed to the sink once, whole, and returned as it is, with no request;
// otherwise the prompts go out as one streamed request whose answer grows in
// the sink (see read_translation_stream), and its errors are the result.
std::expected<Translation, TranslateError> translate_message(TranslationClient& client,
                                                             const TranslateRequest& request,
                                                             const TranslationProvider& provider,
                                                             const TextSink& sink,
                                                             const online::HttpCancel& cancel = {});

// The text of an answer whose events, or whose text, went over the bounds.
inline constexpr std::string_view kOversizedStream = "the response stream went over 16 MiB without an end";

}  // namespace korva::crosslang
