#include "crosslang/outgoing.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "crosslang/detection.h"
#include "crosslang/translate_prompts.h"
#include "popup/language.h"

namespace korva::crosslang {

namespace {

// Whether a check makes sense for this translation of this request.
bool wants_back_translation(const TranslateRequest& request, const Translation& translation,
                            std::string_view user_language) {
  if (!request.outgoing) return false;
  if (text::is_blank(user_language)) return false;
  if (popup::same_language(translation.target_lang, user_language)) return false;
  // A model that returned the draft unchanged has nothing to check.
  return text::trim(translation.text) != text::trim(request.text);
}

}  // namespace

std::expected<std::string, TranslateError> back_translate(TranslationClient& client,
                                                          const TranslationProvider& provider, std::string_view text,
                                                          std::string_view written_language,
                                                          std::string_view user_language, const TextSink& sink,
                                                          const online::HttpCancel& cancel) {
  bool has_letters = count_letters(prepare_for_detection(text)) > 0;
  if (!has_letters || popup::same_language(written_language, user_language)) {
    if (sink && !cancel.is_cancelled()) sink(std::string(text));
    return std::string(text);
  }
  const std::string system_prompt = build_check_prompt(written_language, user_language);
  auto answer = read_translation_stream(client, provider, system_prompt, wrap_message(text), sink, cancel);
  if (!answer) return std::unexpected(answer.error());
  if (log::enabled(log::Level::Info)) {
    log::info(kTranslateBackTarget,
              "korva: back-translated {} -> {} chars ({} -> {}) via {} ({}), first token {} ms, total {} ms",
              text::char_count(text), text::char_count(answer->text), written_language, user_language,
              provider.provider.id, provider.model, answer->first_token ? answer->first_token->count() : -1,
              answer->total.count());
  }
  return std::move(answer->text);
}

JobOutcome translate_outgoing(TranslationClient& client, PopupJobSlot& jobs, const TranslateRequest& request,
                              const TranslationProvider& provider, std::string_view user_language,
                              const std::shared_ptr<PopupJob>& job, bool& shown, const OutgoingHooks& hooks) {
  // The forward translation.
  std::optional<std::expected<Translation, TranslateError>> forward;
  JobRunEnd end = run_under_job(*job, client.clock(), hooks.sink, [&](const JobLink& link) {
    forward = translate_message(client, request, provider, link.sink(), link.cancel());
  });
  if (end == JobRunEnd::Cancelled) return JobCancelled{};
  if (!*forward) return std::move(forward->error());
  Translation translation = std::move(**forward);

  // The hand-over: the caller places the text and says whether to check it.
  if (!hooks.on_translated || !hooks.on_translated(translation)) return translation;
  // From here on a newer popup job, or another write, cancels the check.
  jobs.set_current_job(job, PopupJobKind::Check);
  if (!wants_back_translation(request, translation, user_language)) return translation;

  // Each text of the check, on this thread: to the popup while it shows or
  // before it first showed; once it has shown and been closed, the user has
  // dismissed the check, which then stops.
  const TextSink check = [&](const std::string& text) {
    if (hooks.popup_visible && hooks.popup_visible()) {
      shown = true;
      if (hooks.check_sink) hooks.check_sink(text);
    } else if (shown) {
      job->cancel();
    } else if (hooks.check_sink) {
      hooks.check_sink(text);
    }
  };
  std::optional<std::expected<std::string, TranslateError>> back;
  end = run_under_job(*job, client.clock(), check, [&](const JobLink& link) {
    back = back_translate(client, provider, translation.text, translation.target_lang, user_language, link.sink(),
                          link.cancel());
  });
  if (end == JobRunEnd::Cancelled) return JobCancelled{};
  if (*back) {
    translation.back_text = std::move(**back);
  } else {
    log::warn(kTranslateBackTarget, "korva: back-translation failed: {}", back->error().code());
  }
  return translation;
}

}  // namespace korva::crosslang
