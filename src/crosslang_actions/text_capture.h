// Copying text out of the focused application through the clipboard: the
// read copies the selection, the write selects the whole field first and
// refuses terminals. Both put back what the clipboard held. The caller holds
// the text lock around them.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "crosslang_actions/action_ports.h"

namespace korva::crosslang_actions {

// How long a copy is waited for, and how often the clipboard is looked at.
inline constexpr std::chrono::milliseconds kCopyWait{600};
inline constexpr std::chrono::milliseconds kSequencePoll{10};
inline constexpr std::chrono::milliseconds kTextPoll{15};
// Between select-all and the copy or paste that follows it.
inline constexpr std::chrono::milliseconds kSelectAllSettle{60};

// A failure text "kind: detail", or the captured text (none: nothing was
// selected, or the selection held no text, or only blanks).
using Captured = std::expected<std::optional<std::string>, std::string>;

// The target check, the held modifiers, a snapshot of the clipboard, the copy
// chord (the terminal one in a terminal), then up to 600 ms for the copy and
// up to 600 ms after the chord for its text; the clipboard restored. When the
// clipboard did not change, the snapshot is dropped, unless a copy landed
// just after the give-up, which is then undone too.
Captured capture_selection(const shell::App& app, const ActionPorts& ports);

// The write's variant: a terminal is refused ("unsupported_target: …"),
// select-all goes first, 60 ms before the copy, and the text is waited for up
// to 600 ms from before select-all. Logs the captured count even when none.
Captured capture_field(const shell::App& app, const ActionPorts& ports);

}  // namespace korva::crosslang_actions
