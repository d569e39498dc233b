// The write action: the message the person typed, in their own language, is
// taken out of the focused field, translated into the conversation's language
// in the conversation's tone, and put back in its place; the popup then shows
// what the translation says in the person's language, when they want that
// check. The speak action enters with its transcript in place of the field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "crosslang/memory_record.h"
#include "crosslang/screen_reading.h"
#include "crosslang_actions/action_ports.h"
#include "crosslang_actions/report.h"

namespace korva::crosslang_actions {

// How long the write waits for a screen context still being read before it
// translates without it.
inline constexpr std::chrono::milliseconds kWriteContextWait{250};
// The check popup sits this far right of the conversation's compose field.
inline constexpr double kAnchorOffset = 24.0;

struct WriteRan {
  ActionReport report;
};
struct WriteNeedsLanguage {
  crosslang::ConversationKey key;
};
struct WriteNoTarget {};
using WritePreparation = std::variant<WriteRan, WriteNeedsLanguage, WriteNoTarget>;

// What the write is given of the screen context.
struct ContextNotRequested {};
struct ContextPending {
  ContextReceiver receiver;
};
struct ContextReady {
  std::optional<crosslang::ScreenConversation> conversation;
};
using WriteScreenContext = std::variant<ContextNotRequested, ContextPending, ContextReady>;

// The target, its conversation and the conversation's language (from the
// memory, else learned from the screen); runs the write when one is known.
WritePreparation prepare_write(const shell::App& app, const ActionPorts& ports, std::uint64_t job,
                               std::optional<std::string> text);

// The write proper; `text` given: it is translated and inserted at the caret,
// the field is not read.
ActionReport run_write(const shell::App& app, const ActionPorts& ports, std::uint64_t job,
                       const crosslang::ConversationKey& key, const std::string& language,
                       WriteScreenContext screen, std::optional<std::string> text);

// The write thread's body: prepare, then log the report, ask for the
// language, or warn that there is no target; the write claim is given back
// at the end.
void write_action_thread(const shell::App& app, const ActionPorts& ports, std::uint64_t job);

// The popup's anchor from a compose field's rectangle: 24 px right of its
// top-left corner, when it is at least 1 x 1 (coordinates truncated, clamped
// to 32 bits, NaN as 0).
std::optional<platform::ScreenPoint> anchor_of(const std::optional<crosslang::Rect>& bounds);

}  // namespace korva::crosslang_actions
