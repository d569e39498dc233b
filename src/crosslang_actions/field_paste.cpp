#include "crosslang_actions/field_paste.h"

#include <limits>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "crosslang_actions/clipboard_io.h"
#include "crosslang_actions/text_capture.h"
#include "crosslang_actions/texts.h"
#include "dictation/paste.h"
#include "feedback/overlay.h"
#include "popup/language.h"
#include "popup/popup.h"
#include "popup/user_texts.h"
#include "settings/app_state.h"

namespace korva::crosslang_actions {

namespace {

using Step = std::expected<void, std::string>;

Step paste_result(std::expected<bool, std::string> pasted) {
  if (!pasted) return std::unexpected(fmt::format("paste_failed: {}", pasted.error()));
  // true from paste_text means the window took no input; only false counts as placed.
  if (*pasted) return std::unexpected(std::string("elevated_window: the window took no input"));
  return {};
}

// The field's text selected again and replaced, under the text lock.
Step replace_field(const PasteContext& c, const std::string& translation, bool reliable_paste) {
  const ActionPorts& ports = c.ports;
  // The lock covers the whole sequence through the clipboard restore, so no other action's key
  // presses or clipboard use interleave with the select-all and paste.
  auto lock = ports.state->lock_text_io();
  TargetCheckPorts check_ports{ports.foreground, ports.probe, ports.clock, ports.start_thread, ports.probe_wait};
  auto check = check_target(check_ports);
  if (!check) return std::unexpected(check.error());
  // A terminal target is refused before any key is sent.
  if (check->is_terminal) return std::unexpected(std::string(kUnsupportedTarget));
  ModifierReleasePorts modifiers{ports.keys, ports.clock, [&](const std::vector<std::uint32_t>& keys) {
                                   return ports.release_keys(c.app, keys);
                                 }};
  if (auto released = release_held_modifiers(modifiers); !released) return std::unexpected(released.error());
  // The reliable paste restores the clipboard itself.
  std::optional<ClipboardSnapshot> snapshot;
  if (!reliable_paste) {
    auto taken = clipboard_snapshot(*ports.clipboard, *ports.clock);
    if (!taken) return std::unexpected(fmt::format("input_failed: clipboard snapshot: {}", taken.error()));
    snapshot = std::move(*taken);
  }
  // Read before any key is sent. If the number is unchanged after the pause, nothing wrote to the
  // clipboard and the snapshot is not restored.
  const std::uint64_t old_sequence = ports.clipboard->sequence_number();
  Step pasted;
  // A failed select-all skips the paste, but the snapshot branch below still runs.
  if (auto selected = ports.send_chord(c.app, KeyChord::SelectAll); !selected) {
    pasted = std::unexpected(fmt::format("input_failed: {}", selected.error()));
  } else {
    ports.clock->sleep_for(kSelectAllSettle);
    pasted = paste_result(ports.paste_text(c.app, translation));
  }
  if (snapshot) {
    ports.clock->sleep_for(kBeforeRestore);
    if (ports.clipboard->sequence_number() != old_sequence) {
      if (auto restored = clipboard_restore(*ports.clipboard, *ports.clock, std::move(*snapshot)); !restored)
        log::warn(kTextIoTarget, "korva text_io: could not restore the clipboard: {}", restored.error());
    }
  }
  return pasted;
}

Step place(const PasteContext& c, const std::string& translation) {
  // The translation goes out as it is: no trailing blank, no Enter, never left on the clipboard.
  dictation::RawPasteScope raw;
  const settings::AppSettings s = settings::get_settings(c.app);
  if (s.paste_method == settings::PasteMethod::None)
    return std::unexpected(std::string("paste_failed: the paste method is set to none"));
  // Provided text is pasted straight into the focus, with no target check, no select-all and no
  // snapshot.
  if (c.provided) return paste_result(c.ports.paste_text(c.app, translation));
  return replace_field(c, translation, s.reliable_paste);
}

void record(PasteCell& cell, PasteCell::State state, std::uint64_t field_ms, ActionReport report = {}) {
  std::lock_guard lock(cell.mu);
  cell.state = state;
  cell.field_ms = field_ms;
  cell.report = std::move(report);
}

std::optional<platform::ScreenPoint> caret_anchor(const ActionPorts& ports) {
  if (!ports.caret) return std::nullopt;
  auto at = ports.caret->caret_position();
  if (!at) return std::nullopt;
  const std::int64_t x = static_cast<std::int64_t>(at->x) + kCaretOffset;
  // The sum is formed in 64 bits and clamped at the int32 maximum, so an x near the top plus the
  // offset cannot wrap to a negative coordinate.
  at->x = static_cast<std::int32_t>(std::min<std::int64_t>(x, std::numeric_limits<std::int32_t>::max()));
  return at;
}

}  // namespace

bool wants_back_check(const crosslang::TranslateRequest& request, const crosslang::Translation& output,
                      std::string_view user_language) {
  // Example: an outgoing request translated into a language other than the user's, with text that
  // differs after trimming, gets a check. Output in the user's own language, or text unchanged
  // after trimming, does not.
  if (!request.outgoing) return false;
  if (text::is_blank(user_language)) return false;
  if (popup::same_language(output.target_lang, user_language)) return false;
  return text::trim(output.text) != text::trim(request.text);
}

bool paste_translation(const PasteContext& c, const crosslang::Translation& output) {
  const std::string trimmed = text::trim(output.text);
  if (trimmed.empty()) {
    record(c.cell, PasteCell::State::Reported, 0,
           popup::report_write_error(c.report, "empty", std::nullopt, c.conversation_language));
    return false;
  }
  // Both sides are trimmed, so output "Hi " against captured "Hi" counts as already in the
  // language. Nothing is pasted, and the report carries the unchanged outcome.
  if (!c.provided && trimmed == text::trim(c.captured_text)) {
    ActionReport report = popup::report_write_error(c.report, "already_in_language", std::nullopt,
                                                    c.conversation_language);
    report.outcome = ActionOutcome::unchanged();
    record(c.cell, PasteCell::State::Reported, 0, std::move(report));
    return false;
  }

  if (Step placed = place(c, output.text); !placed) {
    // The failure text's prefix (such as "paste_failed" or "input_failed") picks the kind shown in
    // the report.
    const std::string kind(popup::kind_of_failure(placed.error()));
    log::info(kActionsTarget, "korva write: the translation was not placed: {}", placed.error());
    record(c.cell, PasteCell::State::Reported, 0,
           popup::report_write_error(c.report, kind, std::nullopt, c.conversation_language));
    return false;
  }

  feedback::hide_overlay(c.app);
  // A new write may start while the check still runs.
  c.ports.state->release_write(c.job);
  // Milliseconds from the action's start until the field was placed, recorded with the Pasted
  // state.
  const std::uint64_t field_ms = whole_ms(c.started, c.ports.clock->now());
  const bool check = c.back_translation && wants_back_check(c.request, output, c.user_language);
  record(c.cell, PasteCell::State::Pasted, field_ms);
  // The return value is true only when the check popup was shown below.
  if (!check) return false;
  {
    // The check popup's state is read under its mutex while it is emitted.
    std::lock_guard lock(c.check_popup.mu);
    popup::emit_popup(c.app, c.check_popup.state);
  }
  // The given anchor wins; without it the popup goes beside the caret, or has no anchor when the
  // caret cannot be found.
  popup::show_popup(c.app, c.anchor ? c.anchor : caret_anchor(c.ports), true);
  return true;
}

}  // namespace korva::crosslang_actions
