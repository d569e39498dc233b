// The binding commands on each back-end: a new shortcut is stored only once
// the back-end took it, a refused or invalid one leaves the old key working,
// and suspending and resuming leave every binding registered once.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shortcut/bindings.h"
#include "shortcut_app.h"

namespace korva::shortcut {
namespace {

using ipc::testing::Answer;
using nlohmann::json;
using platform::Verdict;
using settings::KeyboardImplementation;
using V = std::vector<std::string>;

// The answer of a command that returns `ipc::Unit`: success flag set and the JSON text "null".
const Answer kNull{true, "null"};

// The success answer of change_binding and reset_binding. `ordered_json` keeps the keys in
// insertion order, so the dumped text compares only if the command writes its keys in this same
// order.
Answer accepted(const std::string& id, const std::string& name, const std::string& description,
                const std::string& default_text, const std::string& current) {
  return {true, nlohmann::ordered_json{{"success", true},
                                       {"binding",
                                        {{"id", id},
                                         {"name", name},
                                         {"description", description},
                                         {"default_binding", default_text},
                                         {"current_binding", current}}},
                                       {"error", nullptr}}
                    .dump()};
}
// A refusal is still a call that succeeded, carrying `"success": false` and the reason. `failed`
// below is a call that errored, with its message quoted as a JSON string.
Answer refused(const std::string& reason) {
  return {true, nlohmann::ordered_json{{"success", false}, {"binding", nullptr}, {"error", reason}}.dump()};
}
Answer failed(const std::string& text) { return {false, json(text).dump()}; }

// The argument object of change_binding.
json change(const std::string& id, const std::string& text) { return {{"id", id}, {"binding", text}}; }

using Bindings = ShortcutApp;

// On the pelto-keys back-end, change_binding stores a text only after the back-end took it. An
// invalid, blank or already-held text leaves the earlier shortcut stored and working.
TEST_F(Bindings, OnTheProgramsOwnBackEndANewShortcutIsStoredOnlyOnceItIsTaken) {
  ASSERT_EQ(init_pelto_keys_shortcuts(app_), ShortcutResult{});
  const std::string description = "Converts your speech into text.";

  EXPECT_EQ(call("change_binding", change("transcribe", "ctrl+j")),
            accepted("transcribe", "Transcribe", description, "ctrl+space", "ctrl+j"));
  EXPECT_EQ(current_binding("transcribe"), "ctrl+j");
  // After the change, the earlier keys are no longer withheld from other applications.
  EXPECT_EQ(press_ctrl_space(), Verdict::Pass) << "the old keys are free again";
  test_keys::down(*keys_source_, test_keys::kCtrlL);
  EXPECT_EQ(test_keys::down(*keys_source_, test_keys::kJ), Verdict::Swallow);
  test_keys::up(*keys_source_, test_keys::kJ);
  test_keys::up(*keys_source_, test_keys::kCtrlL);

  // Refused before any back-end sees it: the call fails, nothing changes.
  log_->clear();
  // A text the back-end's parser refuses is a call error, not a refusal. It is logged at WARN at
  // the shortcut target.
  EXPECT_EQ(call("change_binding", change("transcribe", "a+b")),
            failed("Invalid shortcut for PeltoKeys: Invalid hotkey format: Multiple keys specified: already have a "
                   "key, found 'b'"));
  EXPECT_EQ(logged({kShortcutTarget}),
            V{"WARN change_binding validation error: Invalid shortcut for PeltoKeys: Invalid hotkey format: Multiple "
              "keys specified: already have a key, found 'b'"});
  // A text made only of whitespace fails with a message of its own, different from the validator's
  // "Shortcut cannot be empty".
  EXPECT_EQ(call("change_binding", change("transcribe", " \t")), failed("Binding cannot be empty"));
  EXPECT_EQ(current_binding("transcribe"), "ctrl+j");
  test_keys::down(*keys_source_, test_keys::kCtrlL);
  EXPECT_EQ(test_keys::down(*keys_source_, test_keys::kJ), Verdict::Swallow) << "the old shortcut works again";
  test_keys::up(*keys_source_, test_keys::kJ);
  test_keys::up(*keys_source_, test_keys::kCtrlL);

  // Another binding's keys: the back-end refuses, the old shortcut stays.
  EXPECT_EQ(call("change_binding", change("korva_read", "ctrl+j")),
            refused("Failed to register shortcut: Failed to register hotkey: Hotkey already registered: Ctrl+J (id: "
                    "HotkeyId(6))"));
  // korva_read keeps its default ctrl+alt+r.
  EXPECT_EQ(current_binding("korva_read"), "ctrl+alt+r");

  // The same text again is no duplicate: its registration goes first.
  EXPECT_EQ(call("change_binding", change("transcribe", "ctrl+j")),
            accepted("transcribe", "Transcribe", description, "ctrl+space", "ctrl+j"));
  // A reset stores the default text "ctrl+space" again and registers it, so the press below is
  // swallowed.
  EXPECT_EQ(call("reset_binding", {{"id", "transcribe"}}),
            accepted("transcribe", "Transcribe", description, "ctrl+space", "ctrl+space"));
  EXPECT_EQ(press_ctrl_space(), Verdict::Swallow);
  EXPECT_EQ(call("reset_binding", {{"id", "transcribe"}}),
            accepted("transcribe", "Transcribe", description, "ctrl+space", "ctrl+space"))
      << "a binding at its default is reset all the same";
  EXPECT_EQ(press_ctrl_space(), Verdict::Swallow);

  // An unknown id is a call error for reset_binding but a refusal for change_binding, with
  // different messages.
  EXPECT_EQ(call("reset_binding", {{"id", "nope"}}), failed("Binding with id 'nope' not found"));
  log_->clear();
  EXPECT_EQ(call("change_binding", change("nope", "ctrl+k")), refused("Binding with id 'nope' not found in defaults"));
  EXPECT_EQ(logged({kShortcutTarget}), V{"WARN change_binding error: Binding with id 'nope' not found in defaults"});
  // The refused change stores nothing under the unknown id.
  EXPECT_FALSE(stored().bindings.contains("nope"));
}

// On the shell service, a combination already held by another binding is refused, and the
// binding's old shortcut is registered again.
TEST_F(Bindings, OnTheShellServiceAComboHeldByAnotherBindingIsRefusedAndTheOldOneRegisteredAgain) {
  use(KeyboardImplementation::Shell);
  init_shell_shortcuts(app_);
  V before = registered();
  log_->clear();
  EXPECT_EQ(call("change_binding", change("korva_read", "ctrl+space")),
            refused("Failed to register shortcut: Shortcut 'ctrl+space' is already in use"));
  EXPECT_EQ(current_binding("korva_read"), "ctrl+alt+r");
  V after = registered();
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  // Both lists are sorted because re-registration can change the order in which the service lists
  // its shortcuts.
  EXPECT_EQ(after, before) << "the old shortcut is registered again";
  EXPECT_EQ(logged({kShortcutTarget}),
            V{"ERROR change_binding error: Failed to register shortcut: Shortcut 'ctrl+space' is already in use"});

  // A modifier-only text is refused by the shell's rules before registering.
  EXPECT_EQ(call("change_binding", change("korva_read", "ctrl+alt")),
            failed("Shell shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers"));
  // The shell's validation fails before the old shortcut is touched, so it stays stored and
  // registered.
  EXPECT_EQ(current_binding("korva_read"), "ctrl+alt+r");
}

// With None, any text is stored as it is. A cancel text is stored without being validated and
// without reaching the service.
TEST_F(Bindings, WithoutABackEndAnyTextIsStoredAndTheCancelBindingNeverReachesOne) {
  use(KeyboardImplementation::None);
  EXPECT_EQ(call("change_binding", change("korva_write", "anything at all")),
            accepted("korva_write", "Write a message", "Replaces the message you are typing with its translation.",
                     "ctrl+alt+t", "anything at all"));
  EXPECT_EQ(current_binding("korva_write"), "anything at all");

  // The cancel key is registered only while a recording runs: a text no
  // back-end can take is stored as it is.
  use(KeyboardImplementation::Shell);
  EXPECT_EQ(call("change_binding", change("cancel", "ctrl+")),
            accepted("cancel", "Cancel", "Cancels the current recording.", "escape", "ctrl+"));
  EXPECT_EQ(current_binding("cancel"), "ctrl+");
  // The service saw no call at all, not even a validation parse.
  EXPECT_EQ(service_->calls(), V{});
}

// Suspending takes away every binding except the cancel key, and resuming registers each of them
// exactly once.
TEST_F(Bindings, SuspendAndResumeLeaveEveryBindingRegisteredOnceAndTheCancelKeyAlone) {
  use(KeyboardImplementation::Shell);
  init_shell_shortcuts(app_);
  want_cancel_shortcut(app_, true);  // a recording runs
  settle_tasks();
  const V all = registered();
  // Five defaults plus Escape for the running recording; the post-processing binding is off.
  ASSERT_EQ(all.size(), 6u);

  log_->clear();
  EXPECT_EQ(call("suspend_all_bindings"), kNull);
  // Escape, the cancel key, is the only registration that survives the suspend.
  EXPECT_EQ(registered(), V{"Escape"});
  // The post-processing binding is off, so it was not registered to begin with.
  EXPECT_EQ(logged({kShortcutTarget}),
            V{"DEBUG suspend_all_shortcuts: could not unregister 'transcribe_with_post_process': Failed to unregister "
              "shortcut 'ctrl+shift+space': shift+control+Space is not registered"});

  // The page's sequence: a change while suspended, then resume.
  log_->clear();
  // While suspended, unregistering the old shortcut fails and is logged, yet the change is still
  // accepted. It registers ctrl+j right away, which is why the resume finds ctrl+j already in use
  // and logs that only at DEBUG.
  EXPECT_EQ(call("change_binding", change("transcribe", "ctrl+j")),
            accepted("transcribe", "Transcribe", "Converts your speech into text.", "ctrl+space", "ctrl+j"));
  EXPECT_EQ(call("resume_all_bindings"), kNull);
  V resumed = registered();
  std::sort(resumed.begin(), resumed.end());
  // Each binding is present once, with transcribe at its new combination and the cancel key
  // untouched.
  EXPECT_EQ(resumed, (V{"Escape", "control+KeyJ", "control+alt+KeyL", "control+alt+KeyR", "control+alt+KeyT",
                        "control+alt+KeyV"}));
  EXPECT_EQ(logged({kShortcutTarget}),
            (V{"ERROR change_binding error: Failed to unregister shortcut: Failed to unregister shortcut "
               "'ctrl+space': control+Space is not registered",
               "DEBUG resume_all_shortcuts: could not register 'transcribe': Shortcut 'ctrl+j' is already in use"}));
}

// change_binding registers the post-processing binding even while its switch is off. Resuming does
// not bring that binding back.
TEST_F(Bindings, ThePostProcessingBindingIsChangedWhateverTheSwitchSays) {
  use(KeyboardImplementation::Shell);
  init_shell_shortcuts(app_);
  ASSERT_FALSE(stored().post_process_enabled);
  // Only the success flag of the answer is checked.
  EXPECT_EQ(call("change_binding", change("transcribe_with_post_process", "ctrl+k")).ok, true);
  V r = registered();
  EXPECT_NE(std::find(r.begin(), r.end(), "control+KeyK"), r.end());
  // Resume leaves it where it is; suspend takes it away.
  EXPECT_EQ(call("suspend_all_bindings"), kNull);
  // Nothing is left, since no recording runs and so no cancel key is held.
  EXPECT_EQ(registered(), V{});
  EXPECT_EQ(call("resume_all_bindings"), kNull);
  r = registered();
  EXPECT_EQ(r.size(), 5u);
  // Resume registers the five defaults only, because the post-processing binding stays out while
  // its switch is off.
  EXPECT_EQ(std::find(r.begin(), r.end(), "control+KeyK"), r.end());
}

}  // namespace
}  // namespace korva::shortcut
