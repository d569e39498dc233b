/*
 * Tests the checks an action runs on the window in front before it types, and the release of
 * modifier keys still held from its shortcut. check_target reads the foreground window and process
 * and runs the field probe, with a bounded wait, on a thread from its ports. It refuses elevated
 * windows before probing and refuses password fields. It lets a failed, late or unstartable probe
 * pass. release_held_modifiers waits for physical modifiers to be let go and sends key-ups through
 * its release port for any still down when the wait ends. The tests drive the fixture's stepping
 * clock by hand or with AutoAdvance, so every wait ends at a known simulated time.
 */
#include "crosslang_actions/target_check.h"

#include <future>

#include <gtest/gtest.h>

#include "crosslang_actions/key_input.h"
#include "base/tests/support/at_scope_exit.h"
#include "crosslang_actions/tests/action_fixture.h"
#include "crosslang_actions/texts.h"

namespace korva::crosslang_actions {
namespace {

using testing::ActionFixture;
using testing::AutoAdvance;
using testing::kGenerous;
using Key = testing::KeyEvent;
using namespace std::chrono_literals;

// Only whole names from the table match. Case and surrounding spaces are ignored, so "CMD.EXE" and
// " wsl.exe " match. Prefixes, suffixes and doubled extensions such as "xcmd.exe", "cmd2.exe" and
// "terminal.exe.exe" do not.
TEST(TerminalTest, OnlyWholeNamesOfTheTableAreTerminals) {
  const std::pair<const char*, bool> cases[] = {
      {"WindowsTerminal.exe", true}, {"CMD.EXE", true},       {" wsl.exe ", true},      {"wezterm-gui.exe", true},
      {"kitty", true},               {"OpenConsole.exe", true}, {"conemu64.exe", true},  {"powershell.exe", true},
      {"powershell_ise.exe", false}, {"cmd2.exe", false},      {"Code.exe", false},     {".exe", false},
      {"", false},                   {"   ", false},           {"terminal.exe.exe", false}, {"xcmd.exe", false},
      // The X11 desktop's terminals, and programs named like them that are not.
      {"xterm", true},               {"gnome-terminal-server", true}, {"konsole", true}, {"xfce4-terminal", true},
      {"gnome-terminal.real", false}, {"xterm-256color", false}, {"gedit", false},
  };
  // The name is quoted in the failure message so blank and padded names can be seen.
  for (const auto& [name, terminal] : cases) EXPECT_EQ(is_terminal_executable(name), terminal) << '"' << name << '"';
}

class TargetCheckTest : public ActionFixture {
 protected:
  // Every port comes from the simulated desktop and the stepping clock; start_thread keeps its
  // default unless a test replaces it.
  TargetCheckPorts ports() {
    TargetCheckPorts p;
    p.foreground = sim_.foreground;
    p.probe = sim_.text_field;
    p.clock = clock_;
    return p;
  }
  // Window handle 7 and pid 42 link the window to the process identity set on the next line.
  void focus(const std::string& exe_path, bool elevated = false) {
    sim_.foreground->set_window(platform::ForegroundWindow{7, "Chat", 42}, exe_path);
    sim_.foreground->set_process(42, platform::ProcessIdentity{"app", elevated ? platform::kAdministratorLevel
                                                                               : platform::kUserLevel});
  }
  void field(bool password) {
    platform::sim::SimTextField::Field f;
    f.text = "secret";
    f.password = password;
    sim_.text_field->set_field(f);
  }
};

// Only the executable's name decides: kitty is a terminal and gedit is not.
TEST_F(TargetCheckTest, TellsATerminalFromItsExecutable) {
  focus("/usr/bin/kitty");
  auto check = check_target(ports());
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check->is_terminal);
  focus("/usr/bin/gedit");
  EXPECT_EQ(check_target(ports()), TargetCheck{false});
}

// No window was set, so the probe still runs exactly once and a single text_io line is logged.
TEST_F(TargetCheckTest, WithoutAForegroundWindowTheProbeStillRunsAndTheTargetIsNoTerminal) {
  auto check = check_target(ports());
  ASSERT_TRUE(check) << check.error();
  EXPECT_FALSE(check->is_terminal);
  EXPECT_EQ(sim_.text_field->probes(), 1u);
  EXPECT_EQ(logged(kTextIoTarget), (std::vector<std::string>{"korva text_io: no foreground window identified"}));
}

// The check refuses before probing: the field is a password field, yet no probe was made.
TEST_F(TargetCheckTest, AnElevatedWindowIsRefusedWithoutProbingItsField) {
  focus("/usr/bin/gedit", true);
  field(true);
  auto check = check_target(ports());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "elevated_window: the frontmost window runs as administrator");
  EXPECT_EQ(sim_.text_field->probes(), 0u);
}

TEST_F(TargetCheckTest, APasswordFieldIsRefused) {
  focus("/usr/bin/gedit");
  field(true);
  auto check = check_target(ports());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "secure_field: the focused field is a password field");
}

