#include "dictation/paste_step.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/thread.h"
#include "capture/duration_text.h"
#include "dictation/actions.h"
#include "dictation/dictation_state.h"
#include "dictation/paste.h"
#include "feedback/notices.h"
#include "feedback/overlay.h"
#include "feedback/tray.h"
#include "ipc/events.h"
#include "shell/task_pool.h"

namespace korva::dictation {

std::string_view outcome_name(TranscriptionOutcome outcome) {
  switch (outcome) {
    case TranscriptionOutcome::Typed: return "typed";
    case TranscriptionOutcome::Empty: return "empty";
    case TranscriptionOutcome::Silent: return "silent";
    case TranscriptionOutcome::Failed: return "failed";
  }
  return "failed";
}

shell::Payload transcription_complete_payload(TranscriptionOutcome outcome, std::uint64_t sample_count,
                                              SteadyTime wait_start, SteadyTime now) {
  double wait_seconds = 0.0;
  if (now > wait_start) {
    const auto elapsed = now - wait_start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    wait_seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  }
  shell::Payload payload = shell::Payload::object();
  payload["outcome"] = outcome_name(outcome);
  payload["audio_seconds"] = static_cast<double>(sample_count) / 16000.0;
  payload["wait_seconds"] = wait_seconds;
  return payload;
}

void emit_transcription_complete(const shell::App& app, TranscriptionOutcome outcome, std::uint64_t sample_count,
                                 SteadyTime wait_start) {
  shell::Payload payload = transcription_complete_payload(outcome, sample_count, wait_start, app.clock().now());
  if (auto sent = ipc::emit_typed(app, ipc::TypedEventKind::TranscriptionCompleteEvent, payload); !sent)
    log::warn(kActionsTarget, "Failed to emit transcription complete: {}", sent.error().display());
}

void paste_step(PasteStepInput input) {
  const shell::App& app = input.app;
  if (app.main_loop().has_ended()) {
    // The person quit: nothing is typed into whatever has the focus now.
    log::info(kActionsTarget, "The run is ending: the transcription is not pasted");
    return;
  }
  if (input.cancel_count && input.cancel_count() != input.cancel_count_at_stop) {
    log::debug(kActionsTarget, "Transcription operation cancelled before paste");
    feedback::hide_overlay(app);
    feedback::set_tray_activity(app, feedback::TrayActivity::Idle);
    return;
  }

  auto pasted = paste_text(input.text, app);

  // Only the newest take's step touches the overlay and the tray; an older
  // one's notice is stored without disturbing what the overlay shows now.
  const bool current = dictation_state(app)->generation() == input.generation;
  auto tell = [&](feedback::NoticeCode code, std::optional<std::string> detail = std::nullopt) {
    feedback::Notice notice = feedback::make_notice(code, feedback::NoticeSource::Dictation, std::move(detail));
    if (current) feedback::raise_notice(app, std::move(notice));
    else feedback::store_notice(app, std::move(notice));
  };

  TranscriptionOutcome outcome = TranscriptionOutcome::Typed;
  if (!pasted) {
    log::error(kActionsTarget, "Failed to paste transcription: {}", pasted.error());
    tell(feedback::NoticeCode::PasteFailed);
    outcome = TranscriptionOutcome::Failed;
  } else if (pasted->blocked_by_elevation) {
    tell(feedback::NoticeCode::PasteBlockedElevated);
    outcome = TranscriptionOutcome::Failed;
  } else {
    log::debug(kActionsTarget, "Text pasted successfully in {}",
               capture::compact_duration(app.clock().now() - input.paste_start));
    if (current) feedback::clear_answered_dictation_notice(app);
    if (input.post_process != PostProcessFallBack::None) {
      // The warning takes the overlay over. Without a prompt nothing was
      // tried: the detail lets the pages say so rather than "didn't finish".
      std::optional<std::string> detail;
      if (input.post_process == PostProcessFallBack::NoPromptSelected) detail = std::string(kNoPromptSelectedDetail);
      tell(feedback::NoticeCode::PostProcessFailed, std::move(detail));
    } else if (current) {
      feedback::hide_overlay(app);
    }
  }
  if (current) feedback::set_tray_activity(app, feedback::TrayActivity::Idle);
  emit_transcription_complete(app, outcome, input.sample_count, input.wait_start);
}

namespace {

// Names the calling pool thread "paste" while the step runs, so its log lines
// read as the paste's, and gives the pool its own name back afterwards.
class PasteThreadName {
 public:
  PasteThreadName() : pool_name_(current_thread_name()) { set_current_thread_name("paste"); }
  ~PasteThreadName() { set_current_thread_name(std::move(pool_name_)); }
  PasteThreadName(const PasteThreadName&) = delete;
  PasteThreadName& operator=(const PasteThreadName&) = delete;

 private:
  std::string pool_name_;
};

}  // namespace

std::expected<void, std::string> spawn_paste_step(PasteStepInput input) {
  // The step runs as a task of the app's pool rather than on a detached
  // thread: shutting down waits for the pool, so a paste still under way when
  // the app exits ends before the app's state and the program's statics go.
  shell::TaskPool& pool = input.app.tasks();
  try {
    bool queued = pool.spawn([input = std::make_shared<PasteStepInput>(std::move(input))] {
      PasteThreadName name;
      paste_step(std::move(*input));
    });
    if (!queued) return std::unexpected(std::string("the application is shutting down"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace korva::dictation
