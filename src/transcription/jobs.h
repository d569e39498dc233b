// Background transcription of History entries, one job at a time on the
// "transcription-jobs" thread: retries of existing entries (first) and entries
// made from imported audio files. A job is known by its entry's id only; its
// progress and outcome reach the pages as "transcription-job" events. While any
// job waits or runs, the transcription manager's `file_transcribing` flag is
// set: the model then stays as it is. Nothing of the queue is stored.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "history/entry.h"
#include "transcription/job_host.h"
#include "transcription/manager.h"

namespace korva::history {
class HistoryManager;
}

namespace korva::transcription {

// How a job that did not fail ended.
struct TranscriptionJobOutcome {
  enum class Kind { Cancelled, Completed };
  Kind kind = Kind::Completed;
  bool post_process_failed = false;  // Completed: the requested post-processing gave nothing

  static TranscriptionJobOutcome cancelled() { return {Kind::Cancelled, false}; }
  static TranscriptionJobOutcome completed(bool post_process_failed) { return {Kind::Completed, post_process_failed}; }
  bool operator==(const TranscriptionJobOutcome&) const = default;
};
using JobResult = std::expected<TranscriptionJobOutcome, std::string>;
// The body of one job: transcribes the entry again and updates it, looking at
// `cancel_requested` between its pieces of work.
using JobBody = std::function<JobResult(std::int64_t entry_id, const std::atomic<bool>& cancel_requested)>;

struct JobsDeps {
  std::shared_ptr<JobHost> host;
  std::shared_ptr<TranscriptionManager> transcription;
  std::shared_ptr<const history::HistoryManager> history;
  std::shared_ptr<Clock> clock;  // recording names, entry times and the dictation poll; none: the real clock
  JobBody run_job;               // none: run_transcription_job over these deps
};

// One job: reads the entry and its WAV recording, transcribes it in the
// background, post-processes it when the entry asks for it, and stores the
// result in the entry. A cancelled job never writes the entry; a failed one
// leaves it as it was.
JobResult run_transcription_job(const JobsDeps& deps, std::int64_t entry_id, const std::atomic<bool>& cancel_requested);

// Deletes a file a failed import left behind; a missing file is no failure,
// any other failure is logged and otherwise ignored.
void remove_partial_file(const std::filesystem::path& path);

// "korva-file-{ms}.wav"
std::string imported_recording_name(std::int64_t unix_ms);

class TranscriptionJobs : public std::enable_shared_from_this<TranscriptionJobs> {
 public:
  explicit TranscriptionJobs(JobsDeps deps);
  ~TranscriptionJobs();
  TranscriptionJobs(const TranscriptionJobs&) = delete;
  TranscriptionJobs& operator=(const TranscriptionJobs&) = delete;

  // Queues the entry (priority: as a retry, ahead of every file job) and
  // announces it as "queued"; an id already waiting or running is left alone.
  void enqueue(std::int64_t entry_id, bool priority);
  // A waiting job leaves the queue ("finished" at once); a running one is told
  // to stop after the piece of work it is on. An unknown id changes nothing.
  void cancel(std::int64_t entry_id);

  // Decodes the file, keeps its audio as a new recording of the History,
  // creates the entry with empty text that names the file, and queues it.
  // Leaves nothing behind when it fails.
  std::expected<history::HistoryEntry, std::string> add_file(const std::filesystem::path& path);

  // Starts the "transcription-jobs" thread; the failure's text when it cannot.
  std::expected<void, std::string> start();
  // Ends the thread at the end of the run: waiting jobs are dropped and the
  // running one is cancelled. Waits at most `timeout` for it; true when it ended.
  bool stop(std::chrono::milliseconds timeout);

 private:
  struct CurrentJob {
    std::shared_ptr<std::atomic<bool>> cancel_requested;
    std::int64_t entry_id = 0;
  };
  void run_thread();
  // One job taken from a queue, from "running" 0 to its outcome.
  void run_one(std::int64_t entry_id, const std::shared_ptr<std::atomic<bool>>& cancel_requested);
  bool holds(std::int64_t entry_id) const;  // under mu_
  void store_file_transcribing();           // under mu_
  // The immediate unload after the last job, unless a dictation is active.
  void unload_when_dictation_idle();
  Clock& clock() const { return *deps_.clock; }

  JobsDeps deps_;
  mutable std::mutex mu_;
  std::deque<std::int64_t> retry_queue_;
  std::deque<std::int64_t> file_queue_;
  std::optional<CurrentJob> current_job_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool thread_ended_ = false;
  std::thread thread_;
};

}  // namespace korva::transcription
