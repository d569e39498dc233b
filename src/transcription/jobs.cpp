/*
 * Runs History entries through transcription one at a time on a dedicated thread, and turns
 * imported audio files into new entries. enqueue and add_file push ids onto a retry queue or a
 * file queue under mu_ and wake the thread. run_thread takes retries before file jobs, records the
 * running job with a fresh cancel flag and calls run_one, which runs the body, clears the running
 * job and announces the outcome. The file_transcribing flag is recomputed under the lock whenever
 * the queues or the running job change. stop clears the queues, cancels the running job and waits
 * for the thread to mark its end.
 */
#include "transcription/jobs.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "audio/decode.h"
#include "audio/wav.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "history/manager.h"
#include "transcription/job_texts.h"

namespace korva::transcription {

namespace {

using job_texts::kJobsTarget;

// Milliseconds since the epoch from the injected clock, used as the number in an imported
// recording's name.
std::int64_t wall_ms(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
}

// Whole seconds since the epoch, stored as the new entry's timestamp.
std::int64_t wall_secs(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

// Removes every copy of id. The result is true when the size changed, meaning at least one copy
// was removed.
bool erase_all(std::deque<std::int64_t>& queue, std::int64_t id) {
  auto before = queue.size();
  std::erase(queue, id);
  return queue.size() != before;
}

// Moves `from` to `to` unless `to` exists; false (and nothing moved) when it
// does. A file system that cannot refuse to replace in the same step gets a
// look first.
std::expected<bool, std::error_code> move_unless_taken(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  // RENAME_NOREPLACE makes the existence check and the move a single call, and EEXIST means the
  // name is taken.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EEXIST) return false;
  // EINVAL or ENOSYS means the flag is not supported here, so the check-then-rename path is tried.
  // Any other errno is returned as the failure.
  if (err != EINVAL && err != ENOSYS) return std::unexpected(std::error_code(err, std::generic_category()));
  std::error_code ec;
  // symlink_status makes a dangling symlink at `to` count as taken.
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return false;
  std::filesystem::rename(from, to, ec);
  if (ec) return std::unexpected(ec);
  return true;
}

// The entry's source name: the chosen file's own name as text, or the whole
// path when it has none.
std::string source_name_of(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  // filename() is empty for a path ending in a separator, and "." or ".." name no file. For
  // example, "/music/talk.mp3" gives "talk.mp3".
  if (name.empty() || name == "." || name == "..") return text::lossy_utf8(path.native());
  return text::lossy_utf8(name.native());
}

}  // namespace

void emit_transcription_job(JobHost& host, std::int64_t entry_id, TranscriptionJobStatus status) {
  // An error reported by the host is only logged, and the caller carries on.
  auto sent = host.emit_job(TranscriptionJob{entry_id, std::move(status)});
  if (!sent) log::error(kJobsTarget, job_texts::kEmitFailed, sent.error());
}

void remove_partial_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw. An absent file is expected after a failed create, so
  // it is not logged.
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    log::error(kJobsTarget, job_texts::kRemoveFailed, path.string(), ec.message());
}

// For example, 5000 gives "korva-file-5000.wav".
std::string imported_recording_name(std::int64_t unix_ms) { return fmt::format("korva-file-{}.wav", unix_ms); }

// ---------------------------------------------------------------- the queue

TranscriptionJobs::TranscriptionJobs(JobsDeps deps) : deps_(std::move(deps)) {
  // Without an injected clock the real one is used, so clock() has something to dereference.
  if (!deps_.clock) deps_.clock = real_clock();
}

TranscriptionJobs::~TranscriptionJobs() {
  // The thread holds a handle, so it is gone or stopped by now; a thread
  // left running past stop() was detached there.
  if (thread_.joinable()) thread_.detach();
}

bool TranscriptionJobs::holds(std::int64_t entry_id) const {
  // Checks the running job and both queues. This lets enqueue refuse an id that is waiting or
  // running; callers hold mu_.
  return (current_job_ && current_job_->entry_id == entry_id) ||
         std::ranges::find(retry_queue_, entry_id) != retry_queue_.end() ||
         std::ranges::find(file_queue_, entry_id) != file_queue_.end();
}

void TranscriptionJobs::store_file_transcribing() {
  bool busy = !retry_queue_.empty() || current_job_.has_value() || !file_queue_.empty();
  deps_.transcription->file_transcribing().store(busy, std::memory_order_relaxed);
}

void TranscriptionJobs::enqueue(std::int64_t entry_id, bool priority) {
  {
    std::lock_guard lock(mu_);
    // A duplicate request is dropped with no event, no tray sync and no wake.
    if (holds(entry_id)) return;
    (priority ? retry_queue_ : file_queue_).push_back(entry_id);
    store_file_transcribing();
  }
  // The event, tray sync and notify come after the lock is released, so host callbacks here do not
  // run under mu_.
  emit_transcription_job(*deps_.host, entry_id, TranscriptionJobStatus::queued());
  deps_.host->sync_tray();
  wake_.notify_one();
}

void TranscriptionJobs::cancel(std::int64_t entry_id) {
  bool removed = false;
  bool idle = false;
  {
    std::lock_guard lock(mu_);
    removed = erase_all(retry_queue_, entry_id);
    // erase_all runs before ||, so the file queue is cleaned even when the retry queue already
    // matched.
    removed = erase_all(file_queue_, entry_id) || removed;
    if (current_job_ && current_job_->entry_id == entry_id)
      current_job_->cancel_requested->store(true, std::memory_order_relaxed);
    store_file_transcribing();
    // Read under the lock, so the unload decision matches the state just left. A cancelled running
    // job keeps this false, and run_one then handles the unload.
    idle = !current_job_ && retry_queue_.empty() && file_queue_.empty();
  }
  // A running job only gets its flag: the jobs thread announces its end.
  if (!removed) return;
  if (idle) unload_when_dictation_idle();
  deps_.host->sync_tray();
  emit_transcription_job(*deps_.host, entry_id, TranscriptionJobStatus::finished());
}

void TranscriptionJobs::unload_when_dictation_idle() {
  auto activity = deps_.host->dictation_activity();
  // An empty optional counts as idle. Any activity other than Idle keeps the model loaded.
  if (activity && *activity != DictationActivity::Idle) return;
  deps_.transcription->maybe_unload_immediately(job_texts::kUnloadReason);
}

std::expected<void, std::string> TranscriptionJobs::start() {
  try {
    // The lambda owns a shared_ptr to this object, so the object outlives the thread. If no
    // shared_ptr owns the object yet, shared_from_this throws std::bad_weak_ptr, which the catch
    // turns into an error text.
    thread_ = spawn_thread("transcription-jobs", [self = shared_from_this()] { self->run_thread(); });
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{}: {}", job_texts::kThreadFailed, e.what()));
  }
  return {};
}

bool TranscriptionJobs::stop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // run_thread returns at its next wake instead of taking another job. The waiting ids are
  // dropped, not run.
  stopping_ = true;
  retry_queue_.clear();
  file_queue_.clear();
  if (current_job_) current_job_->cancel_requested->store(true, std::memory_order_relaxed);
  wake_.notify_all();
  // A thread that never started needs no wait.
  if (!thread_.joinable()) return true;
  // The predicate covers both spurious wakes and a thread that set thread_ended_ before this wait
  // began.
  bool ended = clock().wait_for(wake_, lock, timeout, [&] { return thread_ended_; });
  lock.unlock();
  // join happens only after the thread reported its end, so it does not block past timeout. A
  // detached thread keeps its own shared_ptr to this object.
  if (ended) {
    thread_.join();
  } else {
    log::warn(kJobsTarget, "The transcription job thread did not end within {} ms; leaving it", timeout.count());
    thread_.detach();
  }
  return ended;
}

