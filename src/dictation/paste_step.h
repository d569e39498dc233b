// The last stage of a dictation: the paste step outputs the final text on a
// thread of its own ("paste"), unless the take was cancelled meanwhile, turns
// the outcome into a notice, hides the overlay and puts the tray back to idle,
// and announces the end with "transcription-complete-event". The emitter is
// shared with the transcription task, which ends takes without text itself.
// Logs under korva_app_lib::actions.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "shell/app.h"

namespace korva::dictation {

enum class TranscriptionOutcome : std::uint8_t { Typed, Empty, Silent, Failed };
// "typed", "empty", "silent", "failed"
std::string_view outcome_name(TranscriptionOutcome outcome);

// How a requested post-processing ended, for the notice after the paste.
enum class PostProcessFallBack : std::uint8_t { None, Failed, NoPromptSelected };

// The detail of the post-processing warning when no prompt is selected; the
// pages explain it in the person's language.
inline constexpr std::string_view kNoPromptSelectedDetail = "no_prompt_selected";

struct PasteStepInput {
  shell::App app;
  std::string text;
  SteadyTime paste_start{};  // just before the thread started; the success line measures from it
  SteadyTime wait_start{};   // when the dictation's stop began
  // The recording manager's cancel count now, and its value at the stop: a
  // change means the take was cancelled before the paste.
  std::function<std::uint64_t()> cancel_count;
  std::uint64_t cancel_count_at_stop = 0;
  // The dictation generation read when the step was started: a newer take
  // owns the overlay and the tray.
  std::uint64_t generation = 0;
  std::uint64_t sample_count = 0;  // 16 kHz mono samples of the recording
  PostProcessFallBack post_process = PostProcessFallBack::None;
};

// The body of the "paste" thread.
void paste_step(PasteStepInput input);

// Starts paste_step as a task of the app's pool, on a thread named "paste"
// while it runs, so that shutting down waits for it; the error when the task
// cannot be started (the step then never runs).
std::expected<void, std::string> spawn_paste_step(PasteStepInput input);

// {"outcome": …, "audio_seconds": sample count / 16000, "wait_seconds": time
// since the wait start (0 when it lies ahead)}, in that key order.
shell::Payload transcription_complete_payload(TranscriptionOutcome outcome, std::uint64_t sample_count,
                                              SteadyTime wait_start, SteadyTime now);

// Emits "transcription-complete-event" to every window; a failed emission is
// logged as a warning.
void emit_transcription_complete(const shell::App& app, TranscriptionOutcome outcome, std::uint64_t sample_count,
                                 SteadyTime wait_start);

}  // namespace korva::dictation
