/*
 * Turns the dispatcher's callback reply into a blocking call. The reply callback fills a shared
 * slot and signals, and the caller waits until the answer arrives or the timeout passes.
 */
#include "invoke_wait.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace korva::ipc::testing {

Answer invoke_and_wait(const shell::App& app, const std::string& command, shell::InvokeBody body,
                       std::chrono::milliseconds timeout) {
  // Shared with the reply, which may come after a time-out.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> answer;
  };
  // The shared_ptr keeps the slot alive for a reply that comes after this function has returned.
  auto slot = std::make_shared<Slot>();
  app.invoke(shell::InvokeCall{command, std::move(body), "main", shell::Reply([slot](bool ok, std::string text) {
                                 std::lock_guard lock(slot->mu);
                                 slot->answer = Answer{ok, std::move(text)};
                                 slot->cv.notify_all();
                               })});
  std::unique_lock lock(slot->mu);
  // The predicate covers spurious wakeups and a reply that arrived before the wait began.
  slot->cv.wait_for(lock, timeout, [&] { return slot->answer.has_value(); });
  return slot->answer.value_or(Answer{false, "<no answer>"});
}

}  // namespace korva::ipc::testing