void TranscriptionJobs::run_thread() {
  for (;;) {
    std::int64_t entry_id = 0;
    // A fresh flag for each job, so a cancel aimed at one job cannot reach the next.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
      std::unique_lock lock(mu_);
      // stopping_ is checked before the queues, so a stop ends the thread even if ids were queued
      // meanwhile.
      wake_.wait(lock, [&] { return stopping_ || !retry_queue_.empty() || !file_queue_.empty(); });
      if (stopping_) {
        thread_ended_ = true;
        wake_.notify_all();
        return;
      }
      // The file queue is served only while the retry queue is empty.
      auto& queue = retry_queue_.empty() ? file_queue_ : retry_queue_;
      entry_id = queue.front();
      queue.pop_front();
      // Set under the same lock as the pop, so holds() and cancel() never miss the job between the
      // queue and running.
      current_job_ = CurrentJob{flag, entry_id};
    }
    // The job body's own failures are caught inside; this keeps the thread
    // serving the queue should announcing an outcome throw.
    try {
      run_one(entry_id, flag);
    } catch (const std::exception& e) {
      log::error(kJobsTarget, "The job of history entry {} ended abnormally: {}", entry_id, e.what());
    } catch (...) {
      log::error(kJobsTarget, "The job of history entry {} ended abnormally", entry_id);
    }
    std::lock_guard lock(mu_);
    // run_one normally clears current_job_ itself. This covers a throw before it did, and the id
    // check leaves any other job's record alone.
    if (current_job_ && current_job_->entry_id == entry_id) {
      current_job_.reset();
      store_file_transcribing();
    }
  }
}

