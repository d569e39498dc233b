// The write action's translation: the user's draft goes into the
// conversation's language, the caller places it, and then, when the caller
// wants the check, the result is translated back into the user's language and
// streamed into the popup, so the user sees what is about to be sent.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "crosslang/job_run.h"
#include "crosslang/popup_job.h"
#include "crosslang/translate.h"

namespace korva::crosslang {

inline constexpr std::string_view kTranslateBackTarget = "korva_app_lib::korva::translate::back";

// What the write action is told during its translation; all run on the
// thread that waits for it, one after the other.
struct OutgoingHooks {
  TextSink sink;  // the forward translation as it grows
  // The forward translation, once, before any check: true when the caller
  // has placed it and wants the check (it shows the check popup then).
  std::function<bool(const Translation&)> on_translated;
  TextSink check_sink;                  // the back-translation as it grows
  std::function<bool()> popup_visible;  // whether the popup window shows now
};

// Translates the draft of `request` (write direction) under `job`. After the
// caller has placed it and asked for the check, `job` becomes the current
// check job of `jobs`, and the translation comes back with `back_text` when
// the back-translation ran and succeeded. The check is skipped when the user
// language is blank, is the written language, or the model returned the
// draft unchanged (white space aside); a failed check is logged ("korva:
// back-translation failed: <code>") and never fails the whole.
//
// Each check text goes to `check_sink` while the popup shows (`shown` is then
// set) and before it first showed; once the popup has shown the check and is
// closed, the next text cancels the job instead, and the result is
// cancelled. A job cancelled from elsewhere during the check (a newer popup
// job, another write) ends it as cancelled too.
JobOutcome translate_outgoing(TranslationClient& client, PopupJobSlot& jobs, const TranslateRequest& request,
                              const TranslationProvider& provider, std::string_view user_language,
                              const std::shared_ptr<PopupJob>& job, bool& shown, const OutgoingHooks& hooks);

// Translates `text`, written in `written_language`, back into
// `user_language` with the check prompt; the growing text goes to `sink`. A
// text without letters, or one already in the user's language, is handed to
// the sink once and returned as it is, with no request.
std::expected<std::string, TranslateError> back_translate(TranslationClient& client,
                                                          const TranslationProvider& provider, std::string_view text,
                                                          std::string_view written_language,
                                                          std::string_view user_language, const TextSink& sink,
                                                          const online::HttpCancel& cancel = {});

}  // namespace korva::crosslang
