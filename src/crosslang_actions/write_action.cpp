/*
 * Runs the write action. It takes given text or captures the focused field, translates it into the
 * conversation's language, and pastes the result through paste_translation, with an optional
 * back-translation shown in a check popup. prepare_write finds the target window and conversation
 * key, starts a screen-context read when memory asks for one, and then either runs at once, learns
 * the language from the screen first, or asks for a language. run_write shares a PasteCell, a
 * check-popup state and timing cells, each guarded by a mutex, with the translation hooks. It then
 * settles one ActionReport from the outcome and the cell. write_action_thread logs that result and
 * ends by releasing the job's write claim.
 */
#include "crosslang_actions/write_action.h"

#include <cmath>
#include <limits>
#include <memory>

#include "base/log.h"
#include "base/text.h"
#include "crosslang/conversation_key.h"
#include "crosslang/learning.h"
#include "crosslang/outgoing.h"
#include "crosslang/popup_sink.h"
#include "crosslang/read_conversation.h"
#include "crosslang_actions/field_paste.h"
#include "crosslang_actions/text_capture.h"
#include "crosslang_actions/texts.h"
#include "crosslang_actions/tone_instructions.h"
#include "crosslang_actions/warm_up.h"
#include "feedback/overlay.h"
#include "popup/popup.h"
#include "popup/user_texts.h"
#include "settings/app_state.h"

