/*
 * Hands one dictated transcript to the write action. run_speak takes a job number from the picker
 * and waits for the write slot, then prepare_write either runs the write, reports that the
 * conversation's language is needed, or finds no target. When the slot never frees or there is no
 * target, show_spoken_text puts the transcript in the popup to copy. Once claimed, the slot is
 * released on every return, and the latency line restates the report's times from the end of
 * speech.
 */
#include "crosslang_actions/speak.h"

#include <fmt/format.h>

#include "base/log.h"
#include "crosslang_actions/picker.h"
#include "crosslang_actions/texts.h"
#include "crosslang_actions/write_action.h"
#include "feedback/overlay.h"
#include "popup/popup.h"
#include "popup/user_texts.h"

namespace korva::crosslang_actions {

namespace {

// Adds the write's start offset to a report time: with base 300 and a first token at 120 ms the
// line shows Some(420); a missing time stays None.
std::string shifted(std::uint64_t base, const std::optional<std::uint64_t>& ms) {
  return ms ? fmt::format("Some({})", base + *ms) : std::string("None");
}

}  // namespace

std::string_view field_busy_notice(bool french) {
  return french ? "korva écrivait encore le message précédent." : "korva was still writing the previous message.";
}

void show_spoken_text(const shell::App& app, const ActionPorts& ports, std::uint64_t job, const std::string& transcript,
                      std::string_view notice, bool french) {
  popup::PopupState state;
  state.job = job;
  state.target_lang = ports.memory->effective_user_language(ports.memory->load());
  state.text = transcript;
  state.done = true;
  state.kind = popup::PopupKind::Unwritten;
  // The notice and the copy suffix are joined by one space into the popup's error text.
  state.error = fmt::format("{} {}", notice, popup::supplied_text_suffix(french));
  popup::emit_popup(app, state);
  popup::show_popup(app, std::nullopt, false);
}

std::string speak_latency_line(std::uint64_t transcribed_ms, std::uint64_t write_start_ms, const ActionReport& r) {
  return fmt::format(
      "korva speak latency from the end of speech: transcribed {} ms, write starts {} ms, first word {} ms, field {} ms, "
      "back first {} ms, back done {} ms",
      transcribed_ms, write_start_ms, shifted(write_start_ms, r.first_token_ms), shifted(write_start_ms, r.field_ms),
      shifted(write_start_ms, r.back_first_ms), shifted(write_start_ms, r.back_done_ms));
}

void run_speak(const shell::App& app, LanguagePicker& picker, SpeakInput input) {
  const ActionPorts& ports = picker.actions();
  Clock& clock = *ports.clock;
  const std::uint64_t job = picker.next_job();
  const SteadyTime started = clock.now();

  // Polls every kSpeakFieldPoll and gives up only once more than kSpeakFieldWait has passed;
  // nothing is claimed yet, so this early return has nothing to release.
  while (!ports.state->claim_write(job)) {
    if (clock.now() - started > kSpeakFieldWait) {
      log::warn(kActionsTarget, "korva speak: a write kept the field, nothing written");
      feedback::hide_overlay(app);
      const bool french = popup::ui_speaks_french(app);
      show_spoken_text(app, ports, job, input.transcript, field_busy_notice(french), french);
      return;
    }
    clock.sleep_for(kSpeakFieldPoll);
  }
  // Releases this job's write slot when run_speak leaves through any branch below, the hand-over
  // to the picker included.
  struct Release {
    ActionState& state;
    std::uint64_t job;
    ~Release() { state.release_write(job); }
  } release{*ports.state, job};

  (void)ports.state->take_pending_spoken_text(std::nullopt);
  if (ports.jobs) ports.jobs->cancel_check_job();

  // Counted from the end of speech, so it includes the transcription and the wait for the field.
  const std::uint64_t write_start = whole_ms(input.speech_ended, clock.now());
  WritePreparation prepared = prepare_write(app, ports, job, input.transcript);
  if (auto* ran = std::get_if<WriteRan>(&prepared)) {
    log_report("speak", ran->report);
    log::info(kActionsTarget, "{}",
              speak_latency_line(whole_ms(input.speech_ended, input.transcript_ready), write_start, ran->report));
  } else if (auto* need = std::get_if<WriteNeedsLanguage>(&prepared)) {
    // The transcript is stored under the conversation key's id before the picker opens with the
    // write intent.
    ports.state->store_pending_spoken_text(need->key.id, std::move(input.transcript));
    feedback::hide_overlay(app);
    picker.open(app, need->key, PickerIntent::Write);
  } else {
    log::warn(kActionsTarget, "korva speak: no target window");
    feedback::hide_overlay(app);
    const bool french = popup::ui_speaks_french(app);
    show_spoken_text(app, ports, job, input.transcript, popup::user_message(french, "no_target"), french);
  }
}

void speak_transcript(const shell::App& app, SpeakInput input) {
  // Without a picker nothing can run the write, so only the transcript's size is logged.
  if (auto picker = app_picker(app)) return run_speak(app, *picker, std::move(input));
  log::info(kActionsTarget, "korva speak: no write action to take the transcript ({} bytes); it is dropped",
            input.transcript.size());
}

}  // namespace korva::crosslang_actions
