// A translation that a thread waits for under a popup job. The blocking work
// (the request and the reading of its answer) runs on a helper thread; the
// waiting thread sleeps on a channel until the work hands it something or
// the job's wake-up comes, and every text the work delivers reaches the sink
// on the waiting thread, between two looks at the job's flag. Once the job is
// cancelled, the wait ends as cancelled at once, the work's request is
// dropped and the sink is not called again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/channel.h"
#include "base/clock.h"
#include "crosslang/popup_job.h"
#include "crosslang/translate.h"
#include "online/http.h"

namespace korva::crosslang {

// The end of a translation whose job was cancelled before it completed.
struct JobCancelled {
  friend bool operator==(const JobCancelled&, const JobCancelled&) = default;
};

// How a translation under a popup job ended.
using JobOutcome = std::variant<Translation, TranslateError, JobCancelled>;

// The longest single sleep of the waiting thread: after it, the job's flag
// and the work are looked at again even when nothing woke it.
inline constexpr std::chrono::seconds kJobWaitStep{1};

// What the helper thread hands the waiting thread.
struct JobMessage {
  enum class Kind { Text, Wake, Finished } kind = Kind::Wake;
  std::string text;
};

// What the work is given on its helper thread.
class JobLink {
 public:
  JobLink(Sender<JobMessage> to_waiter, online::HttpCancel cancel)
      : to_waiter_(std::move(to_waiter)), cancel_(std::move(cancel)) {}

  // Hands the whole visible text to the waiting thread's sink, which gets it
  // before the thread sleeps again, unless the job ends first.
  void deliver(std::string text) const;
  // deliver() as a sink.
  TextSink sink() const;
  // Fires when the wait ends as cancelled: the work's request ends at once.
  const online::HttpCancel& cancel() const { return cancel_; }

 private:
  Sender<JobMessage> to_waiter_;
  online::HttpCancel cancel_;
};

enum class JobRunEnd { Completed, Cancelled };

using JobWork = std::function<void(const JobLink& link)>;

// Runs `work` under `job` and waits for it on `clock`. Each time the wait is
// looked at: (1) when the job is cancelled, the wait ends as cancelled (on
// the first look, before the work is started: nothing is sent); (2) what the
// work handed over is taken, in order, the flag looked at before each: texts
// go to `sink`, the end of the work ends the wait as completed; (3) the waiting
// thread's wake-up is put into the job; (4) the flag is looked at again, and
// only when it is clear does the thread sleep (at most kJobWaitStep).
//
// A cancelled wait fires the link's cancel and waits for the work to return
// (the cancel ends its request at once). Whatever the work throws is thrown
// here once it has completed; so is a failure to start its thread.
JobRunEnd run_under_job(PopupJob& job, Clock& clock, const TextSink& sink, const JobWork& work);

// The read action's translation, under its job: translate_message on the
// helper thread, its texts to `sink` on the calling thread.
JobOutcome stream_translation_to_popup(TranslationClient& client, PopupJob& job, const TranslateRequest& request,
                                       const TranslationProvider& provider, const TextSink& sink);

}  // namespace korva::crosslang
