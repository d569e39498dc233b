// What happens to a take after its stop: the transcription task that the stop
// spawns on the task pool, the guard whose release tells the coordinator that
// the take's processing is over, and the "stream-phase-event" that tells the
// live overlay what the task is doing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "shell/app.h"

namespace korva::audio {
class AudioRecordingManager;
}
namespace korva::history {
class HistoryManager;
}
namespace korva::transcription {
class TranscriptionManager;
}

namespace korva::dictation {

// Held for the whole processing of one stopped take. Its release unloads the
// model when the settings ask for an immediate unload, then sends
// ProcessingFinished to the coordinator, once, however the processing ended.
// The stop creates it and hands it to the task, so a task that never runs
// still releases it.
class ProcessingGuard {
 public:
  ProcessingGuard(shell::App app, std::shared_ptr<transcription::TranscriptionManager> transcription);
  ~ProcessingGuard();
  ProcessingGuard(const ProcessingGuard&) = delete;
  ProcessingGuard& operator=(const ProcessingGuard&) = delete;

 private:
  shell::App app_;
  std::shared_ptr<transcription::TranscriptionManager> transcription_;
};

// What the stop hands to the task.
struct TranscriptionTaskInput {
  shell::App app;
  std::shared_ptr<audio::AudioRecordingManager> recording;
  std::shared_ptr<transcription::TranscriptionManager> transcription;
  std::shared_ptr<history::HistoryManager> history;  // none when the history could not be opened
  std::string binding_id;
  SteadyTime stopped_at{};
  bool post_process = false;
  // The stop told the live overlay with "stream-phase-event" rather than
  // showing the "transcribing" state.
  bool live_overlay = false;
  // The recording manager's cancel count at the stop: a different count later
  // means the take was cancelled after it.
  std::uint64_t session = 0;
  std::shared_ptr<ProcessingGuard> guard;
};

// The task of one stopped take, on a task-pool thread. For now it stops the
// recording and drops its audio; transcribing and pasting the take come later.
void run_transcription_task(TranscriptionTaskInput input);

// "stream-phase-event" {"phase":"working","kind":"transcribing"}, or with
// "polishing" while the transcript is post-processed. A failed delivery is
// ignored.
void emit_stream_phase(const shell::App& app, bool post_processing);

}  // namespace korva::dictation
