// The stop of a dictation take from the person's side: the cancel binding is
// withdrawn, the overlay turns to "transcribing", the output gets its sound
// back, the stop sound plays, and the take goes to its transcription task.
// Stopping the recorder is the task's first act, not this. Runs on the
// coordinator thread and returns quickly.
#include "audio/audio_commands.h"
#include "audio/recording_manager.h"
#include "base/log.h"
#include "capture/duration_text.h"
#include "dictation/actions.h"
#include "dictation/dictation_state.h"
#include "dictation/stopped_takes.h"
#include "dictation/transcription_task.h"
#include "feedback/overlay.h"
#include "feedback/texts.h"
#include "feedback/tray.h"
#include "history/manager.h"
#include "settings/app_state.h"
#include "shortcut/registration.h"
#include "transcription/manager.h"

namespace korva::dictation {

void TranscribeAction::stop(const shell::App& app, const std::string& binding_id, const std::string&) const {
  auto audio_context = app.try_state<audio::AudioContext>();
  std::shared_ptr<audio::AudioRecordingManager> recording = audio_context ? audio_context->manager : nullptr;
  // A readiness wait still waiting for this take's first samples gives up.
  if (recording) recording->advance_take_generation();
  shortcut::want_cancel_shortcut(app, false);

  Clock& clock = app.clock();
  const SteadyTime stopped_at = clock.now();
  log::debug(kActionsTarget, "TranscribeAction::stop called for binding: {}", binding_id);
  auto transcription = app.try_state<transcription::TranscriptionManager>();
  auto history = app.try_state<history::HistoryManager>();
  feedback::set_tray_activity(app, feedback::TrayActivity::Transcribing);

  const settings::AppSettings settings = settings::get_settings(app);
  auto live = app.try_state<LiveStream>();
  bool live_overlay = false;
  if (settings.overlay_style == settings::OverlayStyle::Live && live && live->streaming()) {
    emit_stream_phase(app, false);
    live_overlay = true;
  } else {
    feedback::show_overlay_state(app, feedback::texts::kTranscribing);
  }

  if (recording) recording->restore_output_mute();
  if (audio_context && audio_context->play_stop_sound) audio_context->play_stop_sound();

  // The guard goes with the task; a task the pool refuses releases it here,
  // so the coordinator still hears that this take's processing is over.
  TranscriptionTaskInput input;
  input.app = app;
  input.recording = recording;
  input.transcription = transcription;
  input.history = history;
  input.binding_id = binding_id;
  input.stopped_at = stopped_at;
  input.post_process = post_process_;
  input.live_overlay = live_overlay;
  input.session = recording ? recording->cancel_generation() : 0;
  input.guard = std::make_shared<ProcessingGuard>(app, transcription);
  // The end of the run waits for a dictation take's entry, so its task runs
  // even when the end of the run has begun before it was queued or started
  // (the person let go of the keys just before quitting). A speak take keeps
  // no entry and has nothing to do once the run ends.
  shell::AtShutdown at_shutdown = shell::AtShutdown::Drop;
  if (binding_id != kSpeakBinding) {
    input.entry = stopped_takes(app)->add(history_entry_saver(history, app_clock(app)));
    at_shutdown = shell::AtShutdown::Finish;
  }
  if (!app.tasks().spawn([input = std::move(input)]() mutable { run_transcription_task(std::move(input)); },
                         at_shutdown))
    log::warn(kActionsTarget, "The transcription task for '{}' could not start; the take is dropped", binding_id);

  log::debug(kActionsTarget, "TranscribeAction::stop completed in {}",
             capture::compact_duration(clock.now() - stopped_at));
}

}  // namespace korva::dictation
