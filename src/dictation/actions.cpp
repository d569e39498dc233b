/*
 * Builds the process-wide table from binding id to action and carries out each action's press and
 * release. The table is made on first use through a once-cell and searched front to back by
 * find_action. The speak action looks the "transcribe" entry up in that same table and records
 * through it. The read, write and language-picker actions hand their events to entries that
 * another layer puts into the managed state. Cancel gathers a step for each piece of managed state
 * that exists and passes the set to the audio layer's cancel routine.
 */
#include "dictation/actions.h"

#include "audio/audio_commands.h"
#include "audio/recording_manager.h"
#include "base/log.h"
#include "base/once.h"
#include "dictation/coordinator.h"
#include "dictation/dictation_state.h"
#include "feedback/overlay.h"
#include "feedback/tray.h"
#include "shortcut/alt_mask.h"
#include "shortcut/registration.h"
#include "shortcut/seams.h"
#include "transcription/manager.h"

namespace korva::dictation {

namespace {

constexpr std::string_view kVoiceTarget = "korva_app_lib::korva::voice";
constexpr std::string_view kAppName = "korva";

// A function-local static, so the cell exists before the first caller touches it, whichever thread
// that is.
OnceCell<std::vector<ActionEntry>>& action_cell() {
  static OnceCell<std::vector<ActionEntry>> cell;
  return cell;
}

// Each id appears once, so find_action's first match is the only match. The two transcribe entries
// differ only in their post-processing flag.
std::vector<ActionEntry> build_action_map() {
  std::vector<ActionEntry> map;
  map.emplace_back("transcribe", std::make_shared<TranscribeAction>(false));
  map.emplace_back("transcribe_with_post_process", std::make_shared<TranscribeAction>(true));
  map.emplace_back("cancel", std::make_shared<CancelAction>());
  map.emplace_back("test", std::make_shared<TestAction>());
  map.emplace_back("korva_read", std::make_shared<ReadAction>());
  map.emplace_back("korva_write", std::make_shared<WriteAction>());
  map.emplace_back("korva_pick_language", std::make_shared<PickLanguageAction>());
  map.emplace_back("korva_speak", std::make_shared<SpeakAction>());
  return map;
}

}  // namespace

// The first call runs build_action_map and later calls get the same vector back, so the returned
// reference stays valid for the rest of the process.
const std::vector<ActionEntry>& action_map() { return action_cell().get_or_init(build_action_map); }

// This is a linear scan over the eight entries. The caller gets its own shared pointer to the
// action. For example, "korva_speak" yields the SpeakAction and an unknown id such as "foo" yields
// null.
std::shared_ptr<const shortcut::ShortcutAction> find_action(std::string_view binding_id) {
  for (const auto& [id, action] : action_map())
    if (id == binding_id) return action;
  return nullptr;
}

// The cancel happens on the press; the release does nothing.
void CancelAction::start(const shell::App& app, const std::string&, const std::string&) const {
  cancel_current_operation(app);
}

void TestAction::start(const shell::App&, const std::string& binding_id, const std::string& shortcut) const {
  // Logs at info level under the actions target with the binding id and the shortcut text, which
  // is enough to confirm a binding fires.
  log::info(kActionsTarget, "Shortcut ID '{}': Started - {} (App: {})", binding_id, shortcut, kAppName);
}

void TestAction::stop(const shell::App&, const std::string& binding_id, const std::string& shortcut) const {
  log::info(kActionsTarget, "Shortcut ID '{}': Stopped - {} (App: {})", binding_id, shortcut, kAppName);
}

void SpeakAction::start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const {
  // First, while the person still holds the keys: under the shell's shortcut
  // back-end nothing swallows the press, and the lone Alt release that follows
  // would open the focused application's menu.
  if (auto seams = app.try_state<shortcut::ShortcutSeams>(); seams && seams->key_source)
    shortcut::mask_alt_menu(*seams->key_source, shortcut);
  // The speak binding's own id goes to the dictation action, which is how the take is told apart
  // from a plain dictation. Without a "transcribe" entry, dictation_action has already warned and
  // nothing is recorded.
  if (auto action = dictation_action()) action->start(app, binding_id, shortcut);
}

void SpeakAction::stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const {
  // The release goes to the same dictation action, so the take started on the press ends here.
  if (auto action = dictation_action()) action->stop(app, binding_id, shortcut);
}

namespace {

using EntryField = std::shared_ptr<const shortcut::ShortcutAction> CrossLanguageEntries::*;

// The pointer-to-member `field` picks which of the three entries receives the event. The entries
// are looked up on every call, so entries managed after start-up are still found. Nothing happens
// when there is no CrossLanguageEntries state or when the chosen entry is null.
void forward(EntryField field, bool press, const shell::App& app, const std::string& binding_id,
             const std::string& shortcut) {
  auto entries = app.try_state<CrossLanguageEntries>();
  if (!entries || !((*entries).*field)) return;
  const auto& entry = (*entries).*field;
  if (press) entry->start(app, binding_id, shortcut);
  else entry->stop(app, binding_id, shortcut);
}

}  // namespace

void ReadAction::start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const {
  forward(&CrossLanguageEntries::read, true, app, binding_id, shortcut);
}
void ReadAction::stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const {
  forward(&CrossLanguageEntries::read, false, app, binding_id, shortcut);
}
void WriteAction::start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const {
  forward(&CrossLanguageEntries::write, true, app, binding_id, shortcut);
}
void WriteAction::stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const {
  forward(&CrossLanguageEntries::write, false, app, binding_id, shortcut);
}
void PickLanguageAction::start(const shell::App& app, const std::string& binding_id,
                               const std::string& shortcut) const {
  forward(&CrossLanguageEntries::pick_language, true, app, binding_id, shortcut);
}
void PickLanguageAction::stop(const shell::App& app, const std::string& binding_id,
                              const std::string& shortcut) const {
  forward(&CrossLanguageEntries::pick_language, false, app, binding_id, shortcut);
}

// This looks up "transcribe" rather than "transcribe_with_post_process", so speak takes are
// recorded without post-processing.
std::shared_ptr<const shortcut::ShortcutAction> dictation_action() {
  auto action = find_action("transcribe");
  if (!action) log::warn(kVoiceTarget, "korva speak: no dictation action to record with");
  return action;
}

// Each step is filled in only when the state it needs is managed. The audio layer receives the set
// of steps whether or not any optional step was filled in.
void cancel_current_operation(const shell::App& app) {
  auto audio = app.try_state<audio::AudioContext>();
  if (!audio || !audio->manager) return;
  audio::CancelSteps steps;
  // The lambdas capture the application handle by value, so each step holds its own copy of the
  // handle.
  steps.unregister_cancel_shortcut = [app] { shortcut::want_cancel_shortcut(app, false); };
  if (auto live = app.try_state<LiveStream>()) steps.close_stream_feed = [live] { live->close_stream_feed(); };
  // The start showed the take on the overlay and the tray; a cancelled take
  // leaves nothing on either.
  steps.sync_tray_idle = [app] { feedback::set_tray_activity(app, feedback::TrayActivity::Idle); };
  steps.hide_overlay = [app] { feedback::hide_overlay(app); };
  if (auto transcription = app.try_state<transcription::TranscriptionManager>()) {
    // Both transcription steps capture the manager's shared pointer, which keeps it alive for as
    // long as the steps exist.
    steps.cancel_engine_request = [transcription] { transcription->engine()->cancel_request(); };
    steps.maybe_unload_immediately = [transcription] { transcription->maybe_unload_immediately("cancellation"); };
  }
  if (auto coordinator = app.try_state<TranscriptionCoordinator>())
    steps.tell_coordinator = [coordinator](bool was_recording) { return coordinator->send_cancel(was_recording); };
  audio::cancel_current_operation(*audio->manager, steps);
}

}  // namespace korva::dictation
