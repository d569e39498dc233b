/*
 * Runs the screen read of an action on a named detached thread and returns the receiving end at
 * once. The worker calls the injected reader with fixed options, turns a failure into an empty
 * message after logging it, and sends one message. The thread's lambda owns copies of the read
 * target, the reader and the sender.
 */
#include "crosslang_actions/context_channel.h"

#include "base/log.h"
#include "crosslang_actions/texts.h"

namespace korva::crosslang_actions {

crosslang::ReadOptions context_read_options() {
  crosslang::ReadOptions options;
  options.timeout = std::chrono::milliseconds(1500);
  options.max_messages = 12;
  options.mode = crosslang::ReadMode::UiaThenOcr;
  return options;
}

void context_read_worker(const crosslang::ReadTarget& target, const ConversationReader& reader,
                         const Sender<std::optional<crosslang::ScreenConversation>>& sender) {
  std::optional<crosslang::ScreenConversation> message;
  // The reader gets a copy of the target taken when the read started, not the live TargetWindow.
  auto read = reader(target, context_read_options());
  if (read) {
    message = std::move(*read);
  } else {
    log::info(kActionsTarget, "korva context: {}", read.error().display());
  }
  (void)sender.send(std::move(message));
}

ContextReceiver start_context_read(const TargetWindow& target, ConversationReader reader,
                                   const NamedThreadStarter& start_thread) {
  auto [tx, rx] = channel<std::optional<crosslang::ScreenConversation>>();
  auto started = start_thread("korva-context-read", [copy = target.read_target(), reader = std::move(reader),
                                                     tx = std::move(tx)]() mutable {
    context_read_worker(copy, reader, tx);
    // Drops the thread's sender right after the single send, so the channel has no sending end
    // left once the message is out.
    tx.reset();
  });
  if (!started) log::warn(kActionsTarget, "korva context: no thread: {}", started.error());
  return std::move(rx);
}

}  // namespace korva::crosslang_actions
