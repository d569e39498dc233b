#include "crosslang/popup_job.h"

#include <utility>

namespace korva::crosslang {

void PopupJob::cancel() {
  // The flag first: a waiter woken by what follows must find it set.
  cancelled_.store(true);
  waker_.wake();
}

void PopupJobSlot::set_current_job(std::shared_ptr<PopupJob> job, PopupJobKind kind) {
  std::lock_guard lock(mu_);
  std::optional<Current> previous = std::exchange(current_, Current{std::move(job), kind});
  // Waking only makes the waiter runnable, so this is short under the lock.
  if (previous && previous->job) previous->job->cancel();
}

void PopupJobSlot::cancel_check_job() {
  std::lock_guard lock(mu_);
  if (!current_ || current_->kind != PopupJobKind::Check) return;
  Current check = *std::exchange(current_, std::nullopt);
  if (check.job) check.job->cancel();
}

std::optional<PopupJobSlot::Current> PopupJobSlot::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void manage_popup_jobs(const shell::App& app) {
  if (app.try_state<PopupJobSlot>()) return;
  app.manage(std::make_shared<PopupJobSlot>());
}

std::shared_ptr<PopupJobSlot> popup_jobs(const shell::App& app) { return app.try_state<PopupJobSlot>(); }

}  // namespace korva::crosslang
