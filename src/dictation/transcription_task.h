// What happens to a take after its stop: the transcription task that the stop
// spawns on the task pool, the guard whose release tells the coordinator that
// the take's processing is over, and the "stream-phase-event" that tells the
// live overlay what the task is doing.
//
// The task stops the recording, writes it as a WAV file beside the history
// while the take is transcribed, post-processes the transcript when the
// binding asks for it, stores the history entry, runs the transcription hook
// and hands the text to the paste thread. A speak take goes to the speak
// transcription instead. A take cancelled at any step ends quietly; every
// other ending puts the overlay and the tray back and reports its outcome
// with "transcription-complete-event" (the paste step reports its own).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "dictation/dictation_record.h"
#include "dictation/paste_step.h"
#include "dictation/post_process.h"
#include "dictation/speak_take.h"
#include "dictation/stopped_takes.h"
#include "feedback/notice.h"
#include "shell/app.h"
#include "transcription/manager.h"

namespace korva::audio {
class AudioRecordingManager;
}
namespace korva::history {
class HistoryManager;
}

namespace korva::dictation {

class LiveStream;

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
  // The take's claim on its History entry, which the end of the run keeps
  // when the take cannot finish; none: the entry is saved directly.
  std::shared_ptr<StoppedTake> entry;
};

// The take as the task sees it.
struct TaskTake {
  std::string binding_id;
  SteadyTime stopped_at{};
  std::uint64_t session = 0;
  bool post_process = false;
  bool live_overlay = false;
};

// The local transcription of a take.
using LocalTranscript = transcription::TranscriptionResult;

// Everything the task acts on. `run_transcription_task` fills them from the
// application; tests give fakes.
struct TaskPorts {
  std::shared_ptr<Clock> clock;

  // --- the recording ---
  // Stops the take of the binding (with the extra recording buffer) and
  // returns its samples, zero-filled to 1.25 s when under a second; none when
  // the binding was not recording or the stop was cancelled.
  std::function<std::optional<std::vector<float>>()> stop_take;
  // Whether the stopped take was digital silence.
  std::function<bool()> digital_silence;
  // The recording manager's cancel count now.
  std::function<std::uint64_t()> cancel_count;
  std::function<void()> close_stream_feed;

  // --- the dictation ---
  // Runs `work` on the pool's blocking side, also once the end of the run has
  // begun; false when it was refused.
  std::function<bool(std::function<void()> work)> run_blocking;
  // Writes the take as a new WAV file named after `unix_secs` and returns its
  // name, or the writer's error.
  std::function<std::expected<std::string, std::string>(std::span<const float> samples, std::int64_t unix_secs)>
      save_recording;
  // Reads the file back: its header must announce `sample_count` samples.
  std::function<std::expected<void, std::string>(const std::string& file_name, std::uint64_t sample_count)>
      verify_recording;
  // The local transcription (the live result when there is one).
  std::function<std::expected<LocalTranscript, std::string>(std::vector<float> samples)> transcribe;
  // Post-processing (a copy of the transcript when not requested); none when
  // `abandoned` said so first.
  std::function<std::optional<PostProcessOutcome>(const std::string& transcript, bool requested,
                                                  const std::function<bool()>& abandoned)>
      post_process;
  // Saves the take's entry: false, with nothing saved, when the end of the
  // run has kept the take's draft (below) in its place.
  std::function<std::expected<bool, std::string>(const DictationRecord& record)> save_history;
  // The hook's text; none when `abandoned` said so first.
  std::function<std::optional<std::string>(const std::string& text, const std::function<bool()>& abandoned)>
      run_hook;
  // Starts the paste thread with the final text; the error when no thread
  // could be started.
  std::function<std::expected<void, std::string>(std::string text, PostProcessFallBack post_process,
                                                 std::uint64_t sample_count)>
      start_paste;
  std::function<void(SpeakTakeInput input)> transcribe_speak_take;

  // --- the end of the run ---
  // The person quit: the run is ending, so the text is no longer handed on.
  std::function<bool()> run_ending;
  // What History keeps of the take should the run end before the take has
  // saved its own entry: the recording, later with its transcript.
  std::function<void(const DictationRecord& draft)> keep_draft;
  // The end of the run has kept the draft: nothing is left for the take to do.
  std::function<bool()> kept_by_end_of_run;

  // --- what the person sees ---
  std::function<void()> hide_overlay;
  std::function<void()> set_tray_idle;
  std::function<void(std::string_view state)> show_overlay_state;
  std::function<void(bool post_processing)> emit_stream_phase;
  std::function<void(feedback::Notice notice)> raise_notice;
  // "transcription-complete-event" with the outcome, the samples' length and
  // the time since the stop.
  std::function<void(TranscriptionOutcome outcome, std::uint64_t sample_count)> emit_complete;
};

// The task's steps over its ports, from the stop to the hand-off.
void run_dictation_task(const TaskPorts& ports, const TaskTake& take);

// Saves a dictation's entry in `history` (none: the history is not available),
// dated by `clock`.
StoppedTake::SaveEntry history_entry_saver(std::shared_ptr<history::HistoryManager> history,
                                           std::shared_ptr<Clock> clock);

// The ports of the running application for one take.
TaskPorts app_task_ports(const TranscriptionTaskInput& input);

// The task of one stopped take, on a task-pool thread; releases the guard at
// its end, however it ends.
void run_transcription_task(TranscriptionTaskInput input);

// The local transcription of a stopped take: the live worker (when one ran)
// is asked to finish and its error or result is used; then the transcription
// manager transcribes, starting from the live result when there is one.
// Blocks until the transcription has ended.
std::expected<LocalTranscript, transcription::TranscribeError> finish_live_and_transcribe(
    transcription::TranscriptionManager& manager, LiveStream* live, std::vector<float> samples);

// The application's clock as a shared handle that keeps the application alive.
std::shared_ptr<Clock> app_clock(const shell::App& app);

// "stream-phase-event" {"phase":"working","kind":"transcribing"}, or with
// "polishing" while the transcript is post-processed. A failed delivery is
// ignored.
void emit_stream_phase(const shell::App& app, bool post_processing);

}  // namespace korva::dictation
