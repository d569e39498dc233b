// The read action: the selected text, or else the latest messages of the
// conversation on screen, translated into the person's language in the popup
// next to the mouse cursor while it streams in; what the read teaches about
// the conversation (its language, its tone) goes to the memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "crosslang/screen_reading.h"
#include "crosslang_actions/action_ports.h"
#include "crosslang_actions/report.h"

namespace korva::crosslang_actions {

// At most this many messages and characters are translated from the screen.
inline constexpr std::size_t kMaxReadMessages = 6;
inline constexpr std::size_t kMaxReadChars = 1500;

// The messages a read translates from a screen context.
struct ChosenMessages {
  std::string text;                    // their trimmed texts, blank ones left out, joined by a blank line
  std::size_t count = 0;               // how many were chosen, blank ones included
  std::optional<std::string> contact;  // who wrote them, when the conversation tells
  bool operator==(const ChosenMessages&) const = default;
};

// The other party's messages since the person last wrote (all of them in a
// conversation named "@…" where the person has not written; else the latest
// message alone), then the oldest dropped while there are more than 6 or
// they reach 1501 characters; a single message is kept whole.
ChosenMessages choose_messages(const crosslang::ScreenConversation& context);

// One read, from the press to the report (which it returns after logging it).
ActionReport run_read_action(const shell::App& app, const ActionPorts& ports);

}  // namespace korva::crosslang_actions
