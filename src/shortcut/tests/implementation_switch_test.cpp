// Switching the shortcut back-end while the program runs: the bindings move
// from the old back-end to the new one, those the new one cannot take go back
// to their defaults, and the program's own back-end starts on first use.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shortcut_app.h"

namespace korva::shortcut {
namespace {

using ipc::testing::Answer;
using nlohmann::json;
using platform::Verdict;
using settings::KeyboardImplementation;
using V = std::vector<std::string>;

// Calls change_keyboard_implementation_setting on a ShortcutApp fixture. It checks the JSON
// answer, the settings-changed events, the stored settings and the log lines under the shortcut
// targets. It also checks whether Ctrl+Space is swallowed by the program's key tap or registered
// with the shell. switched builds the expected answer, and announced builds the matching event
// line; both list the bindings reset to defaults. ordered_json keeps the keys in insertion order,
// so the dumped text compares exactly. A name that is not an exact implementation name is taken as
// the shell, with a warning.
Answer switched(const V& reset) {
  return {true, nlohmann::ordered_json{{"success", true}, {"reset_bindings", reset}}.dump()};
}
// The value is the text as sent, not the implementation it resolved to.
std::string announced(const std::string& value, const V& reset) {
  return "settings-changed * " +
         nlohmann::ordered_json{{"setting", "keyboard_implementation"}, {"value", value}, {"reset_bindings", reset}}
             .dump();
}
using Switch = ShortcutApp;

TEST_F(Switch, TheSameBackEndAgainChangesNothing) {
  // The program's own back-end is already running, so switching to it changes nothing.
  ASSERT_EQ(init_pelto_keys_shortcuts(app_), ShortcutResult{});
  log_->clear();
  // No event, no log line, and Ctrl+Space is still swallowed.
  EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "pelto_keys"}}), switched({}));
  EXPECT_EQ(events_->take(), V{});
  EXPECT_EQ(logged({kShortcutTarget, kPeltoKeysTarget}), V{});
  EXPECT_EQ(press_ctrl_space(), Verdict::Swallow);

  // Another letter case is no name: it means the shell, which is then current.
  use(KeyboardImplementation::Shell);
  log_->clear();
  // Shell is not the exact name shell, so it is warned about and resolved to the shell. The shell
  // is already current, so no event is sent.
  EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "Shell"}}), switched({}));
  EXPECT_EQ(logged({kShortcutTarget}),
            V{"WARN Invalid keyboard implementation 'Shell', using the shell's global-shortcut service (\"shell\") "
              "instead"});
  EXPECT_EQ(events_->take(), V{});
  EXPECT_EQ(call("get_keyboard_implementation"), (Answer{true, R"("shell")"}));
}

TEST_F(Switch, ToNoneEveryBindingButCancelLeavesAndNothingComesBack) {
  ASSERT_EQ(init_pelto_keys_shortcuts(app_), ShortcutResult{});
  // Turning the cancel binding on claims Escape; settle_tasks lets that finish before the log is
  // cleared.
  want_cancel_shortcut(app_, true);
  settle_tasks();
  log_->clear();
  EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "none"}}), switched({}));
  // A single event announces none, with an empty reset list.
  EXPECT_EQ(events_->take(), V{announced("none", {})});
  // Ctrl+Space passes once transcribe's binding has left.
  EXPECT_EQ(press_ctrl_space(), Verdict::Pass);
  EXPECT_EQ(test_keys::down(*keys_source_, test_keys::kEscape), Verdict::Swallow) << "cancel is left alone";
  test_keys::up(*keys_source_, test_keys::kEscape);
  EXPECT_NE(app_.try_state<PeltoKeysState>(), nullptr) << "the back-end stays, only without bindings";
  EXPECT_EQ(stored().keyboard_implementation, KeyboardImplementation::None);
  EXPECT_EQ(logged({kShortcutTarget}),
            (V{"INFO Switching keyboard implementation from PeltoKeys to None",
               "INFO Keyboard implementation switched to None"}));
}

