// The takes that have stopped recording and are still on their way to a
// History entry, as the end of the run sees them. A quit does not wait for
// the person's last words to be typed, but it must not lose them: the end of
// the run waits (bounded) for these takes, and keeps in History what a take
// that cannot finish has so far (its recording, and its transcript once there
// is one), before the History is let go. A take that goes on after that saves
// nothing more, so that History holds one entry per take.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/dictation_record.h"
#include "shell/app.h"

namespace korva::dictation {

// One stopped take's claim on its History entry, shared by its task (which
// holds it until it ends) and the end of the run.
class StoppedTake {
 public:
  using SaveEntry = std::function<std::expected<void, std::string>(const DictationRecord& record)>;
  struct Book;  // what the takes of one run share

  // A take the end of the run does not wait for (a speak take keeps no entry).
  explicit StoppedTake(SaveEntry save);
  StoppedTake(SaveEntry save, std::shared_ptr<Book> book);
  ~StoppedTake();
  StoppedTake(const StoppedTake&) = delete;
  StoppedTake& operator=(const StoppedTake&) = delete;

  // What History keeps of the take should the run end before the take has
  // saved its own entry: the recording, later with its transcript.
  void keep_draft(DictationRecord draft);
  // Saves the take's entry. False, with nothing saved, when the end of the
  // run kept the take's draft first.
  std::expected<bool, std::string> save(const DictationRecord& record);
  // Whether the end of the run kept the take's draft: nothing is left for the take to do.
  bool kept_by_end_of_run() const;

 private:
  friend class StoppedTakes;
  enum class Phase { Open, Saving, Saved, KeptByEnd };

  SaveEntry save_;
  std::shared_ptr<Book> book_;  // never null
  // Guarded by the book's lock.
  Phase phase_ = Phase::Open;
  std::optional<DictationRecord> draft_;
};

// The stopped takes of one run (managed state, made on first use).
class StoppedTakes {
 public:
  // How many takes have ended each way so far, counted as they end.
  struct Endings {
    std::size_t saved = 0;          // the take saved its entry
    std::size_t save_failed = 0;    // the take's own save failed
    std::size_t without_entry = 0;  // the take ended with nothing to save (cancelled, no recording)
  };

  StoppedTakes();

  // A dictation take that has just stopped; it counts until its task lets go
  // of it or its entry is saved.
  std::shared_ptr<StoppedTake> add(StoppedTake::SaveEntry save);
  // How many takes have no entry yet.
  std::size_t waiting() const;
  Endings endings() const;
  // Waits until every take has its entry or has ended; false when `deadline` came first.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;
  // Saves the draft of every take that has no entry yet; a take caught in its
  // own save is waited for up to `save_wait`. Returns how many were kept.
  std::size_t keep_unfinished(std::chrono::milliseconds save_wait);

 private:
  std::shared_ptr<StoppedTake::Book> book_;
};

std::shared_ptr<StoppedTakes> stopped_takes(const shell::App& app);

// The end of the run's part for the stopped takes: waits for them until
// `deadline` (not at all when it has passed), then keeps the drafts of those
// that did not finish. Called before the application lets go of its state.
void finish_stopped_takes(const shell::App& app, std::chrono::steady_clock::time_point deadline);

}  // namespace korva::dictation
