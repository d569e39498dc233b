// The two back-ends behind the registration layer, their start and the
// `initialize_shortcuts` command, in an application with stored settings, the
// scripted key source and global-shortcut service, and a recorded dispatch.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shortcut/shell_impl.h"
#include "shortcut_app.h"

namespace korva::shortcut {
namespace {

using namespace test_dispatch;
using namespace test_keys;
using platform::ShortcutState;
using platform::Verdict;
using settings::KeyboardImplementation;

using Backends = ShortcutApp;

// Each implementation validates by its own rules. Shell refuses blanks, fn texts and modifier-only
// texts. PeltoKeys accepts a modifier-only text such as "ctrl+shift" but refuses unknown keys.
// None accepts any text, the empty one included.
TEST_F(Backends, EachBackEndValidatesByItsOwnRules) {
  using K = KeyboardImplementation;
  const std::string modifiers_only =
      "Shell shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers";
  const std::string no_fn = "The 'fn' key is not supported by Shell global shortcuts";
  struct Row {
    const char* text;
    K implementation;
    ShortcutResult result;
  };
  const std::vector<Row> rows = {
      {"ctrl+space", K::Shell, {}},
      {"Ctrl+Shift", K::Shell, fails(modifiers_only)},
      {"ctrl + alt", K::Shell, fails(modifiers_only)},
      {"fn+f5", K::Shell, fails(no_fn)},
      {"Function+A", K::Shell, fails(no_fn)},
      {"   ", K::Shell, fails("Shortcut cannot be empty")},
      // The empty part is no modifier, so only the service's parser refuses it.
      {"ctrl+", K::Shell, fails("Failed to parse shortcut 'ctrl+': Unexpected empty part in shortcut \"ctrl+\"")},
      {"ctrl+shift", K::PeltoKeys, {}},
      {"   ", K::PeltoKeys, fails("Shortcut cannot be empty")},
      {"ctrl+bogus", K::PeltoKeys, fails("Invalid shortcut for PeltoKeys: Unknown key: bogus")},
      {"", K::None, {}},
      {"ctrl+bogus", K::None, {}},
  };
  for (const Row& row : rows) {
    // The enum is printed as its integer, so a failing row is named by its text and that number.
    SCOPED_TRACE(fmt::format("'{}' {}", row.text, static_cast<int>(row.implementation)));
    EXPECT_EQ(validate_shortcut(row.text, row.implementation), row.result);
  }
}

// On the shell back-end, one binding registers and two are refused. The combination is held by
// this program in one case and by the system in the other. The press and release of the one that
// was kept then reach the dispatch.
TEST_F(Backends, TheShellBackEndRegistersRefusesAndDispatches) {
  use(KeyboardImplementation::Shell);
  EXPECT_EQ(register_shortcut(app_, binding("transcribe", "ctrl+space")), ShortcutResult{});
  // Spelled otherwise, the same combination is the same shortcut.
  EXPECT_EQ(register_shortcut(app_, binding("korva_read", "Control+Space")),
            fails("Shortcut 'Control+Space' is already in use"));
  // The scripted service refuses this parsed combination, and its reason is placed after the colon
  // of the "Couldn't register" message.
  service_->refuse(*platform::parse_global_shortcut("ctrl+alt+r"), "held by another program");
  EXPECT_EQ(register_shortcut(app_, binding("korva_read", "ctrl+alt+r")),
            fails("Couldn't register shortcut 'ctrl+alt+r': held by another program"));
  EXPECT_EQ(register_shortcut(app_, binding("korva_write", "ctrl+shift")),
            fails("Shell shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers"));
  // Only the first registration holds, and it is listed in the service's text form,
  // "control+Space", not in the binding's own spelling.
  EXPECT_EQ(registered(), V{"control+Space"});

  // A press and a release reach the dispatch once each, with the service's text.
  auto space = *platform::parse_global_shortcut("ctrl+space");
  service_->fire(space, ShortcutState::Pressed);
  service_->fire(space, ShortcutState::Released);
  // Each line carries the service's text form rather than the binding's text, together with the
  // activation mode and hold threshold read from the settings when the event arrives.
  EXPECT_EQ(calls_->take(), (V{"input transcribe control+Space press 2 300000000ns cli=false",
                               "input transcribe control+Space release 2 300000000ns cli=false"}));

  // Unregistering a combination that was never registered fails with the service's own answer,
  // which names its parsed form "control+KeyK".
  EXPECT_EQ(unregister_shortcut(app_, binding("x", "ctrl+k")),
            fails("Failed to unregister shortcut 'ctrl+k': control+KeyK is not registered"));
  EXPECT_EQ(unregister_shortcut(app_, binding("x", "ctrl+")),
            fails("Failed to parse shortcut 'ctrl+' for unregistration: Unexpected empty part in shortcut \"ctrl+\""));
  // "Ctrl+Space" parses to the same combination as "ctrl+space", so this spelling withdraws the
  // registration made earlier.
  EXPECT_EQ(unregister_shortcut(app_, binding("transcribe", "Ctrl+Space")), ShortcutResult{});
  // `fire` reports false once no handler is left, which shows that unregistering also dropped the
  // handler.
  EXPECT_FALSE(service_->fire(space, ShortcutState::Pressed));
  // Duplicates and validation failures are logged at WARN, while system refusals and
  // unregistration failures are logged at ERROR. Each event delivered to the dispatch adds one
  // DEBUG line.
  EXPECT_EQ(logged({kShellImplTarget}),
            (V{"WARN register_shell_shortcut duplicate error: Shortcut 'Control+Space' is already in use",
               "ERROR register_shell_shortcut registration error: Couldn't register shortcut 'ctrl+alt+r': held by "
               "another program",
               "WARN register_shell_shortcut validation error for 'ctrl+shift': Shell shortcuts must include a main "
               "key (letter, number, F-key, etc.) in addition to modifiers",
               "DEBUG Shell global-shortcut event: binding=transcribe, shortcut=control+Space, state=Pressed",
               "DEBUG Shell global-shortcut event: binding=transcribe, shortcut=control+Space, state=Released",
               "ERROR unregister_shell_shortcut error: Failed to unregister shortcut 'ctrl+k': control+KeyK is not "
               "registered",
               "ERROR unregister_shell_shortcut parse error: Failed to parse shortcut 'ctrl+' for unregistration: "
               "Unexpected empty part in shortcut \"ctrl+\""}));
}

// With None, register and unregister succeed without a single call to the service. With PeltoKeys
// but no started key source, both fail because no `PeltoKeysState` is managed.
TEST_F(Backends, NoneDoesNothingAndAnUnstartedProgramBackEndSaysSo) {
  use(KeyboardImplementation::None);
  EXPECT_EQ(register_shortcut(app_, binding("transcribe", "")), ShortcutResult{});
  EXPECT_EQ(unregister_shortcut(app_, binding("transcribe", "ctrl+space")), ShortcutResult{});
  EXPECT_TRUE(service_->calls().empty());
  use(KeyboardImplementation::PeltoKeys);
  EXPECT_EQ(register_shortcut(app_, binding("transcribe", "ctrl+space")), fails("PeltoKeysState not initialized"));
  EXPECT_EQ(unregister_shortcut(app_, binding("transcribe", "ctrl+space")), fails("PeltoKeysState not initialized"));
  // The failed calls leave no tap open.
  EXPECT_EQ(keys_source_->open_taps(), 0);
}

// For each back-end, with post-processing off and on, the start registers exactly the default ids.
// Shell rows list service text forms and pelto-keys rows list binding ids. "cancel" appears in
// neither list, and "transcribe_with_post_process" appears only while the switch is on.
TEST_F(Backends, StartUpRegistersTheDefaultIdsWithTheStoredTexts) {
  struct Row {
    const char* name;
    KeyboardImplementation implementation;
    bool post_process;
    V registered;  // service text forms (shell) or binding ids (program's own)
  };
  const std::vector<Row> rows = {
      {"shell, defaults", KeyboardImplementation::Shell, false,
       {"control+alt+KeyL", "control+alt+KeyR", "control+alt+KeyV", "control+alt+KeyT", "control+Space"}},
      {"shell, post-processing on", KeyboardImplementation::Shell, true,
       {"control+alt+KeyL", "control+alt+KeyR", "control+alt+KeyV", "control+alt+KeyT", "control+Space",
        "shift+control+Space"}},
      {"own, defaults", KeyboardImplementation::PeltoKeys, false,
       {"korva_pick_language", "korva_read", "korva_speak", "korva_write", "transcribe"}},
      {"own, post-processing on", KeyboardImplementation::PeltoKeys, true,
       {"korva_pick_language", "korva_read", "korva_speak", "korva_write", "transcribe",
        "transcribe_with_post_process"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // TearDown followed by SetUp gives every row a fresh application, fresh settings and fresh
    // fakes, so no registration carries over from an earlier row.
    TearDown();
    SetUp();
    use(row.implementation, row.post_process);
    // A binding only the user's settings hold is not started.
    store_binding("my_binding", "ctrl+m");
    if (row.implementation == KeyboardImplementation::Shell) {
      init_shell_shortcuts(app_);
      EXPECT_EQ(registered(), row.registered);
    } else {
      // The program's own back-end can fail as a whole, unlike `init_shell_shortcuts`, so its
      // result is asserted before the ids are read.
      ASSERT_EQ(init_pelto_keys_shortcuts(app_), ShortcutResult{});
      EXPECT_EQ(pelto_registered(), row.registered);
    }
  }
  // The exact line of the default dictation binding.
  V lines = logged({kPeltoKeysTarget});
  // The log is searched rather than indexed, because the pelto-keys start writes further lines
  // around this one.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "DEBUG Registered pelto-keys shortcut: transcribe -> Hotkey { modifiers: Modifiers(CTRL_LEFT | "
                      "CTRL_RIGHT), key: Some(Space) }"),
            lines.end());
}

// With two stored bindings that cannot be taken, the start logs each failure and still registers
// every other default on both back-ends.
TEST_F(Backends, AStartUpRegistrationThatFailsIsLoggedAndTheOthersGoOn) {
  // Read takes the dictation binding's keys; write has no shortcut at all.
  store_binding("korva_read", "ctrl+space");
  store_binding("korva_write", "");

  use(KeyboardImplementation::Shell);
  init_shell_shortcuts(app_);
  // Three of the five remain. korva_write has no text, and transcribe lost ctrl+space to
  // korva_read, which registered before it.
  EXPECT_EQ(registered(), (V{"control+alt+KeyL", "control+Space", "control+alt+KeyV"}));
  // Each of the two failures is logged twice at this target: once inside `register_shell_shortcut`
  // and once as the init error filtered below.
  EXPECT_EQ(logged({kShellImplTarget}).size(), 4u);
  V errors;
  for (const std::string& l : logged({kShellImplTarget}))
    if (l.find("during init") != std::string::npos) errors.push_back(l);
  EXPECT_EQ(errors, (V{"ERROR Failed to register shortcut korva_write during init: Shortcut cannot be empty",
                       "ERROR Failed to register shortcut transcribe during init: Shortcut 'ctrl+space' is already "
                       "in use"}));

  use(KeyboardImplementation::PeltoKeys);
  ASSERT_EQ(init_pelto_keys_shortcuts(app_), ShortcutResult{});
  V pelto_errors;
  for (const std::string& l : logged({kPeltoKeysTarget}))
    if (l.rfind("ERROR", 0) == 0) pelto_errors.push_back(l);
  // The pelto-keys back-end words its errors in its own way but refuses the same two bindings for
  // the same reasons.
  EXPECT_EQ(pelto_errors,
            (V{"ERROR Failed to register pelto-keys shortcut korva_write during init: Failed to parse hotkey '': "
               "Hotkey cannot be empty (must have at least a key or modifiers)",
               "ERROR Failed to register pelto-keys shortcut transcribe during init: Failed to register hotkey: "
               "Hotkey already registered: Ctrl+Space (id: HotkeyId(1))"}));
  // Binding ids, not key texts: transcribe and korva_write are the ones missing.
  EXPECT_EQ(pelto_registered(), (V{"korva_pick_language", "korva_read", "korva_speak"}));
}

// A second start of the pelto-keys back-end spins up a manager thread of its own. That thread
// ends, and the managed state stays the first one's.
TEST_F(Backends, ASecondStartOfTheProgramBackEndKeepsTheFirst) {
  use(KeyboardImplementation::PeltoKeys);
  ASSERT_EQ(init_pelto_keys_shortcuts(app_), ShortcutResult{});
  auto first = app_.try_state<PeltoKeysState>();
  ASSERT_EQ(init_pelto_keys_shortcuts(app_), ShortcutResult{});
  // The same pointer shows that the managed state was not replaced by the second start.
  EXPECT_EQ(app_.try_state<PeltoKeysState>(), first);
  // The second thread has ended by the time the call returned, and with it its tap.
  V lines = logged({kPeltoKeysTarget});
  // Two starts but only one stop: the first manager thread is still running.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO pelto-keys manager thread started"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO pelto-keys manager thread stopped"), 1);
  EXPECT_EQ(lines.back(), "INFO pelto-keys shortcuts initialized");
  // Only the first manager's tap is still open.
  EXPECT_EQ(keys_source_->open_taps(), 1);
  // The first one still serves its bindings.
  down(*keys_source_, kCtrlL);
  // Swallow shows that ctrl+space is still taken by the first manager.
  EXPECT_EQ(down(*keys_source_, kSpace), Verdict::Swallow);
  up(*keys_source_, kSpace);
  up(*keys_source_, kCtrlL);
  // The dispatch reaches the recorder on another thread, so the test polls under the recorder's
  // lock until both the press and the release have arrived.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(calls_->mu);
    return calls_->lines.size() >= 2;
  }));
}

