/*
 * Runs one translation from request to final text. translate_message first resolves the source
 * language, and when unchanged_translation finds that no model is needed, it hands the text
 * straight back. Otherwise it builds the prompts and calls read_translation_stream. That function
 * sends the request through stream_completion and passes each body piece through the SSE decoder
 * and the provider's event parser into a StreamAccumulator, forwarding visible text to the sink
 * until the caller cancels. After the transfer it flushes any last buffered event, then turns the
 * stop reason, end marker and text into a result or a TranslateError.
 */
#include "crosslang/translate.h"

#include <utility>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "crosslang/detection.h"
#include "crosslang/sse.h"
#include "crosslang/translate_prompts.h"
#include "popup/language.h"

namespace korva::crosslang {

std::expected<StreamResult, TranslateError> read_translation_stream(TranslationClient& client,
                                                                     const TranslationProvider& provider,
                                                                     std::string_view system_prompt,
                                                                     std::string_view user_message,
                                                                     const TextSink& sink,
                                                                     const online::HttpCancel& cancel) {
  Clock& clock = client.clock();
  const SteadyTime start = clock.now();
  // Gives the milliseconds since just before the request; a clock that steps backwards gives 0
  // rather than a negative duration.
  auto elapsed = [&] {
    auto d = clock.now() - start;
    return d.count() < 0 ? Millis(0) : std::chrono::duration_cast<Millis>(d);
  };
  // Messages-format providers send Anthropic events; every other format is read as Chat
  // Completions chunks.
  const auto parse = provider.provider.api_format == settings::PostProcessApiFormat::Anthropic
                         ? &parse_anthropic_event
                         : &parse_openai_chunk;
  // Once the caller has cancelled, nothing more reaches its sink.
  const TextSink shown = [&](const std::string& text) {
    if (sink && !cancel.is_cancelled()) sink(text);
  };

  SseDecoder decoder;
  StreamAccumulator answer;
  std::optional<Millis> first_token;
  std::optional<TranslateError> failure;

  // One event; false ends the reading. While streaming, the first change of
  // the visible text is the first token and the end marker stops the reading.
  auto handle = [&](SseEvent event, bool streaming) {
    auto parsed = parse(event);
    if (!parsed) {
      // An error event may quote the key back; its text must not.
      event.data = hide_api_key(std::move(event.data), provider.api_key);
      // Parsing again after redaction lets the error text be built from data without the key, and
      // the redacted parse's error is kept when that parse fails too.
      auto hidden = parse(event);
      failure = hidden ? parsed.error() : hidden.error();
      return false;
    }
    // The bound is checked before the delta is appended: with the text at kSseLimit - 3 bytes, a
    // 4-byte delta fails the whole answer instead of being cut.
    if (parsed->delta && answer.text.size() + parsed->delta->size() > kSseLimit) {
      failure = TranslateError::stream(std::string(kOversizedStream));
      return false;
    }
    bool called = apply_stream_event(answer, *parsed, shown);
    // Only the first sink call made while streaming is timed, so text that first appears during
    // the final flush leaves first_token empty.
    if (streaming && called && !first_token) first_token = elapsed();
    // During the flush the end marker no longer stops the loop, so the remaining buffered events
    // are still applied.
    return !(streaming && answer.done);
  };

  auto body = [&](std::string_view piece) {
    // Returning false stops the transfer, so a cancel also drops the rest of the answer.
    if (cancel.is_cancelled()) return false;
    for (SseEvent& event : split_sse_lines(decoder, piece)) {
      if (!handle(std::move(event), true)) return false;
    }
    // The decoder's overflow flag is checked only after the complete events of this piece have
    // been handled.
    if (decoder.overflowed) {
      failure = TranslateError::stream(std::string(kOversizedStream));
      return false;
    }
    return true;
  };

  auto response = stream_completion(client, provider, system_prompt, user_message, body, cancel);
  if (!response) return std::unexpected(response.error());
  // This check comes before body_error, so an event or size failure is reported in place of a body
  // error.
  if (failure) return std::unexpected(*failure);
  // Without an end marker, either the transfer broke, which gives its mapped transport error, or
  // it ended with a last event still held by the decoder, which the flush below hands over.
  if (!answer.done) {
    if (response->body_error) return std::unexpected(map_transport_error(*response->body_error));
    for (SseEvent& event : flush_sse(decoder)) {
      if (!handle(std::move(event), false)) break;
    }
    if (failure) return std::unexpected(*failure);
  }

  // A stop reason decides before the end marker: Length and Refusal fail even when there is text,
  // Other is only logged, and Normal goes on to the text checks. With neither a stop reason nor an
  // end marker, the answer was cut off.
  if (answer.stop) {
    switch (answer.stop->kind) {
      case StopKind::Length: return std::unexpected(TranslateError(TranslateError::Kind::Truncated));
      case StopKind::Refusal: return std::unexpected(TranslateError(TranslateError::Kind::Refused));
      case StopKind::Other: log::debug(kTranslateTarget, "korva: stream stopped with {}", answer.stop->reason); break;
      case StopKind::Normal: break;
    }
  } else if (!answer.done) {
    return std::unexpected(TranslateError(TranslateError::Kind::Interrupted));
  }
  std::string text = final_text(answer.text);
  if (text.empty()) return std::unexpected(TranslateError(TranslateError::Kind::Empty));
  // The sink last saw answer.visible, and final_text may differ from it; sending the final text
  // once more only when they differ keeps what the user sees equal to the returned text.
  if (text != answer.visible) shown(text);
  // The total is measured after the final text is ready, so it includes the flush and the final
  // sink call.
  return StreamResult{std::move(text), first_token, elapsed()};
}

std::optional<std::string> resolve_source_language(const TranslationClient& client, const TranslateRequest& request) {
  if (request.source_lang) {
    // A blank given language such as "  " trims to empty and falls through to detection; a
    // non-blank one is returned trimmed.
    std::string given = text::trim(*request.source_lang);
    if (!given.empty()) return given;
  }
  return client.detect_source_language(request.text, request.target_lang);
}

std::optional<Translation> unchanged_translation(const TranslateRequest& request,
                                                 const std::optional<std::string>& source) {
  bool has_letters = count_letters(prepare_for_detection(request.text)) > 0;
  // There are two ways to skip the model: no letters at all ("2 + 2 = 4" has none once digits and
  // symbols are masked), or a known source that popup::same_language matches to the target. An
  // unknown source with letters always needs a request.
  if (has_letters && (!source || !popup::same_language(*source, request.target_lang))) return std::nullopt;
  return Translation{request.text, request.target_lang, source, std::nullopt};
}

std::expected<Translation, TranslateError> translate_message(TranslationClient& client,
                                                             const TranslateRequest& request,
                                                             const TranslationProvider& provider,
                                                             const TextSink& sink,
                                                             const online::HttpCancel& cancel) {
  std::optional<std::string> source = resolve_source_language(client, request);
  if (auto unchanged = unchanged_translation(request, source)) {
    // The sink gets the whole text once, under the same cancel rule as a streamed answer.
    if (sink && !cancel.is_cancelled()) sink(request.text);
    return *unchanged;
  }
  const std::string system_prompt = build_prompt(request.outgoing, request.target_lang, source, request.register_text);
  auto answer =
      read_translation_stream(client, provider, system_prompt, wrap_message(request.text), sink, cancel);
  if (!answer) return std::unexpected(answer.error());
  // The guard means the character counts are computed only when the info level is on; -1 stands
  // for an answer that never produced a first token.
  if (log::enabled(log::Level::Info)) {
    log::info(kTranslateTarget, "korva: translated {} -> {} chars via {} ({}), first token {} ms, total {} ms",
              text::char_count(request.text), text::char_count(answer->text), provider.provider.id, provider.model,
              answer->first_token ? answer->first_token->count() : -1, answer->total.count());
  }
  // back_text stays empty here; only the back-translation fills it.
  return Translation{std::move(answer->text), request.target_lang, std::move(source), std::nullopt};
}

}  // namespace korva::crosslang
