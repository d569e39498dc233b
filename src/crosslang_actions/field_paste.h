// Putting a finished translation into the focused field: the field's text
// selected again and replaced (or, for a text the caller supplied, the
// translation inserted at the caret), the clipboard put back, the outcome
// recorded for the write's report, and the back-translation check shown when
// it is wanted.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crosslang/popup_sink.h"
#include "crosslang/translate.h"
#include "crosslang_actions/action_ports.h"
#include "crosslang_actions/report.h"
#include "platform/display.h"
#include "popup/write_report.h"

namespace korva::crosslang_actions {

// After select-all before the paste, and after the paste before the
// clipboard's counter decides whether to restore it.
inline constexpr std::chrono::milliseconds kBeforeRestore{80};
// The check popup sits this far right of the caret.
inline constexpr std::int32_t kCaretOffset = 24;

// How the paste went, read by the write once the translation has finished.
struct PasteCell {
  enum class State { Untouched, Pasted, Reported };
  std::mutex mu;
  State state = State::Untouched;
  std::uint64_t field_ms = 0;  // Pasted
  ActionReport report;         // Reported: the paste step's report (Failed, or Unchanged)
};

struct PasteContext {
  const shell::App& app;
  const ActionPorts& ports;
  std::uint64_t job = 0;                   // the write's job, which holds the write claim
  const popup::WriteReportContext& report;  // for report_write_error
  bool provided = false;                   // the caller supplied the text: insert at the caret
  std::string conversation_language;
  std::string captured_text;  // what was read from the field, or the supplied text
  SteadyTime started;
  bool back_translation = true;  // the memory's switch
  const crosslang::TranslateRequest& request;
  std::string user_language;
  PasteCell& cell;
  crosslang::SharedPopupState& check_popup;
  std::optional<platform::ScreenPoint> anchor;  // from the screen context
};

// Whether a back-translation check can tell the person anything: an outgoing
// request, a user language that is not blank and differs from the
// translation's, and a translation that differs from the text (trimmed).
bool wants_back_check(const crosslang::TranslateRequest& request, const crosslang::Translation& output,
                      std::string_view user_language);

// Places `output` and records how in the cell; true when the check follows
// (its popup is then shown, at the anchor, else beside the caret, else at the
// mouse cursor, closing when the person types). Gives the write claim back
// as soon as the text is in the field.
bool paste_translation(const PasteContext& context, const crosslang::Translation& output);

}  // namespace korva::crosslang_actions
