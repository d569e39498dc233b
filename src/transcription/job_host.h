// What the background transcription jobs need of the application: the job
// event, the tray's dictation activity and refresh, the notices of imported
// files, and the language-model post-processing. Those live in layers above
// the transcription, so the application hands them in through this port.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "transcription/job_event.h"

namespace korva::transcription {

// What a dictation is doing, as the tray shows it.
enum class DictationActivity { Idle, Recording, Transcribing };

// The outcome of a post-processing: the answer and the prompt that produced
// it after a success; `failed` when it was asked for and gave nothing usable.
struct JobPostProcessing {
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool failed = false;
  bool operator==(const JobPostProcessing&) const = default;
};

class JobHost {
 public:
  virtual ~JobHost() = default;
  // Sends "transcription-job" to every window; the failure's text.
  virtual std::expected<void, std::string> emit_job(const TranscriptionJob& job) = 0;
  // The dictation activity the tray last showed, read under the tray's lock;
  // none in a run without a tray.
  virtual std::optional<DictationActivity> dictation_activity() = 0;
  // Asks the tray to show the current state (background work included).
  virtual void sync_tray() = 0;
  // The notice of source "file": FileTranscriptionFailed (level error, the
  // failure's text as detail), FilePostProcessFailed (level warning), and the
  // removal of whichever is stored.
  virtual void raise_file_transcription_failed(const std::string& error) = 0;
  virtual void raise_file_post_process_failed() = 0;
  virtual void clear_file_notice() = 0;
  // Post-processes `text` when `requested` (under its own time limit); returns
  // at once with nothing failed when not requested. Blocks the caller.
  virtual JobPostProcessing post_process(const std::string& text, bool requested) = 0;
};

// Sends one "transcription-job" event. A failure is logged and otherwise
// ignored: the job goes on.
void emit_transcription_job(JobHost& host, std::int64_t entry_id, TranscriptionJobStatus status);

}  // namespace korva::transcription
