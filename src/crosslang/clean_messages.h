// Messages from loose screen texts that only carry a box (accessibility text
// leaves when no message list was found, or OCR lines): the layout alone says
// which band holds the conversation, which column is the chat and not a side
// bar, which pieces form one message and which line names its sender.
#pragma once

#include <optional>
#include <vector>

#include "crosslang/screen_message.h"

namespace korva::crosslang {

struct CleanedMessages {
  std::vector<MessageCandidate> messages;  // in reading order; `own` always false
  Rect column;                             // the chat column that was read
  bool operator==(const CleanedMessages&) const = default;
};

// `window` is the target window's rectangle (when not valid, the union of the
// pieces stands in); `composer` is the application's message input box when
// one was found: the conversation ends above it and the chat column is the
// composer's width with a margin. Never fails; pieces without a valid box,
// blank, outside the band or outside the column are dropped.
CleanedMessages clean_messages(const std::vector<TextPiece>& pieces, const Rect& window,
                               const std::optional<Rect>& composer);

}  // namespace korva::crosslang
