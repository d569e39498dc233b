// The screen context of an action: the conversation shown in the target
// window, read on a thread of its own ("korva-context-read") while the action
// does its clipboard work, and handed back through a channel that carries one
// message: the conversation, or none when the reading failed. A receiver
// whose thread could not start, or that took its message, reports
// disconnection.
#pragma once

#include <expected>
#include <functional>
#include <optional>

#include "base/channel.h"
#include "crosslang/screen_reading.h"
#include "crosslang_actions/target_check.h"
#include "crosslang_actions/target_window.h"

namespace korva::crosslang_actions {

// Reads a conversation off the screen (crosslang::read_conversation over the
// platform's seams, in the application).
using ConversationReader = std::function<std::expected<crosslang::ScreenConversation, crosslang::ContextError>(
    const crosslang::ReadTarget& target, const crosslang::ReadOptions& options)>;

using ContextReceiver = Receiver<std::optional<crosslang::ScreenConversation>>;

// The options every action reads with: 1.5 s, the last 12 messages, every way
// of reading tried until the deadline.
crosslang::ReadOptions context_read_options();

// Starts the reading of `target` and returns the receiving end. A thread that
// cannot start is logged ("korva context: no thread: …") and the receiver is
// disconnected at once.
ContextReceiver start_context_read(const TargetWindow& target, ConversationReader reader,
                                   const NamedThreadStarter& start_thread = start_named_detached_thread);

// The thread's body: reads, logs a failure at info level ("korva context: "
// and the error's text), sends the one message (dropped when nobody listens).
void context_read_worker(const crosslang::ReadTarget& target, const ConversationReader& reader,
                         const Sender<std::optional<crosslang::ScreenConversation>>& sender);

}  // namespace korva::crosslang_actions