// Through IPC and with None chosen, the command answers and registers nothing. It also opens no
// tap, yet it marks the shortcuts as started.
TEST_F(Backends, InitializeShortcutsStartsTheChosenBackEndOnce) {
  use(KeyboardImplementation::None);
  EXPECT_EQ(ipc::testing::invoke_and_wait(app_, "initialize_shortcuts", nlohmann::json::object()),
            (ipc::testing::Answer{true, "null"}));
  EXPECT_EQ(logged({kShortcutTarget, kCommandsTarget}),
            (V{"INFO Built-in keyboard shortcuts disabled; use CLI flags or signals",
               "INFO Shortcuts initialized successfully"}));
  EXPECT_TRUE(service_->calls().empty());
  EXPECT_EQ(keys_source_->open_taps(), 0);

  // Once started, a later call changes nothing, whatever the settings say now.
  use(KeyboardImplementation::Shell);
  log_->clear();
  // Called directly after the IPC call, this finds the marker. It logs only the DEBUG line, and
  // neither the shortcut, commands, shell nor settings target writes anything else.
  initialize_shortcuts(app_);
  EXPECT_EQ(logged({kShortcutTarget, kCommandsTarget, kShellImplTarget, "korva_app_lib::settings"}),
            (V{"DEBUG Shortcuts already initialized"}));
  EXPECT_TRUE(service_->calls().empty());
}

