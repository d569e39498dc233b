/*
 * Runs the read action. It translates the selected text, or, with nothing selected, the latest
 * messages the other side wrote in the on-screen conversation, into the person's own language and
 * streams the result into a Read popup. The screen context read starts in parallel with the
 * capture. pick and choose_messages turn that context into one text within the message and
 * character limits. ReadRun holds what the failure path and the report need. After the
 * translation, the conversation is learned from whatever the outcome.
 */
#include "crosslang_actions/read_action.h"

#include <algorithm>
#include <memory>
#include <variant>

#include "base/text.h"
#include "crosslang/conversation_key.h"
#include "crosslang/detection.h"
#include "crosslang/job_run.h"
#include "crosslang/language_tags.h"
#include "crosslang/learning.h"
#include "crosslang/popup_sink.h"
#include "crosslang/read_conversation.h"
#include "crosslang_actions/text_capture.h"
#include "crosslang_actions/warm_up.h"
#include "popup/popup.h"
#include "popup/user_texts.h"
#include "settings/app_state.h"

namespace korva::crosslang_actions {

namespace {

using crosslang::MessageSender;
using crosslang::ScreenConversation;
using crosslang::ScreenMessage;

// True when the title, trimmed, starts with '@'.
bool named_with_at(const ScreenConversation& c) { return c.title && text::trim(*c.title).starts_with('@'); }

bool any_of_side(const std::vector<ScreenMessage>& m, MessageSender side) {
  return std::any_of(m.begin(), m.end(), [&](const ScreenMessage& x) { return x.sender == side; });
}

// Example: [Them a, Me b, Them c, Them d] picks c and d, everything after the last Me. With no
// Them message only the last message is picked. With no Me message, all messages are picked only
// when the title starts with '@'. [Them a, Me b] picks a, the latest non-Me message.
std::vector<const ScreenMessage*> pick(const ScreenConversation& c) {
  const auto& m = c.messages;
  std::vector<const ScreenMessage*> chosen;
  auto last_alone = [&] {
    // Here `chosen` is still empty, so the returned copy holds only the last message, or nothing
    // when there are no messages.
    if (!m.empty()) chosen.push_back(&m.back());
    return chosen;
  };
  if (!any_of_side(m, MessageSender::Them)) return last_alone();
  std::size_t from = 0;
  if (!any_of_side(m, MessageSender::Me)) {
    if (!named_with_at(c)) return last_alone();
  } else {
    for (std::size_t i = 0; i < m.size(); ++i)
      if (m[i].sender == MessageSender::Me) from = i + 1;
  }
  for (std::size_t i = from; i < m.size(); ++i) chosen.push_back(&m[i]);
  if (chosen.empty()) {
    // The person wrote last: the latest message they did not write.
    for (auto it = m.rbegin(); it != m.rend(); ++it) {
      if (it->sender != MessageSender::Me) {
        chosen.push_back(&*it);
        break;
      }
    }
  }
  return chosen;
}

// The state of one run that the failure path and the report need.
struct ReadRun {
  const shell::App& app;
  const ActionPorts& ports;
  std::uint64_t job = 0;
  SteadyTime start;
  std::string user_language;
  bool french = false;

  // Milliseconds since the run started, taken from the ports' clock.
  std::uint64_t elapsed() const { return whole_ms(start, ports.clock->now()); }

