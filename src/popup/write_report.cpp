/*
 * Describes how a run ended and reports a write action's failure. It hides the overlay, fills a
 * popup state with the failure's sentence (plus a suffix when one applies) and shows it, then
 * returns a report holding Failed(kind) and the time since the run started.
 */
#include "popup/write_report.h"

#include <chrono>

#include <fmt/format.h>

#include "feedback/overlay.h"
#include "popup/popup.h"
#include "popup/user_texts.h"

namespace korva::popup {

// The switch covers each Kind; the trailing return is reached only for a value outside the enum.
std::string ActionOutcome::debug_form() const {
  switch (kind) {
    case Kind::Done: return "Done";
    case Kind::Unchanged: return "Unchanged";
    case Kind::Superseded: return "Superseded";
    case Kind::Failed: return fmt::format("Failed(\"{}\")", failure);
  }
  return "Done";
}

ActionReport report_write_error(const WriteReportContext& context, std::string_view kind,
                                std::optional<std::string_view> detail, std::string_view language) {
  const shell::App& app = context.app;
  feedback::hide_overlay(app);

  std::string message = user_message(context.french, kind, detail);
  PopupState state;
  state.job = context.job;
  state.target_lang = std::string(language);
  // A supplied text is shown in the popup for copying, in the user's own language, so target_lang
  // is replaced by user_language.
  if (context.supplied_text) {
    message = fmt::format("{} {}", message, supplied_text_suffix(context.french));
    state.text = *context.supplied_text;
    state.target_lang = context.user_language;
  } else if (kind == "empty_field" || kind == "already_in_language") {
    message = fmt::format("{} {}", message, text_unchanged_suffix(context.french));
  }
  state.done = true;
  state.error = std::move(message);
  emit_popup(app, state);
  show_popup(app, std::nullopt, false);

  ActionReport report;
  const auto elapsed = app.clock().now() - context.started;
  // The elapsed count is held at zero or more before the cast, so a negative difference cannot
  // wrap to a huge unsigned value. For example, 1.2 s gives 1200.
  report.total_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  report.outcome = ActionOutcome::failed(std::string(kind));
  return report;
}

}  // namespace korva::popup
