// The one entry into reading a conversation off the screen. The reading runs
// on a thread of its own ("korva-context"), so the caller waits no longer than
// the read's time-out whatever the other application does; the caller's thread
// then orders the messages, tells who wrote each and names the contact.
#pragma once

#include <expected>

#include "crosslang/learning.h"
#include "crosslang/screen_reading.h"

namespace korva::crosslang {

// Reads `target` with `options`. Blocks for at most about the time-out (then
// `Timeout`; the reading's late result is dropped). On success logs "korva
// context: N messages (B chars) via M in T ms", B counting UTF-8 bytes; a
// failure is not logged here.
std::expected<ScreenConversation, ContextError> read_conversation(const ScreenReaderDeps& deps,
                                                                  const ReadTarget& target,
                                                                  const ReadOptions& options);

// What the calling thread makes of a reading: the candidates ordered by their
// top edge (when every box is valid), authors handed down to the authorless
// messages lined up under them, left and right sides, the user's own names,
// the last `max_messages` with their senders, the title and the contact.
// `NoMessages` when nothing is left. `elapsed_ms` is left 0.
std::expected<ScreenConversation, ContextError> assemble_conversation(WindowReading reading,
                                                                      std::uint64_t max_messages);

// The read as the learning step takes it: a message is incoming when the user
// did not write it (`Them` or `Unknown`), and the heading is the title.
ConversationRead to_conversation_read(const ScreenConversation& conversation);

}  // namespace korva::crosslang