// Without a `use` call, the fixture's stored choice makes `initialize_shortcuts` try the key
// source first, which is set here to fail when it opens its keyboard tap.
TEST_F(Backends, AKeySourceThatCannotStartFallsBackToTheShellAndStoresIt) {
  keys_source_->fail_open(platform::TapError{platform::TapError::Part::Keyboard, "no display"});
  initialize_shortcuts(app_);
  // The failed start leaves no managed state and no open tap behind.
  EXPECT_EQ(app_.try_state<PeltoKeysState>(), nullptr);
  EXPECT_EQ(keys_source_->open_taps(), 0);
  EXPECT_EQ(settings::get_settings(app_).keyboard_implementation, KeyboardImplementation::Shell);
  // The five shell defaults are registered by the fallback.
  EXPECT_EQ(registered().size(), 5u);
  V lines = logged({kShortcutTarget, kCommandsTarget});
  // Exactly three lines: the start error, the fallback warning and the success line, which is
  // written even though the chosen back-end failed.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "ERROR Failed to initialize pelto-keys shortcuts: Failed to create HotkeyManager: Platform error: "
            "Failed to install keyboard hook: no display");
  EXPECT_EQ(lines[1].rfind("WARN Falling back to the shell's global-shortcut service", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "INFO Shortcuts initialized successfully");

  service_->fire(*platform::parse_global_shortcut("ctrl+alt+r"), ShortcutState::Pressed);
  // A press on the fallback reaches the action table's start, carrying the service's text form.
  EXPECT_EQ(calls_->take(), V{"start korva_read control+alt+KeyR"});
}

