// The popup shows one streamed translation at a time: a message being read,
// or the check of a message just written. Each runs under a PopupJob, and the
// slot of the current job remembers which one owns the popup; a newer job
// taking the popup cancels the older one, whose answer then stops streaming
// and whose request is dropped.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/waker.h"
#include "shell/app.h"

namespace korva::crosslang {

// The cancellation handle of one popup translation, shared between the
// action that made it, the current-job slot and the running translation.
class PopupJob {
 public:
  static std::shared_ptr<PopupJob> create() { return std::make_shared<PopupJob>(); }

  bool is_cancelled() const { return cancelled_.load(); }
  // Sets the flag (for good), then wakes the waiting thread: at once when
  // its wake-up is in, else through the registration that is putting it in.
  void cancel();
  // The waiting thread's wake-up, in place of the one stored before. Check
  // is_cancelled() after it before sleeping: a cancel that came before the
  // registration began finds nothing to wake.
  void register_waker(AtomicWaker::Waker waker) { waker_.register_waker(std::move(waker)); }

 private:
  std::atomic<bool> cancelled_{false};
  AtomicWaker waker_;
};

// What the popup shows for the job: a read message, or the back-translation
// of a written one (the popup state's kinds "read" and "check").
enum class PopupJobKind { Read, Check };

// The current popup job, one per process (in the application's state).
class PopupJobSlot {
 public:
  struct Current {
    std::shared_ptr<PopupJob> job;
    PopupJobKind kind = PopupJobKind::Read;
  };

  // `job` becomes the current one; the one current before, if any, is
  // cancelled and let go.
  void set_current_job(std::shared_ptr<PopupJob> job, PopupJobKind kind);
  // Takes a current check job out (the slot is empty afterwards) and cancels
  // it; a read job stays. The write and speak actions call it as they start.
  void cancel_check_job();
  std::optional<Current> current() const;

 private:
  mutable std::mutex mu_;
  std::optional<Current> current_;
};

// Puts a PopupJobSlot into the application's state (once).
void manage_popup_jobs(const shell::App& app);
// The application's slot, or null in runs without one.
std::shared_ptr<PopupJobSlot> popup_jobs(const shell::App& app);

}  // namespace korva::crosslang
