/*
 * Routes each shortcut event. The three dictation bindings go to the CoordinatorInput in managed
 * state, with the activation mode and hold threshold from the current settings. Other bindings
 * look up their action in the ActionTable and call start on a press and stop on a release;
 * "cancel" acts only on presses during a recording. hold_threshold_duration converts the
 * millisecond setting, saturating instead of overflowing.
 */
#include "shortcut/handler.h"

#include <limits>

#include "audio/audio_commands.h"
#include "base/log.h"
#include "settings/app_state.h"

namespace korva::shortcut {

namespace {

bool recording_in_progress(const shell::App& app) {
  // Missing audio state or a missing manager counts as not recording, so a cancel press is
  // ignored.
  auto audio = app.try_state<audio::AudioContext>();
  return audio && audio->manager && audio->manager->is_recording();
}

}  // namespace

bool is_coordinator_binding(std::string_view binding_id) {
  return binding_id == "transcribe" || binding_id == "transcribe_with_post_process" || binding_id == "korva_speak";
}

std::chrono::nanoseconds hold_threshold_duration(std::uint64_t ms) {
  constexpr std::uint64_t kMaxNanos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Splitting into seconds and a remainder lets the overflow be checked before multiplying. For
  // example, 1500 ms gives 1 s plus 500,000,000 ns, which is 1,500,000,000 ns; a value whose
  // seconds exceed (max − nanos) / 1e9 returns the maximum.
  std::uint64_t seconds = ms / 1000;
  std::uint64_t nanos = (ms % 1000) * 1'000'000;
  if (seconds > (kMaxNanos - nanos) / 1'000'000'000) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1'000'000'000 + nanos));
}

void handle_shortcut_event(const shell::App& app, const std::string& binding_id, const std::string& shortcut,
                           bool pressed, std::optional<SteadyTime> at) {
  // Read for every event, so a changed mode or threshold applies from the next key on.
  settings::AppSettings settings = settings::get_settings(app);

  if (is_coordinator_binding(binding_id)) {
    auto coordinator = app.try_state<CoordinatorInput>();
    // Without a coordinator the event is dropped with a warning; it is never passed to an action.
    if (!coordinator) {
      log::warn(kHandlerTarget, "TranscriptionCoordinator is not initialized");
      return;
    }
    // from_cli is false because these events come from a key back-end, not from a second launch.
    coordinator->send_input(binding_id, shortcut, pressed, settings.shortcut_activation,
                            hold_threshold_duration(settings.hold_threshold_ms), false, at);
    return;
  }

  auto table = app.try_state<ActionTable>();
  // A missing table is treated the same as a missing action.
  std::shared_ptr<const ShortcutAction> action = table ? table->find(binding_id) : nullptr;
  if (!action) {
    log::warn(kHandlerTarget, "No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}",
              binding_id, shortcut, pressed);
    return;
  }
  if (binding_id == "cancel") {
    // Cancel is only registered while a take records; a stray press or any
    // release must not cancel a transcription that is already under way.
    if (pressed && recording_in_progress(app)) action->start(app, binding_id, shortcut);
    return;
  }
  if (pressed) {
    action->start(app, binding_id, shortcut);
  } else {
    action->stop(app, binding_id, shortcut);
  }
}

}  // namespace korva::shortcut