// The cancel binding follows the wanted flag through any burst of starts and
// stops: each update acts on the latest value under the lock, in whatever
// order the tasks run.
TEST_F(Backends, TheCancelBindingExistsExactlyWhileWanted) {
  // For each back-end and each sequence of wishes, only the last value decides whether the cancel
  // key ends up registered.
  struct Row {
    const char* name;
    std::vector<bool> wants;
  };
  const std::vector<Row> rows = {
      {"start", {true}},
      {"start then stop at once", {true, false}},
      {"stop without a start", {false}},
      {"start, stop, start", {true, false, true}},
      {"two starts then a stop", {true, true, false}},
      {"a burst ending in a start", {true, false, true, false, true, false, true, false, true}},
      {"a burst ending in a stop", {true, false, true, false, true, false, true, false}},
  };
  // Every row runs on both back-ends, each time in a freshly built application.
  for (KeyboardImplementation implementation : {KeyboardImplementation::Shell, KeyboardImplementation::PeltoKeys}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(fmt::format("{} {}", static_cast<int>(implementation), row.name));
      TearDown();
      SetUp();
      use(implementation);
      if (implementation == KeyboardImplementation::PeltoKeys) {
        ASSERT_EQ(init_pelto_keys_shortcuts(app_), ShortcutResult{});
      }
      // `want_cancel_shortcut` only queues work, and `settle_tasks` waits for every queued update
      // before the state is checked.
      for (bool wanted : row.wants) want_cancel_shortcut(app_, wanted);
      settle_tasks();
      bool expected = row.wants.back();
      // The cancel shortcut's own flag must agree with what the back-end holds.
      EXPECT_EQ(cancel_shortcut(app_).registered(), expected);
      if (implementation == KeyboardImplementation::Shell) {
        EXPECT_EQ(service_->is_registered(*platform::parse_global_shortcut("escape")), expected);
      } else {
        // Escape is withheld from other applications exactly while registered.
        EXPECT_EQ(down(*keys_source_, kEscape), expected ? Verdict::Swallow : Verdict::Pass);
        // The release is sent in both cases, so the next row begins with no key held down.
        up(*keys_source_, kEscape);
      }
    }
  }
}