TEST_F(Switch, BindingsTheNewBackEndRefusesGoBackToTheirDefaults) {
  use(KeyboardImplementation::None);
  store_binding("korva_read", "ctrl+alt");        // the shell needs a main key
  store_binding("transcribe_with_post_process", "fn+f5");  // off, so never looked at
  log_->clear();
  // shelll resolves to the shell with a warning. korva_read, bound to ctrl+alt with no main key,
  // is the only binding reset.
  EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "shelll"}}), switched({"korva_read"}));
  EXPECT_EQ(events_->take(), V{announced("shelll", {"korva_read"})}) << "the text as sent";
  settings::AppSettings s = stored();
  EXPECT_EQ(s.keyboard_implementation, KeyboardImplementation::Shell);
  // The reset restores the whole binding, with its current value set back to the default
  // ctrl+alt+r.
  EXPECT_EQ(s.bindings.at("korva_read"),
            (settings::ShortcutBinding{"korva_read", "Read a message",
                                       "Translates the selected message, or the conversation's latest messages, into "
                                       "your language.",
                                       "ctrl+alt+r", "ctrl+alt+r"}));
  EXPECT_EQ(s.bindings.at("transcribe_with_post_process").current_binding, "fn+f5");
  V r = registered();
  // Sorting makes the comparison independent of registration order.
  std::sort(r.begin(), r.end());
  // Five shell registrations; transcribe_with_post_process is not among them.
  EXPECT_EQ(r, (V{"control+Space", "control+alt+KeyL", "control+alt+KeyR", "control+alt+KeyT", "control+alt+KeyV"}));
  EXPECT_EQ(logged({kShortcutTarget}),
            (V{"WARN Invalid keyboard implementation 'shelll', using the shell's global-shortcut service (\"shell\") "
               "instead",
               "INFO Switching keyboard implementation from None to Shell",
               "INFO Shortcut 'korva_read' (ctrl+alt) is invalid for Shell: Shell shortcuts must include a main key "
               "(letter, number, F-key, etc.) in addition to modifiers. Resetting to default.",
               "INFO Keyboard implementation switched to Shell"}));
}

TEST_F(Switch, TheProgramsOwnBackEndStartsOnItsFirstSwitchAndIsReusedLater) {
  use(KeyboardImplementation::Shell);
  store_binding("korva_write", "ctrl+KeyT");  // the shell's key name; the program's own does not know it
  init_shell_shortcuts(app_);
  ASSERT_EQ(registered().size(), 5u);

  // First switch: the start registers the bindings itself; nothing is reset
  // or announced, the refused one is only logged.
  log_->clear();
  // The first switch starts the program's back-end, which registers bindings from the store.
  // korva_write's shell key name fails to parse and is only logged, so its stored text stays. All
  // shell registrations are removed.
  EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "pelto_keys"}}), switched({}));
  EXPECT_EQ(events_->take(), V{});
  EXPECT_EQ(registered(), V{});
  EXPECT_EQ(press_ctrl_space(), Verdict::Swallow);
  EXPECT_EQ(current_binding("korva_write"), "ctrl+KeyT");
  V errors;
  for (const std::string& l : logged({kPeltoKeysTarget}))
    if (l.rfind("ERROR", 0) == 0) errors.push_back(l);
  EXPECT_EQ(errors, V{"ERROR Failed to register pelto-keys shortcut korva_write during init: Failed to parse hotkey "
                      "'ctrl+KeyT': Unknown key: KeyT"});

  // Away and back: the running back-end checks and resets this time.
  EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "shell"}}), switched({}));
  EXPECT_EQ(press_ctrl_space(), Verdict::Pass);
  // Drops that switch's event, whose content is not checked here.
  events_->take();
  // This time the back-end already exists. It checks each binding, resets korva_write to its
  // default ctrl+alt+t and announces the reset.
  EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "pelto_keys"}}),
            switched({"korva_write"}));
  EXPECT_EQ(events_->take(), V{announced("pelto_keys", {"korva_write"})});
  EXPECT_EQ(current_binding("korva_write"), "ctrl+alt+t");
  EXPECT_EQ(press_ctrl_space(), Verdict::Swallow);
  EXPECT_EQ(registered(), V{});
}

TEST_F(Switch, AProgramBackEndThatCannotStartLeavesTheShellInPlace) {
  use(KeyboardImplementation::Shell);
  init_shell_shortcuts(app_);
  // The next tap open fails, so the program's back-end cannot be created.
  keys_source_->fail_open(platform::TapError{platform::TapError::Part::Keyboard, "no display"});
  log_->clear();
  Answer answer = call("change_keyboard_implementation_setting", {{"implementation", "pelto_keys"}});
  // The failure comes back as an error string saying the shell was restored. The stored setting,
  // the five shell registrations and the absence of a PeltoKeysState all confirm that nothing
  // changed.
  EXPECT_EQ(answer,
            (Answer{false, "\"Failed to initialize PeltoKeys: Failed to create HotkeyManager: Platform error: Failed "
                           "to install keyboard hook: no display. The shell's global-shortcut service (\\\"shell\\\") "
                           "was restored.\""}));
  EXPECT_EQ(stored().keyboard_implementation, KeyboardImplementation::Shell);
  EXPECT_EQ(registered().size(), 5u);
  EXPECT_EQ(events_->take(), V{});
  EXPECT_EQ(app_.try_state<PeltoKeysState>(), nullptr);
}

}  // namespace
}  // namespace korva::shortcut
