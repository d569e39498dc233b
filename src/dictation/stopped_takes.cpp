#include "dictation/stopped_takes.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/log.h"
#include "dictation/actions.h"

namespace korva::dictation {

struct StoppedTake::Book {
  std::mutex mu;
  std::condition_variable changed;
  std::set<StoppedTake*> takes;  // every take alive; a take leaves in its destructor, under the lock
  StoppedTakes::Endings endings;

  std::size_t waiting() const {
    std::size_t n = 0;
    for (const StoppedTake* take : takes) n += take->phase_ == Phase::Open || take->phase_ == Phase::Saving;
    return n;
  }
  bool saving() const {
    for (const StoppedTake* take : takes)
      if (take->phase_ == Phase::Saving) return true;
    return false;
  }
};

StoppedTake::StoppedTake(SaveEntry save) : StoppedTake(std::move(save), std::make_shared<Book>()) {}

StoppedTake::StoppedTake(SaveEntry save, std::shared_ptr<Book> book) : save_(std::move(save)), book_(std::move(book)) {
  std::lock_guard lock(book_->mu);
  book_->takes.insert(this);
}

StoppedTake::~StoppedTake() {
  std::lock_guard lock(book_->mu);
  if (phase_ == Phase::Open) ++book_->endings.without_entry;
  book_->takes.erase(this);
  book_->changed.notify_all();
}

void StoppedTake::keep_draft(DictationRecord draft) {
  std::lock_guard lock(book_->mu);
  if (phase_ == Phase::Open) draft_ = std::move(draft);
}

std::expected<bool, std::string> StoppedTake::save(const DictationRecord& record) {
  {
    std::lock_guard lock(book_->mu);
    if (phase_ == Phase::KeptByEnd) return false;
    phase_ = Phase::Saving;
  }
  // Saved however the save ends, so that the end of the run never waits on a
  // save that threw.
  struct Done {
    StoppedTake& take;
    bool stored = false;
    ~Done() {
      std::lock_guard lock(take.book_->mu);
      take.phase_ = Phase::Saved;
      ++(stored ? take.book_->endings.saved : take.book_->endings.save_failed);
      take.book_->changed.notify_all();
    }
  } done{*this};
  auto saved = save_(record);
  if (!saved) return std::unexpected(std::move(saved.error()));
  done.stored = true;
  return true;
}

bool StoppedTake::kept_by_end_of_run() const {
  std::lock_guard lock(book_->mu);
  return phase_ == Phase::KeptByEnd;
}

StoppedTakes::StoppedTakes() : book_(std::make_shared<StoppedTake::Book>()) {}

std::shared_ptr<StoppedTake> StoppedTakes::add(StoppedTake::SaveEntry save) {
  return std::make_shared<StoppedTake>(std::move(save), book_);
}

std::size_t StoppedTakes::waiting() const {
  std::lock_guard lock(book_->mu);
  return book_->waiting();
}

StoppedTakes::Endings StoppedTakes::endings() const {
  std::lock_guard lock(book_->mu);
  return book_->endings;
}

bool StoppedTakes::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(book_->mu);
  return book_->changed.wait_until(lock, deadline, [&] { return book_->waiting() == 0; });
}

std::size_t StoppedTakes::keep_unfinished(std::chrono::milliseconds save_wait) {
  std::vector<std::pair<StoppedTake::SaveEntry, DictationRecord>> drafts;
  std::size_t without_recording = 0;
  {
    std::unique_lock lock(book_->mu);
    // A take inside its own save is about to have its entry: it is not kept twice.
    if (!book_->changed.wait_for(lock, save_wait, [&] { return !book_->saving(); }))
      log::warn(kActionsTarget, "A stopped take is still saving its History entry at the end of the run");
    for (StoppedTake* take : book_->takes) {
      if (take->phase_ != StoppedTake::Phase::Open) continue;
      if (!take->draft_) {
        // Its recording is not on disk yet: the take may still save its own
        // entry if it gets there before the process ends.
        ++without_recording;
        continue;
      }
      take->phase_ = StoppedTake::Phase::KeptByEnd;
      drafts.emplace_back(take->save_, *take->draft_);
    }
  }
  if (without_recording > 0)
    log::warn(kActionsTarget, "{} stopped take(s) had no recording on disk yet at the end of the run",
              without_recording);
  std::size_t kept = 0;
  for (auto& [save, draft] : drafts) {
    auto saved = save(draft);
    if (saved) ++kept;
    else log::error(kActionsTarget, "Failed to keep an unfinished take in History: {}", saved.error());
  }
  return kept;
}

std::shared_ptr<StoppedTakes> stopped_takes(const shell::App& app) {
  if (auto takes = app.try_state<StoppedTakes>()) return takes;
  // After the end of the run nothing waits for a take any more.
  if (app.state_released()) return std::make_shared<StoppedTakes>();
  // A racing first use may have put one in place meanwhile: the first stays.
  app.manage(std::make_shared<StoppedTakes>());
  return app.try_state<StoppedTakes>();
}

void finish_stopped_takes(const shell::App& app, std::chrono::steady_clock::time_point deadline) {
  auto takes = app.try_state<StoppedTakes>();
  if (!takes) return;
  // No take is added now (the shortcuts and the coordinator have ended), so
  // the takes that end from here on are the ones waited for.
  const StoppedTakes::Endings before = takes->endings();
  const std::size_t waiting = takes->waiting();
  if (waiting == 0) return;
  log::info(kActionsTarget, "Waiting for {} stopped take(s) to reach History before the end of the run", waiting);
  if (takes->wait_until(deadline)) {
    const StoppedTakes::Endings after = takes->endings();
    const std::size_t saved = after.saved - before.saved;
    const std::size_t save_failed = after.save_failed - before.save_failed;
    const std::size_t without_entry = after.without_entry - before.without_entry;
    if (save_failed == 0 && without_entry == 0) {
      log::info(kActionsTarget, "Every stopped take reached History");
    } else {
      log::info(kActionsTarget,
                "Every stopped take has ended: {} reached History, {} could not be saved there, {} had nothing "
                "to keep (cancelled, or no recording)",
                saved, save_failed, without_entry);
    }
    return;
  }
  const std::size_t kept = takes->keep_unfinished(std::chrono::seconds(5));
  log::info(kActionsTarget,
            "{} take(s) did not finish before the end of the run; History keeps what they had, to be "
            "transcribed again",
            kept);
}

}  // namespace korva::dictation
