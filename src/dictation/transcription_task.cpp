#include "dictation/transcription_task.h"

#include <nlohmann/json.hpp>

#include "audio/recording_manager.h"
#include "base/log.h"
#include "dictation/actions.h"
#include "dictation/coordinator.h"
#include "ipc/events.h"
#include "transcription/manager.h"

namespace korva::dictation {

ProcessingGuard::ProcessingGuard(shell::App app, std::shared_ptr<transcription::TranscriptionManager> transcription)
    : app_(std::move(app)), transcription_(std::move(transcription)) {}

ProcessingGuard::~ProcessingGuard() {
  try {
    if (transcription_) transcription_->maybe_unload_immediately("transcription session");
  } catch (const std::exception& e) {
    log::error(kActionsTarget, "Unloading after the transcription session failed: {}", e.what());
  } catch (...) {
  }
  try {
    // The coordinator waits for this message before it starts another take.
    if (auto coordinator = app_.try_state<TranscriptionCoordinator>()) coordinator->send_processing_finished();
  } catch (...) {
  }
}

void run_transcription_task(TranscriptionTaskInput input) {
  log::debug(kActionsTarget, "Starting async transcription task for binding: {}", input.binding_id);
  if (input.recording) {
    auto samples = input.recording->finish_take(input.binding_id, input.session);
    log::debug(kActionsTarget, "Take of '{}' stopped; its {} samples are not transcribed yet", input.binding_id,
               samples ? samples->size() : 0);
  }
  input.guard.reset();
}

void emit_stream_phase(const shell::App& app, bool post_processing) {
  shell::Payload payload = shell::Payload::object();
  payload["phase"] = "working";
  payload["kind"] = post_processing ? "polishing" : "transcribing";
  (void)ipc::emit_typed(app, ipc::TypedEventKind::StreamPhaseEvent, payload);
}

}  // namespace korva::dictation