  // The failure in the popup, with no figures but the total.
  ActionReport fail(const std::string& kind, std::optional<std::uint64_t> context_ms) const {
    popup::PopupState state;
    state.job = job;
    state.target_lang = user_language;
    state.done = true;
    state.error = popup::user_message(french, kind);
    state.kind = popup::PopupKind::Read;
    popup::emit_popup(app, state);
    popup::show_popup(app, std::nullopt, false);
    ActionReport report;
    report.context_ms = context_ms;
    report.total_ms = elapsed();
    report.outcome = ActionOutcome::failed(kind);
    return report;
  }
};

std::optional<ScreenConversation> receive(std::optional<ContextReceiver>& rx) {
  // Blocks on the receiver, then drops it, so a second call returns none; a failed receive also
  // returns none.
  if (!rx) return std::nullopt;
  auto got = rx->recv();
  rx.reset();
  if (!got) return std::nullopt;
  return std::move(*got);
}

ActionReport read(const shell::App& app, const ActionPorts& ports) {
  ReadRun run{app, ports, popup::next_popup_job(app), ports.clock->now(), {}, false};
  std::optional<TargetWindow> target = foreground_window(*ports.foreground);
  // The application's own window counts as no target, so there is no conversation key and no
  // context read.
  if (target && is_own_window(*target, ports.own_executable ? ports.own_executable() : std::nullopt)) target.reset();
  warm_up_provider(app);
  const crosslang::KorvaData memory = ports.memory->load();
  run.user_language = ports.memory->effective_user_language(memory);
  run.french = popup::ui_speaks_french(app);

  std::optional<crosslang::ConversationKey> key;
  std::optional<ContextReceiver> context_rx;
  if (target) {
    key = crosslang::conversation_key(target->key_window());
    // The context read starts before the capture, so both run at the same time.
    if (memory.read_context) context_rx = start_context_read(*target, ports.reader, ports.start_thread);
  }

  Captured captured;
  {
    // The text lock is held only while the selection is captured.
    auto lock = ports.state->lock_text_io();
    captured = capture_selection(app, ports);
  }
  if (!captured) return run.fail(std::string(popup::kind_of_failure(captured.error())), std::nullopt);

  std::string text;
  std::uint32_t message_count = 0;
  std::optional<std::string> contact;
  std::optional<ScreenConversation> context;
  // An empty optional inside a successful capture means nothing was selected, so the text comes
  // from the screen context.
  const bool from_selection = captured->has_value();
  if (from_selection) {
    text = std::move(**captured);
  } else {
    // With no context read running, because there is no target or read_context is off, there is
    // nothing to fall back on.
    if (!context_rx) return run.fail("nothing_selected", std::nullopt);
    context = receive(context_rx);
    if (!context) return run.fail("nothing_to_read", std::nullopt);
    ChosenMessages chosen = choose_messages(*context);
    // The context time is reported because the context was received.
    if (chosen.text.empty()) return run.fail("nothing_to_read", context->elapsed_ms);
    text = std::move(chosen.text);
    message_count = static_cast<std::uint32_t>(chosen.count);
    contact = std::move(chosen.contact);
  }
  ActionReport report;
  report.capture_ms = run.elapsed();

  // As the translation run settles it: a reading in the user's own language
  // by a close call is no language, neither shown nor taken as a reason to
  // send nothing.
  const std::optional<std::string> detected = crosslang::detect_source_language(text, run.user_language);
  bool learn_language = true;
  // Remembered only for selected text in a known conversation whose detected base language differs
  // from the person's. learn_from_conversation is then passed false for learning the language.
  if (from_selection && detected && key && !crosslang::same_base_language(*detected, run.user_language)) {
    ports.memory->remember_detected_language(*key, *detected);
    learn_language = false;
  }

  auto state = std::make_shared<crosslang::SharedPopupState>();
  state->state.job = run.job;
  state->state.source_lang = detected;
  state->state.target_lang = run.user_language;
  state->state.kind = popup::PopupKind::Read;
  state->state.message_count = message_count;
  state->state.contact = contact;
  {
    // Emitted under the state's mutex, as every later emit in this function is.
    std::lock_guard lock(state->mu);
    popup::emit_popup(app, state->state);
  }
  popup::show_popup(app, std::nullopt, false);

  auto first_token = std::make_shared<crosslang::FirstVisible>();
  auto provider = [&] {
    const settings::AppSettings settings = settings::get_settings(app);
    return crosslang::resolve_translation_provider(settings);
  }();
  // With a provider, the JobCancelled placeholder is replaced by the stream's outcome. Without
  // one, the resolution error becomes the outcome, and the error branch below shows it.
  crosslang::JobOutcome outcome = provider.has_value() ? crosslang::JobOutcome(crosslang::JobCancelled{})
                                                       : crosslang::JobOutcome(provider.error());
  if (provider) {
    auto job = crosslang::PopupJob::create();
    ports.jobs->set_current_job(job, crosslang::PopupJobKind::Read);
    crosslang::TranslateRequest request{text, run.user_language, detected, std::nullopt, false};
    outcome = crosslang::stream_translation_to_popup(
        *ports.translation, *job, request, *provider,
        crosslang::popup_text_sink(app, ports.clock, run.start, first_token, state));
  }

  // A cancelled job is reported as superseded, and the popup is left untouched.
  if (std::holds_alternative<crosslang::JobCancelled>(outcome)) {
    report.outcome = ActionOutcome::superseded();
  } else if (auto* error = std::get_if<crosslang::TranslateError>(&outcome)) {
    std::lock_guard lock(state->mu);
    state->state.text.clear();
    state->state.done = true;
    std::optional<std::string_view> detail;
    // Only API errors carry their own text into the message; other kinds show the text for their
    // code alone.
    if (error->kind() == crosslang::TranslateError::Kind::ApiError) detail = error->text();
    state->state.error = popup::user_message(run.french, error->code(), detail);
    popup::emit_popup(app, state->state);
    report.outcome = ActionOutcome::failed(std::string(error->code()));
  } else {
    auto& translation = std::get<crosslang::Translation>(outcome);
    std::lock_guard lock(state->mu);
    state->state.text = translation.text;
    // The translation's source language replaces the detected one only when it has one.
    if (translation.source_lang) state->state.source_lang = translation.source_lang;
    state->state.done = true;
    popup::emit_popup(app, state->state);
    report.outcome = ActionOutcome::done();
  }
  report.total_ms = run.elapsed();
  {
    std::lock_guard lock(first_token->mu);
    // Set only when the sink recorded a first visible token.
    if (first_token->ms) report.first_token_ms = static_cast<std::uint64_t>(first_token->ms->count());
  }

  // The screen context arrives after the selection's translation, and is learned from whatever the outcome.
  if (context_rx) context = receive(context_rx);
  if (context) {
    report.context_ms = context->elapsed_ms;
    // Learning needs a conversation key, so a missing target skips it.
    if (key)
      (void)crosslang::learn_from_conversation(*ports.memory, *key, crosslang::to_conversation_read(*context),
                                               run.user_language, learn_language);
  }
  return report;
}

}  // namespace

ChosenMessages choose_messages(const ScreenConversation& context) {
  // The oldest messages are dropped while more than one remains and either limit is exceeded, with
  // the characters recounted each time. The last message is therefore always kept, even when it is
  // over the limits.
  std::vector<const ScreenMessage*> chosen = pick(context);
  auto chars = [&] {
    std::size_t n = 0;
    for (const auto* m : chosen) n += text::char_count(m->text);
    return n;
  };
  while (chosen.size() > 1 && (chosen.size() > kMaxReadMessages || chars() > kMaxReadChars))
    chosen.erase(chosen.begin());

  ChosenMessages out;
  // The count is taken before blank messages are skipped, so a message whose trimmed text is empty
  // still counts.
  out.count = chosen.size();
  for (const auto* m : chosen) {
    std::string trimmed = text::trim(m->text);
    if (trimmed.empty()) continue;
    if (!out.text.empty()) out.text += "\n\n";
    out.text += trimmed;
  }
  const auto& m = context.messages;
  // The contact is named only when the other side wrote and either the person also wrote or the
  // title starts with '@'.
  if (any_of_side(m, MessageSender::Them) && (any_of_side(m, MessageSender::Me) || named_with_at(context)))
    out.contact = context.contact;
  return out;
}

ActionReport run_read_action(const shell::App& app, const ActionPorts& ports) {
  // The report is logged under "read" and then returned.
  ActionReport report = read(app, ports);
  log_report("read", report);
  return report;
}

}  // namespace korva::crosslang_actions