// The probe would answer "password" at 300 ms, but the check stops waiting at 250 ms. AtScopeExit
// moves the clock an hour on exit, so both sleepers end even if an assertion fails.
TEST_F(TargetCheckTest, AProbeAnsweringAfterTheWaitIsIgnored) {
  focus("/usr/bin/gedit");
  field(true);
  sim_.text_field->set_probe_delay(300ms);
  const SteadyTime asked = clock_->now();
  auto check = std::async(std::launch::async, [&] { return check_target(ports()); });
  korva::testing::AtScopeExit release([&] { clock_->advance(1h); });
  // The probe sleeps until 300 ms and the check waits until 250 ms; the clock
  // moves only once both are there.
  ASSERT_TRUE(becomes_true([&] { return clock_->next_wake() && clock_->awaited(asked + 250ms); }))
      << "the probe or the check's wait never began";
  // Moves the clock only after both the probe and the check are asleep, so the check's wait, not
  // the probe, ends first.
  clock_->advance(250ms);
  ASSERT_EQ(check.wait_for(kGenerous), std::future_status::ready);
  auto result = check.get();
  ASSERT_TRUE(result) << "the late answer said password: " << result.error();
  clock_->advance(50ms);  // the probe answers into a closed channel
  EXPECT_EQ(logged(kTextIoWindowsTarget), (std::vector<std::string>{"korva text_io: UI Automation probe timed out"}));
}

// A failed probe is logged and the check still succeeds.
TEST_F(TargetCheckTest, AFailingOrMissingProbeLetsTheCheckGoOn) {
  focus("/usr/bin/gedit");
  sim_.text_field->fail_probe(platform::AccessibilityError{platform::AccessibilityError::Kind::Failed,
                                                           "GetFocusedElement", "Element not found"});
  EXPECT_TRUE(check_target(ports()));
  EXPECT_EQ(logged(kTextIoWindowsTarget),
            (std::vector<std::string>{"korva text_io: UI Automation probe failed: GetFocusedElement: Element not found"}));

  // A probe thread that cannot start is skipped without a word.
  field(true);
  // Clears the failure, so the password field would be refused if the probe ran; the refused
  // thread means it never does.
  sim_.text_field->fail_probe(std::nullopt);
  TargetCheckPorts refused = ports();
  refused.start_thread = [](std::string, std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  EXPECT_TRUE(check_target(refused));
  // Still only the first log line: the thread that could not start added none.
  EXPECT_EQ(logged(kTextIoWindowsTarget).size(), 1u);
}

class HeldModifierTest : public ActionFixture {
 protected:
  // Key source, clock and a release that runs key-ups on the main thread through the app.
  ModifierReleasePorts ports() {
    return {sim_.key_source, clock_,
            [this](const std::vector<std::uint32_t>& keys) { return release_keys_on_main_thread(app_, keys); }};
  }
  // Moves the clock from one sleeper's wake-up to the next until `until`, or
  // until `work` is done; a work that neither sleeps nor ends within
  // kGenerous of real time fails the test.
  template <class F>
  void step_until(std::chrono::milliseconds until, const std::future<F>& work) {
    // Measured from the clock's start, not from now, so the two calls below end at 400 ms and 410
    // ms of simulated time.
    const SteadyTime end = clock_->start() + until;
    const auto give_up = std::chrono::steady_clock::now() + kGenerous;
    while (clock_->now() < end && work.wait_for(0s) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the work neither slept nor ended";
        return;
      }
      auto wake = clock_->next_wake();
      if (!wake) {
        // No sleeper yet, so a short real sleep gives the work time to reach its wait.
        std::this_thread::sleep_for(100us);
        continue;
      }
      clock_->advance(*wake - clock_->now());
    }
  }
};

// The left Shift-side key 0xA0 is let go at 400 ms, inside the wait, so no key events are sent and
// nothing is logged.
TEST_F(HeldModifierTest, AModifierLetGoWithinTheWaitIsLeftAlone) {
  start_input_simulation();
  sim_.key_source->set_physical(0xA0, true);
  auto released = std::async(std::launch::async, [&] { return release_held_modifiers(ports()); });
  korva::testing::AtScopeExit release([&] {
    sim_.key_source->set_physical(0xA0, false);
    clock_->advance(1h);
  });
  step_until(400ms, released);
  sim_.key_source->set_physical(0xA0, false);
  step_until(410ms, released);
  ASSERT_EQ(released.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(released.get());
  EXPECT_TRUE(key_events().empty());
  EXPECT_TRUE(logged(kTextIoTarget).empty());
}

// Both keys are still down when the wait ends, so key-ups go out in reverse of the logged order:
// 0xA4 first, then 0xA2.
TEST_F(HeldModifierTest, ModifiersStillDownAfterTheWaitAreReleasedLastFirst) {
  start_input_simulation();
  sim_.key_source->set_physical(0xA2, true);
  sim_.key_source->set_physical(0xA4, true);
  std::expected<void, std::string> released;
  {
    AutoAdvance driver(*clock_);
    released = release_held_modifiers(ports());
  }
  ASSERT_TRUE(released) << released.error();
  EXPECT_EQ(key_events(), (std::vector<Key>{{0xA4, false, 1500}, {0xA2, false, 1500}}));
  EXPECT_EQ(logged(kTextIoTarget),
            (std::vector<std::string>{"korva text_io: releasing held modifiers [Other(162), Other(164)]"}));
  // The desktop took the key-ups: nothing is held any more.
  EXPECT_TRUE(held_modifier_keys(*sim_.key_source).empty());
}

// The order comes from a fixed list rather than from the key codes: 0xA1 and 0xA5 come before
// 0x5B, though 0x5B is the lower code.
TEST(HeldModifierKeysTest, ListsTheHeldKeysInTheirFixedOrder) {
  auto source = std::make_shared<platform::sim::SimKeySource>();
  for (std::uint32_t vk : {0x5Cu, 0xA5u, 0xA1u, 0x5Bu}) source->set_physical(vk, true);
  EXPECT_EQ(held_modifier_keys(*source), (std::vector<std::uint32_t>{0xA1, 0xA5, 0x5B, 0x5C}));
}

}  // namespace
}  // namespace korva::crosslang_actions