namespace korva::crosslang_actions {

namespace {

using crosslang::ScreenConversation;

std::int32_t to_i32(double v) {
  // NaN becomes 0, other values are truncated toward zero and clamped: -3.7 gives -3, and 1e12
  // gives the int32 maximum.
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

void learn(const ActionPorts& ports, const crosslang::ConversationKey& key, const ScreenConversation& conversation,
           const std::string& user_language) {
  (void)crosslang::learn_from_conversation(*ports.memory, key, crosslang::to_conversation_read(conversation),
                                           user_language, true);
}

std::optional<std::uint64_t> read_cell(std::mutex& mu, const std::optional<std::uint64_t>& cell) {
  // The cell is copied out under the lock that the hooks write it under.
  std::lock_guard lock(mu);
  return cell;
}

}  // namespace

std::optional<platform::ScreenPoint> anchor_of(const std::optional<crosslang::Rect>& bounds) {
  // The negated comparisons also reject NaN sizes; anything under 1 pixel wide or high yields no
  // anchor. x is shifted by kAnchorOffset, and y is kept.
  if (!bounds || !(bounds->width >= 1.0) || !(bounds->height >= 1.0)) return std::nullopt;
  return platform::ScreenPoint{to_i32(bounds->x + kAnchorOffset), to_i32(bounds->y)};
}

ActionReport run_write(const shell::App& app, const ActionPorts& ports, std::uint64_t job,
                       const crosslang::ConversationKey& key, const std::string& language,
                       WriteScreenContext screen, std::optional<std::string> given) {
  Clock& clock = *ports.clock;
  const SteadyTime start = clock.now();
  const bool french = popup::ui_speaks_french(app);
  const std::string user_language = ports.memory->effective_user_language(ports.memory->load());
  const bool provided = given.has_value();
  popup::WriteReportContext report_context{app, french, job, given, user_language, start};
  // Each failure is reported through the popup, and that report becomes run_write's return value.
  auto fail = [&](std::string_view kind, std::optional<std::string_view> detail, std::string_view lang) {
    return popup::report_write_error(report_context, kind, detail, lang);
  };

  feedback::show_overlay_state(app, "processing");
  // The warm-up starts before the provider check and resolves the provider on its own.
  warm_up_provider(app);
  {
    const settings::AppSettings settings = settings::get_settings(app);
    // The settings copy is scoped, so it is released before the capture starts.
    if (auto provider = crosslang::resolve_translation_provider(settings); !provider)
      return fail(provider.error().code(), std::nullopt, language);
  }

  std::string text;
  if (given) {
    text = std::move(*given);
  } else {
    Captured captured;
    {
      // The text lock covers only the capture itself.
      auto lock = ports.state->lock_text_io();
      captured = capture_field(app, ports);
    }
    if (!captured) return fail(popup::kind_of_failure(captured.error()), std::nullopt, language);
    // A successful capture with no text is reported as empty_field, not as an error from the
    // capture.
    if (!*captured) return fail("empty_field", std::nullopt, language);
    text = std::move(**captured);
  }
  ActionReport report;
  report.capture_ms = whole_ms(start, clock.now());

  // The screen context: at most 250 ms more; a later one is learned after the translation.
  std::optional<ScreenConversation> context;
  std::optional<ContextReceiver> late;
  // A ready context is used as is. A pending one gets up to kWriteContextWait; on a timeout its
  // receiver is kept for after the translation, and any other receive error drops it.
  if (auto* ready = std::get_if<ContextReady>(&screen)) {
    context = std::move(ready->conversation);
  } else if (auto* pending = std::get_if<ContextPending>(&screen)) {
    auto got = pending->receiver.recv_for(clock, kWriteContextWait);
    if (got) {
      context = std::move(*got);
    } else if (got.error() == RecvError::Timeout) {
      late = std::move(pending->receiver);
    }
  }
  if (context) {
    learn(ports, key, *context, user_language);
    report.context_ms = context->elapsed_ms;
  }

  const crosslang::KorvaData memory = ports.memory->load();
  std::string target_language = language;
  std::optional<std::string> instructions;
  // Memory is loaded after the learn above, so a language just learned applies. A stored
  // conversation language overrides the `language` argument.
  if (auto it = memory.conversations.find(key.id); it != memory.conversations.end()) {
    target_language = it->second.language;
    if (it->second.tone) instructions = build_register_instructions(it->second.tone->profile);
  }
  const std::optional<platform::ScreenPoint> anchor = context ? anchor_of(context->compose_rect) : std::nullopt;

  const crosslang::TranslateRequest request{text, target_language, std::nullopt, instructions, true};
  PasteCell cell;
  crosslang::SharedPopupState check_popup;
  check_popup.state.job = job;
  check_popup.state.source_lang = target_language;
  check_popup.state.target_lang = user_language;
  check_popup.state.kind = popup::PopupKind::Check;
  std::mutex cells_mu;
  std::optional<std::uint64_t> first_token_ms;
  std::optional<std::uint64_t> back_first_ms;
  // paste holds references to locals such as cell and check_popup, which all outlive
  // translate_outgoing.
  PasteContext paste{app,  ports, job, report_context, provided, target_language, text, start,
                     memory.back_translation, request, user_language, cell, check_popup, anchor};

  crosslang::JobOutcome outcome = crosslang::JobCancelled{};
  {
    const settings::AppSettings settings = settings::get_settings(app);
    // The provider is resolved a second time; a failure here becomes the outcome and is settled
    // like a translate error.
    auto provider = crosslang::resolve_translation_provider(settings);
    if (!provider) {
      outcome = provider.error();
    } else {
      auto token = crosslang::PopupJob::create();
      crosslang::OutgoingHooks hooks;
      hooks.sink = [&](const std::string&) {
        std::lock_guard lock(cells_mu);
        // Only the first token's time is kept.
        if (!first_token_ms) first_token_ms = whole_ms(start, clock.now());
      };
      hooks.on_translated = [&](const crosslang::Translation& t) { return paste_translation(paste, t); };
      hooks.check_sink = [&](const std::string& t) {
        {
          // cells_mu is released before check_popup.mu is taken, so the two locks are never held
          // together.
          std::lock_guard lock(cells_mu);
          if (!back_first_ms) back_first_ms = whole_ms(start, clock.now());
        }
        std::lock_guard lock(check_popup.mu);
        check_popup.state.text = t;
        popup::emit_popup(app, check_popup.state);
      };
      hooks.popup_visible = [&app] {
        auto p = popup::app_popup(app);
        return p && p->visible();
      };
      bool shown = false;
      outcome = crosslang::translate_outgoing(*ports.translation, *ports.jobs, request, *provider, user_language,
                                              token, shown, hooks);
    }
  }

  // Settling: the translation's end and what the paste step recorded.
  PasteCell::State state;
  std::uint64_t field_ms = 0;
  ActionReport pasted_report;
  {
    std::lock_guard lock(cell.mu);
    state = cell.state;
    field_ms = cell.field_ms;
    pasted_report = cell.report;
  }
  auto* error = std::get_if<crosslang::TranslateError>(&outcome);
  auto* translation = std::get_if<crosslang::Translation>(&outcome);
  ActionReport settled;
  // The cases are tried in order. An error with an untouched cell is reported. A reported cell
  // keeps the paste step's report. An untouched cell without an error, for example a cancelled
  // job, gives "empty". Any other state counts as pasted and done.
  if (error && state == PasteCell::State::Untouched) {
    std::optional<std::string_view> detail;
    if (error->kind() == crosslang::TranslateError::Kind::ApiError) detail = error->text();
    settled = fail(error->code(), detail, target_language);
  } else if (state == PasteCell::State::Reported) {
    settled = std::move(pasted_report);  // its popup is shown already
  } else if (state == PasteCell::State::Untouched) {
    settled = fail("empty", std::nullopt, target_language);
  } else {
    settled.field_ms = field_ms;
    settled.outcome = ActionOutcome::done();
    // The final check popup is sent only when back-translation is on and wants_back_check agrees;
    // a missing back text shows back_failed.
    if (translation && memory.back_translation && wants_back_check(request, *translation, user_language)) {
      popup::PopupState done;
      {
        std::lock_guard lock(check_popup.mu);
        done = check_popup.state;
      }
      done.done = true;
      if (translation->back_text) {
        done.text = *translation->back_text;
      } else {
        done.error = popup::user_message(french, "back_failed");
      }
      popup::emit_popup(app, done);
    }
    if (translation && translation->back_text) settled.back_done_ms = whole_ms(start, clock.now());
  }
  // Capture and context times are carried over, because `settled` replaces the earlier report.
  settled.capture_ms = report.capture_ms;
  settled.context_ms = report.context_ms;
  settled.first_token_ms = read_cell(cells_mu, first_token_ms);
  settled.back_first_ms = read_cell(cells_mu, back_first_ms);
  settled.total_ms = whole_ms(start, clock.now());
  report = std::move(settled);

  if (late) {
    // This waits without a limit for the late context; its time overrides context_ms, and the
    // conversation is learned after the translation.
    auto got = late->recv();
    late.reset();
    if (got && *got) {
      report.context_ms = (*got)->elapsed_ms;
      learn(ports, key, **got, user_language);
    }
  }
  return report;
}

WritePreparation prepare_write(const shell::App& app, const ActionPorts& ports, std::uint64_t job,
                               std::optional<std::string> text) {
  std::optional<TargetWindow> target = foreground_window(*ports.foreground);
  // The application's own window counts as no target.
  if (!target || is_own_window(*target, ports.own_executable ? ports.own_executable() : std::nullopt))
    return WriteNoTarget{};
  const crosslang::ConversationKey key = crosslang::conversation_key(target->key_window());
  const crosslang::KorvaData memory = ports.memory->load();
  std::optional<ContextReceiver> rx;
  // The context read starts before any branch, so it runs alongside the later steps.
  if (memory.read_context) rx = start_context_read(*target, ports.reader, ports.start_thread);

  if (auto it = memory.conversations.find(key.id); it != memory.conversations.end()) {
    WriteScreenContext screen = ContextNotRequested{};
    if (rx) screen = ContextPending{std::move(*rx)};
    // For a known conversation the write runs at once, and any context stays pending.
    return WriteRan{run_write(app, ports, job, key, it->second.language, std::move(screen), std::move(text))};
  }
  std::optional<ScreenConversation> conversation;
  if (rx) {
    // For an unknown conversation this blocks without a limit on the whole context read, because
    // the language must come from it.
    auto got = rx->recv();
    rx.reset();
    if (got && *got) conversation = std::move(**got);
  }
  const std::string user_language = ports.memory->effective_user_language(memory);
  if (conversation) {
    auto learned = crosslang::learn_from_conversation(*ports.memory, key, crosslang::to_conversation_read(*conversation),
                                                      user_language, true);
    if (learned)
      return WriteRan{
          run_write(app, ports, job, key, *learned, ContextReady{std::move(conversation)}, std::move(text))};
  }
  // Reached when there was no context or nothing could be learned from it.
  return WriteNeedsLanguage{key};
}

void write_action_thread(const shell::App& app, const ActionPorts& ports, std::uint64_t job) {
  // No text is given, so run_write captures the field.
  WritePreparation prepared = prepare_write(app, ports, job, std::nullopt);
  if (auto* ran = std::get_if<WriteRan>(&prepared)) {
    log_report("write", ran->report);
  } else if (auto* need = std::get_if<WriteNeedsLanguage>(&prepared)) {
    if (ports.open_picker) {
      ports.open_picker(app, need->key);
    } else {
      log::info(kActionsTarget, "korva write: no language known for {} and no picker to ask", need->key.id);
    }
  } else {
    log::warn(kActionsTarget, "korva write: no target window");
  }
  // The claim is released on every path, including no target and a missing language.
  ports.state->release_write(job);
}

}  // namespace korva::crosslang_actions
