#include "crosslang/job_run.h"

#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "base/thread.h"

namespace korva::crosslang {

void JobLink::deliver(std::string text) const {
  // A waiter that has gone (the job was cancelled) takes nothing more.
  (void)to_waiter_.send(JobMessage{JobMessage::Kind::Text, std::move(text)});
}

TextSink JobLink::sink() const {
  return [link = *this](const std::string& text) { link.deliver(text); };
}

JobRunEnd run_under_job(PopupJob& job, Clock& clock, const TextSink& sink, const JobWork& work) {
  // Cancelled before the first look: the work never starts.
  if (job.is_cancelled()) return JobRunEnd::Cancelled;

  auto [to_waiter, from_work] = channel<JobMessage>();
  online::HttpCancel cancel;
  std::exception_ptr failure;
  std::thread worker = spawn_thread("korva-popup-job", [&work, &failure, link = JobLink(to_waiter, cancel),
                                                       done = to_waiter] {
    try {
      work(link);
    } catch (...) {
      failure = std::current_exception();
    }
    (void)done.send(JobMessage{JobMessage::Kind::Finished, {}});
  });

  // However the wait ends (a sink that throws too), the work is stopped and
  // its thread joined before the function returns.
  struct StopWork {
    online::HttpCancel& cancel;
    Receiver<JobMessage>& from_work;
    std::thread& worker;
    void now() {
      if (!worker.joinable()) return;
      cancel.cancel();
      from_work.close();  // drops what was handed over and not taken
      worker.join();
    }
    ~StopWork() { now(); }
  } stop_work{cancel, from_work, worker};
  auto cancelled = [&] {
    stop_work.now();
    return JobRunEnd::Cancelled;
  };
  auto completed = [&] {
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return JobRunEnd::Completed;
  };

  std::optional<JobMessage> woke_with;  // what ended the last sleep
  for (;;) {
    // 1. The flag.
    if (job.is_cancelled()) return cancelled();
    // 2. The work: everything it has handed over so far, in order.
    for (;;) {
      std::optional<JobMessage> message = std::exchange(woke_with, std::nullopt);
      if (!message) {
        auto next = from_work.try_recv();
        if (!next) break;
        message = std::move(*next);
      }
      switch (message->kind) {
        case JobMessage::Kind::Wake: break;
        // Every step looks at the flag first: the sink may have cancelled
        // the job itself, and a newer job may have taken the popup.
        case JobMessage::Kind::Text:
          if (job.is_cancelled()) return cancelled();
          if (sink) sink(message->text);
          break;
        case JobMessage::Kind::Finished:
          if (job.is_cancelled()) return cancelled();
          return completed();
      }
    }
    // 3. The wake-up, in place of the one stored by the last look.
    job.register_waker([wake = to_waiter] { (void)wake.send(JobMessage{JobMessage::Kind::Wake, {}}); });
    // 4. The flag again: a cancel that came before the wake-up was in has
    // found nothing to wake.
    if (job.is_cancelled()) return cancelled();
    if (auto next = from_work.recv_for(clock, kJobWaitStep)) woke_with = std::move(*next);
  }
}

JobOutcome stream_translation_to_popup(TranslationClient& client, PopupJob& job, const TranslateRequest& request,
                                       const TranslationProvider& provider, const TextSink& sink) {
  std::optional<std::expected<Translation, TranslateError>> result;
  JobRunEnd end = run_under_job(job, client.clock(), sink, [&](const JobLink& link) {
    result = translate_message(client, request, provider, link.sink(), link.cancel());
  });
  if (end == JobRunEnd::Cancelled) return JobCancelled{};
  if (!*result) return std::move(result->error());
  return std::move(**result);
}

}  // namespace korva::crosslang