// When the service refuses the cancel key, the recording goes on without one, and the next
// recording uses whatever cancel text is stored.
TEST_F(Backends, ACancelKeyThatCannotBeTakenLeavesTheRecordingWithoutOne) {
  use(KeyboardImplementation::Shell);
  service_->refuse(*platform::parse_global_shortcut("escape"), "held by another program");
  want_cancel_shortcut(app_, true);
  settle_tasks();
  // The refusal leaves the cancel shortcut marked as not registered.
  EXPECT_FALSE(cancel_shortcut(app_).registered());
  want_cancel_shortcut(app_, false);
  settle_tasks();
  // The stop finds nothing to withdraw.
  EXPECT_EQ(service_->calls(), V{"register Escape refused"});
  // The refusal is logged once at the shortcut target, wrapping the shell back-end's message.
  EXPECT_EQ(logged({kShortcutTarget}), V{"ERROR Failed to register cancel shortcut: Couldn't register shortcut "
                                         "'escape': held by another program"});
  // The stored cancel text is what the next recording takes.
  service_->refuse(*platform::parse_global_shortcut("escape"), std::nullopt);
  // Once the refusal is lifted, the stored text "ctrl+q" replaces the default escape for the next
  // wish.
  store_binding("cancel", "ctrl+q");
  want_cancel_shortcut(app_, true);
  settle_tasks();
  // Only the cancel key is registered, because no other binding was started in this test.
  EXPECT_EQ(registered(), V{"control+KeyQ"});
}

}  // namespace
}  // namespace korva::shortcut