void TranscriptionJobs::run_one(std::int64_t entry_id, const std::shared_ptr<std::atomic<bool>>& cancel_requested) {
  // Every job is first announced as running at 0, before the body starts.
  emit_transcription_job(*deps_.host, entry_id, TranscriptionJobStatus::running(0));
  JobResult result;
  try {
    // deps_.run_job, when set, replaces run_transcription_job.
    result = deps_.run_job ? deps_.run_job(entry_id, *cancel_requested)
                           : run_transcription_job(deps_, entry_id, *cancel_requested);
  } catch (const std::exception& e) {
    // A throwing body becomes an error text, so the job is reported as failed instead of unwinding
    // into run_thread.
    result = std::unexpected(fmt::format(job_texts::kCrashed, e.what()));
  } catch (...) {
    result = std::unexpected(fmt::format(job_texts::kCrashed, job_texts::kUnknownPanic));
  }

  bool idle = false;
  {
    std::lock_guard lock(mu_);
    // Cleared before any outcome is announced, so a listener reacting to the event can enqueue the
    // same id again.
    current_job_.reset();
    store_file_transcribing();
    idle = retry_queue_.empty() && file_queue_.empty();
  }
  // With more jobs waiting the model stays and the tray keeps showing the work.
  if (idle) {
    unload_when_dictation_idle();
    deps_.host->sync_tray();
  }

  // Read after the body returned, so a cancel arriving during the body still turns its error into
  // a quiet "finished".
  const bool cancelled = cancel_requested->load(std::memory_order_relaxed);
  if (!result) {
    // A failure under a cancel is reported as finished, not failed, and raises no notice.
    if (cancelled) {
      emit_transcription_job(*deps_.host, entry_id, TranscriptionJobStatus::finished());
      return;
    }
    log::warn(kJobsTarget, job_texts::kJobFailed, entry_id, result.error());
    deps_.host->raise_file_transcription_failed(result.error());
    emit_transcription_job(*deps_.host, entry_id, TranscriptionJobStatus::failed(result.error()));
    return;
  }
  // A Cancelled outcome only emits "finished". Completed also clears the file notice and may raise
  // the post-processing notice.
  if (result->kind == TranscriptionJobOutcome::Kind::Completed) {
    deps_.host->clear_file_notice();
    if (result->post_process_failed) deps_.host->raise_file_post_process_failed();
  }
  emit_transcription_job(*deps_.host, entry_id, TranscriptionJobStatus::finished());
}

// ---------------------------------------------------------------- file import

std::expected<history::HistoryEntry, std::string> TranscriptionJobs::add_file(const std::filesystem::path& path) {
  // Decoding comes before any write, so an unreadable file leaves no trace.
  auto decoded = audio::decode_audio_file(path);
  if (!decoded) return std::unexpected(decoded.error().display());
  if (decoded->empty()) return std::unexpected(std::string(job_texts::kFileHasNoAudio));

  // The name carries the time in milliseconds. Two imports of the same
  // millisecond must not share it: a name whose recording or partial file
  // exists is passed over for the next millisecond, the partial file is
  // created only if it does not exist yet, and the finished file is moved
  // only onto a free name.
  const std::filesystem::path& dir = deps_.history->recordings_dir();
  // The search starts at the current millisecond. For example, if korva-file-5000.wav exists, 5001
  // is tried next.
  std::int64_t ms = wall_ms(clock());
  std::filesystem::path partial;
  for (;; ++ms) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir / imported_recording_name(ms), ec))) continue;
    partial = dir / (imported_recording_name(ms) + ".partial");
    auto created = audio::create_wav_file(partial, *decoded);
    if (!created) {
      remove_partial_file(partial);
      return std::unexpected(created.error().display());
    }
    // A false result means this partial name is already held, so the loop moves on to the next
    // millisecond.
    if (*created) break;
  }
  std::filesystem::path final_path;
  // ms continues from the partial's number. If the final name is taken meanwhile, a later number
  // is tried, so the final name can differ from the partial's.
  for (;; ++ms) {
    final_path = dir / imported_recording_name(ms);
    auto moved = move_unless_taken(partial, final_path);
    if (!moved) {
      remove_partial_file(partial);
      // The OS message is followed by its numeric code in parentheses.
      return std::unexpected(fmt::format("{} (os error {})", moved.error().message(), moved.error().value()));
    }
    if (*moved) break;
  }
  // Releases the decoded samples' memory before the History write, since the audio is now on disk.
  decoded->clear();
  decoded->shrink_to_fit();

  history::HistoryEntry entry;
  entry.file_name = final_path.filename().string();
  entry.timestamp = wall_secs(clock());
  // A new imported entry starts unsaved and without post-processing, and its text is left for the
  // queued job.
  entry.saved = false;
  entry.post_process_requested = false;
  entry.source_name = source_name_of(path);
  auto stored = deps_.history->save_transcription(std::move(entry));
  if (!stored) {
    // The finished recording is removed with the same helper, so a failed import leaves no file.
    remove_partial_file(final_path);
    return std::unexpected(stored.error().display());
  }
  log::info(kJobsTarget, job_texts::kQueuedFile, stored->id);
  // Queued as a file job, behind any retries.
  enqueue(stored->id, false);
  return std::move(*stored);
}

}  // namespace korva::transcription
