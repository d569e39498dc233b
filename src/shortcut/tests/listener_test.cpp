// The listener over the scripted key source: each sequence is replayed through
// the source as hooks would see it, and the events, the swallow answers and
// the injected keys are compared with what a user at the keyboard must get.
#include "shortcut/listener.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_key_source.h"

namespace korva::shortcut {
namespace {

using platform::MouseButton;
using platform::RawInput;
using platform::SessionSignal;
using platform::Verdict;
using platform::sim::SimKeySource;
using M = Modifiers;

// Short names for the two answers a hook gives: let the input through, or withhold it from the
// system.
constexpr Verdict kPass = Verdict::Pass;
constexpr Verdict kSwallow = Verdict::Swallow;

// Keys as a PC keyboard reports them.
struct PcKey {
  // vk, scan and extended are passed to the scripted source as they stand, so each constant below
  // is one physical key as the hooks see it.
  std::uint32_t vk, scan;
  bool extended;
};
constexpr PcKey kCtrlL{0xA2, 0x1D, false};
constexpr PcKey kCtrlR{0xA3, 0x1D, true};
constexpr PcKey kShiftL{0xA0, 0x2A, false};
constexpr PcKey kWinL{0x5B, 0x5B, true};
constexpr PcKey kAltR{0xA5, 0x38, true};
// This differs from kCtrlL only in its scan code. In the AltGr test it is sent before right Alt as
// the Ctrl that accompanies AltGr.
constexpr PcKey kAltGrCtrl{0xA2, 0x21D, false};
constexpr PcKey kA{0x41, 0x1E, false};
constexpr PcKey kE{0x45, 0x12, false};
constexpr PcKey kZ{0x5A, 0x2C, false};
constexpr PcKey kVolumeUp{0xAF, 0x30, true};

// A modifier event carries the modifier that changed and the set held after the change; a key
// event leaves that empty and carries the set held with the key. Both leave the time unset so they
// compare against events() output.
KeyEvent mod(Modifiers changed, Modifiers after, bool down) { return {changed, after, down, std::nullopt}; }
KeyEvent key(Key k, Modifiers held, bool down) { return {std::nullopt, held, down, k}; }

template <class Pred>
bool eventually(Pred pred) {
  // Polls every millisecond for up to five seconds, because the listener's thread acts
  // asynchronously. A false result lets EXPECT_TRUE report a timeout instead of hanging.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each test must call start_plain or start_blocking before sending input, since listener_ stays
// empty until then.
class ListenerTest : public ::testing::Test {
 protected:
  void start_plain() { start(false); }
  void start_blocking(std::initializer_list<const char*> hotkeys) {
    // Hotkeys added before start are in force from the first stroke. parse_hotkey's result is
    // dereferenced unchecked, so every text passed here must parse.
    for (const char* text : hotkeys) blocking_->add(*parse_hotkey(text));
    start(true);
  }

  Verdict press(PcKey k) { return send(k, true); }
  Verdict release(PcKey k) { return send(k, false); }
  // replay_one returns the verdict the hook gave for this one stroke. tag defaults to 0, and tests
  // pass kListenerTag or another value to show which injected inputs are ignored.
  Verdict send(PcKey k, bool down, std::uint32_t tag = 0) {
    return sim_->replay_one(RawInput{.vk = k.vk, .scan = k.scan, .extended = k.extended, .down = down, .tag = tag});
  }
  // x picks the side button when b is MouseButton::X. The MouseButtons test shows 1 gives MouseX1,
  // 2 gives MouseX2, and 3 gives neither.
  Verdict click(MouseButton b, bool down, std::uint16_t x = 0) {
    return sim_->replay_one(RawInput{.button = b, .x_button = x, .down = down});
  }

  // The events sent so far; the hooks send before they answer, so after a
  // replay its events are all queued. Their times are left out (the timed
  // ones below keep them).
  std::vector<KeyEvent> events() {
    std::vector<KeyEvent> out = timed_events();
    // Clearing at lets events compare by content alone.
    for (KeyEvent& e : out) e.at.reset();
    return out;
  }
  // Drains without blocking, so each call returns only what arrived since the previous call. Tests
  // call it, or events(), just to discard earlier events.
  std::vector<KeyEvent> timed_events() {
    std::vector<KeyEvent> out;
    while (auto e = listener_->try_recv()) out.push_back(*e);
    return out;
  }
  std::vector<std::string> reports() {
    // The report callback runs on another thread, so the lines are copied out under the same lock
    // it appends under.
    std::lock_guard lock(mu_);
    return reports_;
  }
  bool reported(const std::string& line) {
    // Reports can arrive after the triggering call returns, hence the polling.
    return eventually([&] {
      auto r = reports();
      return std::find(r.begin(), r.end(), line) != r.end();
    });
  }

  // Failure lines go to reports().
  ListenerOptions options() {
    // The report callback may run on the listener's thread, so it appends under mu_.
    return {.clock = nullptr, .report = [this](std::string_view line) {
              std::lock_guard lock(mu_);
              reports_.emplace_back(line);
            }};
  }

  std::shared_ptr<SimKeySource> sim_ = std::make_shared<SimKeySource>();
  std::shared_ptr<BlockingHotkeys> blocking_ = std::make_shared<BlockingHotkeys>();
  // Optional because the listener comes from a factory and is built only in start(). Resetting it
  // stops the listener.
  std::optional<KeyboardListener> listener_;

 private:
  void start(bool with_blocking) {
    // with_blocking shares blocking_, which tests keep changing after start to see the source
    // follow.
    auto l = with_blocking ? KeyboardListener::with_blocking(sim_, blocking_, options())
                           : KeyboardListener::create(sim_, options());
    ASSERT_TRUE(l.has_value());
    listener_.emplace(std::move(*l));
    // Waiting for exactly one open tap makes sure the hooks are in place before the first stroke
    // is replayed, so none is replayed unseen.
    ASSERT_TRUE(eventually([&] { return sim_->open_taps() == 1; }));
  }

  std::mutex mu_;
  std::vector<std::string> reports_;
};

// With no blocking set nothing is swallowed and nothing is injected. The Ctrl release reports
// CTRL_LEFT as changed and an empty set after it.
TEST_F(ListenerTest, CtrlAGivesFourEventsAndSwallowsNothing) {
  start_plain();
  EXPECT_EQ(press(kCtrlL), kPass);
  EXPECT_EQ(press(kA), kPass);
  EXPECT_EQ(release(kA), kPass);
  EXPECT_EQ(release(kCtrlL), kPass);
  EXPECT_EQ(events(), (std::vector<KeyEvent>{
                          mod(M::CTRL_LEFT, M::CTRL_LEFT, true),
                          key(Key::A, M::CTRL_LEFT, true),
                          key(Key::A, M::CTRL_LEFT, false),
                          mod(M::CTRL_LEFT, M(), false),
                      }));
  EXPECT_TRUE(sim_->injected().empty());
}

TEST_F(ListenerTest, HeldModifierReportsOnePressAndHeldKeyEveryRepeat) {
  start_plain();
  // Repeated Shift presses give one modifier event because its state does not change, while each
  // of the three A presses is reported as a key press.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(press(kShiftL), kPass);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(press(kA), kPass);
  release(kA);
  release(kShiftL);
  EXPECT_EQ(events(), (std::vector<KeyEvent>{
                          mod(M::SHIFT_LEFT, M::SHIFT_LEFT, true),
                          key(Key::A, M::SHIFT_LEFT, true),
                          key(Key::A, M::SHIFT_LEFT, true),
                          key(Key::A, M::SHIFT_LEFT, true),
                          key(Key::A, M::SHIFT_LEFT, false),
                          mod(M::SHIFT_LEFT, M(), false),
                      }));
}

TEST_F(ListenerTest, AltGrCountsAsRightAltOnlyAlsoAcrossAResync) {
  start_blocking({"altgr+e"});
  // The accompanying Ctrl passes but makes no event, so only OPT_RIGHT is held and altgr+e
  // matches.
  EXPECT_EQ(press(kAltGrCtrl), kPass);
  EXPECT_EQ(press(kAltR), kPass);
  // The key re-syncs against the physical state, where left Ctrl reads as down.
  EXPECT_EQ(press(kE), kSwallow);
  EXPECT_EQ(release(kE), kSwallow);
  sim_->signal(SessionSignal::Lock);  // a re-sync while AltGr is still held
  // After the Lock re-sync the held set is still OPT_RIGHT alone, so E stays swallowed.
  EXPECT_EQ(press(kE), kSwallow);
  release(kE);
  EXPECT_EQ(release(kAltGrCtrl), kPass);
  EXPECT_EQ(release(kAltR), kPass);
  // A after both releases carries no modifiers, so the accompanying Ctrl left nothing counted as
  // held.
  EXPECT_EQ(press(kA), kPass);
  // Two injected strokes form one mask, a key-down and a key-up.
  EXPECT_EQ(events(), (std::vector<KeyEvent>{
                          mod(M::OPT_RIGHT, M::OPT_RIGHT, true),
                          key(Key::E, M::OPT_RIGHT, true),
                          key(Key::E, M::OPT_RIGHT, false),
                          key(Key::E, M::OPT_RIGHT, true),
                          key(Key::E, M::OPT_RIGHT, false),
                          mod(M::OPT_RIGHT, M(), false),
                          key(Key::A, M(), true),
                      }));
  // The mask went out once for the whole AltGr hold.
  EXPECT_EQ(sim_->injected().size(), 2u);
}

TEST_F(ListenerTest, RegisteredWinZIsSwallowedWithOneMenuMaskPerHold) {
  start_blocking({"win+z"});
  EXPECT_EQ(press(kWinL), kPass);
  // The mask is injected with the first swallowed press of the hold, so the repeat and the release
  // add none.
  EXPECT_EQ(press(kZ), kSwallow);
  EXPECT_EQ(press(kZ), kSwallow);  // auto-repeat
  EXPECT_EQ(release(kZ), kSwallow);
  EXPECT_EQ(release(kWinL), kPass);
  EXPECT_EQ(events(), (std::vector<KeyEvent>{
                          mod(M::CMD_LEFT, M::CMD_LEFT, true),
                          key(Key::Z, M::CMD_LEFT, true),
                          key(Key::Z, M::CMD_LEFT, true),
                          key(Key::Z, M::CMD_LEFT, false),
                          mod(M::CMD_LEFT, M(), false),
                      }));
  // The mask is a down and an up of 0xE8 tagged kListenerTag, which is how the hooks later
  // recognize it as the listener's own.
  const std::vector<platform::InjectedKey> mask{{0xE8, 0, true, kListenerTag}, {0xE8, 0, false, kListenerTag}};
  EXPECT_EQ(sim_->injected(), mask);
  // The mask sits between the swallowed Z and the Win release, and came back
  // through the hook without an event.
  auto decisions = sim_->decisions();
  // The seven decisions are Win down, Z down, mask down, mask up, the Z repeat, Z up and Win up.
  // The mask follows the first swallowed Z at once.
  ASSERT_EQ(decisions.size(), 7u);
  EXPECT_EQ(decisions[2].input.vk, 0xE8u);
  EXPECT_EQ(decisions[3].input.vk, 0xE8u);
  EXPECT_EQ(decisions[3].verdict, kPass);
  EXPECT_EQ(decisions[6].input.vk, kWinL.vk);

  // The next hold gets its own mask; Z alone is not the hotkey.
  press(kWinL);
  press(kZ);
  release(kZ);
  release(kWinL);
  EXPECT_EQ(press(kZ), kPass);
  EXPECT_EQ(sim_->injected().size(), 4u);
}

TEST_F(ListenerTest, ModifierOnlyHotkeySwallowsTheCompletingPressAndItsRelease) {
  start_blocking({"ctrl+shift"});
  EXPECT_EQ(press(kCtrlL), kPass);
  // Shift completes the ctrl+shift set and is swallowed, yet it still counts as held in events, as
  // the A below shows.
  EXPECT_EQ(press(kShiftL), kSwallow);
  EXPECT_EQ(press(kShiftL), kSwallow);  // repeat of a swallowed press: no event
  // The swallowed Shift never reached the system; a key now must not take it
  // for a lost release.
  EXPECT_EQ(press(kA), kPass);
  release(kA);
  EXPECT_EQ(release(kCtrlL), kPass);
  // The release is swallowed because its press was, so the system never sees half a stroke.
  EXPECT_EQ(release(kShiftL), kSwallow);
  EXPECT_EQ(events(), (std::vector<KeyEvent>{
                          mod(M::CTRL_LEFT, M::CTRL_LEFT, true),
                          mod(M::SHIFT_LEFT, M::CTRL_LEFT | M::SHIFT_LEFT, true),
                          key(Key::A, M::CTRL_LEFT | M::SHIFT_LEFT, true),
                          key(Key::A, M::CTRL_LEFT | M::SHIFT_LEFT, false),
                          mod(M::CTRL_LEFT, M::SHIFT_LEFT, false),
                          mod(M::SHIFT_LEFT, M(), false),
                      }));
  EXPECT_TRUE(sim_->injected().empty());  // no Windows or Alt key held
}

TEST_F(ListenerTest, LostReleaseIsMadeUpBeforeTheNextKeyOrButton) {
  start_plain();
  // set_physical changes what a re-sync reads without a hook event. The next key or button then
  // finds the difference, and the made-up releases are sent before its own event.
  press(kCtrlL);
  press(kCtrlR);
  // Both Ctrl keys go up while another desktop has the input.
  sim_->set_physical(kCtrlL.vk, false);
  sim_->set_physical(kCtrlR.vk, false);
  EXPECT_EQ(press(kA), kPass);
  press(kShiftL);
  sim_->set_physical(kShiftL.vk, false);
  // A button press triggers the same re-sync as a key.
  EXPECT_EQ(click(MouseButton::Middle, true), kPass);
  EXPECT_EQ(events(), (std::vector<KeyEvent>{
                          mod(M::CTRL_LEFT, M::CTRL_LEFT, true),
                          mod(M::CTRL_RIGHT, M::CTRL, true),
                          mod(M::CTRL_LEFT, M::CTRL_RIGHT, false),
                          mod(M::CTRL_RIGHT, M(), false),
                          key(Key::A, M(), true),
                          mod(M::SHIFT_LEFT, M::SHIFT_LEFT, true),
                          mod(M::SHIFT_LEFT, M(), false),
                          key(Key::MouseMiddle, M(), true),
                      }));
}

TEST_F(ListenerTest, EveryEventCarriesTheTimeOfTheInputThatMadeIt) {
  using namespace std::chrono_literals;
  start_plain();
  // The expected times are t0 plus fixed offsets, so an event's at can be checked exactly.
  const SteadyTime t0 = SteadyTime{} + std::chrono::hours(5);
  auto at = [&](PcKey k, bool down, std::chrono::milliseconds when) {
    return sim_->replay_one(
        RawInput{.vk = k.vk, .scan = k.scan, .extended = k.extended, .down = down, .at = t0 + when});
  };
  at(kCtrlL, true, 0ms);
  at(kA, true, 40ms);
  // Ctrl goes up unseen: its made-up release happened when the next key told of it.
  sim_->set_physical(kCtrlL.vk, false);
  // The made-up Ctrl release takes the 90ms time of the A release that revealed it, and comes
  // before that release's event.
  at(kA, false, 90ms);
  std::vector<std::pair<KeyEvent, std::optional<SteadyTime>>> got;
  for (KeyEvent e : timed_events()) {
    auto when = e.at;
    e.at.reset();
    got.emplace_back(e, when);
  }
  EXPECT_EQ(got, (std::vector<std::pair<KeyEvent, std::optional<SteadyTime>>>{
                     {mod(M::CTRL_LEFT, M::CTRL_LEFT, true), t0},
                     {key(Key::A, M::CTRL_LEFT, true), t0 + 40ms},
                     {mod(M::CTRL_LEFT, M(), false), t0 + 90ms},
                     {key(Key::A, M(), false), t0 + 90ms},
                 }));

  // A release a session change makes up has no key time.
  at(kShiftL, true, 100ms);
  // Draining here leaves only what the Lock re-sync produces.
  timed_events();
  sim_->set_physical(kShiftL.vk, false);
  sim_->signal(SessionSignal::Lock);
  auto after_lock = timed_events();
  ASSERT_EQ(after_lock.size(), 1u);
  // A made-up release from a session change has no input behind it, so its at stays empty.
  EXPECT_FALSE(after_lock[0].at.has_value());
}

TEST_F(ListenerTest, KeyHeldUnseenIsAddedWithoutAnEvent) {
  start_plain();
  sim_->set_physical(kShiftL.vk, true);  // pressed before the listener started
  // A's re-sync finds Shift down and adds it to the held set without a modifier event, so A
  // reports SHIFT_LEFT held.
  press(kA);
  EXPECT_EQ(events(), (std::vector<KeyEvent>{key(Key::A, M::SHIFT_LEFT, true)}));
}

TEST_F(ListenerTest, LockForgetsSwallowedModifiersAndUnlockRearms) {
  start_blocking({"ctrl+shift"});
  press(kCtrlL);
  EXPECT_EQ(press(kShiftL), kSwallow);
  events();
  // Lock drops Shift from the swallowed count, so the re-sync reads it as up and reports its
  // release with Ctrl still held.
  sim_->signal(SessionSignal::Lock);
  // Shift never reached the system, and once it is no longer counted as
  // swallowed the re-sync finds it up.
  EXPECT_EQ(events(), (std::vector<KeyEvent>{mod(M::SHIFT_LEFT, M::CTRL_LEFT, false)}));
  // The release now passes since Shift is no longer swallowed, and makes no event since Shift is
  // already up.
  EXPECT_EQ(release(kShiftL), kPass);
  EXPECT_TRUE(events().empty());
  // Lock does not re-arm the hooks; Unlock and Resume each do, counted by rearms().
  EXPECT_EQ(sim_->rearms(), 0);

  release(kCtrlL);
  sim_->signal(SessionSignal::Unlock);
  EXPECT_TRUE(reported("pelto-keys: re-armed hooks after session/power change"));
  EXPECT_EQ(sim_->rearms(), 1);
  sim_->signal(SessionSignal::Resume);
  EXPECT_TRUE(eventually([&] { return sim_->rearms() == 2; }));

  // When re-arming fails, the failure is reported and the existing tap keeps working, so
  // ctrl+shift still swallows Shift.
  sim_->fail_rearm("no hooks for you");
  sim_->signal(SessionSignal::Resume);
  EXPECT_TRUE(reported("pelto-keys: failed to re-install hooks after session/power change"));
  // The old tap goes on working.
  EXPECT_EQ(press(kCtrlL), kPass);
  EXPECT_EQ(press(kShiftL), kSwallow);
}

TEST_F(ListenerTest, MouseButtons) {
  start_blocking({"ctrl+mouseleft", "mouse5"});
  // Left and Right clicks are reported only with a modifier held, while Middle and the side
  // buttons are reported without one. X button 3 is never reported.
  EXPECT_EQ(click(MouseButton::Left, true), kPass);  // no modifier held: not reported
  EXPECT_EQ(click(MouseButton::Left, false), kPass);
  EXPECT_EQ(click(MouseButton::Right, true), kPass);
  EXPECT_EQ(click(MouseButton::X, true, 3), kPass);  // neither side button
  EXPECT_TRUE(events().empty());

  press(kCtrlL);
  EXPECT_EQ(click(MouseButton::Left, true), kSwallow);
  EXPECT_EQ(click(MouseButton::Left, false), kSwallow);
  EXPECT_EQ(click(MouseButton::Right, true), kPass);
  release(kCtrlL);
  // mouse5 is X button 2 and is swallowed with no modifier held. X button 1, mouse4, is reported
  // but passes.
  EXPECT_EQ(click(MouseButton::X, true, 2), kSwallow);
  EXPECT_EQ(click(MouseButton::X, true, 1), kPass);
  EXPECT_EQ(click(MouseButton::Middle, true), kPass);
  EXPECT_EQ(events(), (std::vector<KeyEvent>{
                          mod(M::CTRL_LEFT, M::CTRL_LEFT, true),
                          key(Key::MouseLeft, M::CTRL_LEFT, true),
                          key(Key::MouseLeft, M::CTRL_LEFT, false),
                          key(Key::MouseRight, M::CTRL_LEFT, true),
                          mod(M::CTRL_LEFT, M(), false),
                          key(Key::MouseX2, M(), true),
                          key(Key::MouseX1, M(), true),
                          key(Key::MouseMiddle, M(), true),
                      }));
}

TEST_F(ListenerTest, OnlyItsOwnMenuMaskIsIgnored) {
  start_plain();
  press(kCtrlL);
  sim_->set_physical(kCtrlL.vk, false);
  // The tagged mask passes untouched: no event, and no re-sync either.
  EXPECT_EQ(send({0xE8, 0, false}, true, kListenerTag), kPass);
  EXPECT_EQ(events(), std::vector<KeyEvent>{mod(M::CTRL_LEFT, M::CTRL_LEFT, true)});
  // Anyone else's 0xE8, and keys no hotkey names, pass without an event but
  // are input like any other.
  EXPECT_EQ(send({0xE8, 0, false}, true), kPass);
  EXPECT_EQ(press(kVolumeUp), kPass);
  EXPECT_EQ(events(), (std::vector<KeyEvent>{mod(M::CTRL_LEFT, M(), false)}));
  // Typed and injected keys of other programs count alike.
  EXPECT_EQ(send(kA, true, 0x1234), kPass);
  EXPECT_EQ(events(), (std::vector<KeyEvent>{key(Key::A, M(), true)}));
}

TEST_F(ListenerTest, FailedMenuMaskIsReportedAndTheKeyStaysSwallowed) {
  start_blocking({"alt+z"});
  // limit_injection(1) makes the mask injection fail, as the expected report shows. The Z press is
  // still answered with Swallow.
  sim_->limit_injection(1);
  press({0xA4, 0x38, false});
  EXPECT_EQ(press(kZ), kSwallow);
  EXPECT_TRUE(reported("pelto-keys: menu mask injection failed"));
}

TEST_F(ListenerTest, ATapThatCannotBeInstalledEndsTheEvents) {
  // create still succeeds when the tap cannot be installed. The failure surfaces as an
  // EventLoopNotRunning error from recv_timeout, an empty try_recv, a report line, and no open
  // tap, for both the keyboard and the mouse part.
  sim_->fail_open(platform::TapError{platform::TapError::Part::Keyboard, "access denied"});
  auto l = KeyboardListener::create(sim_, options());
  ASSERT_TRUE(l.has_value());
  auto r = l->recv_timeout(std::chrono::seconds(5));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Event loop not running");
  EXPECT_EQ(l->try_recv(), std::nullopt);

  sim_->fail_open(platform::TapError{platform::TapError::Part::Mouse, "no mouse"});
  auto m = KeyboardListener::create(sim_, options());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->recv_timeout(std::chrono::seconds(5)).error().kind, HotkeyErrorKind::EventLoopNotRunning);
  EXPECT_EQ(reports(), (std::vector<std::string>{"Failed to install keyboard hook: access denied",
                                              "Failed to install mouse hook: no mouse"}));
  EXPECT_EQ(sim_->open_taps(), 0);
}

TEST_F(ListenerTest, RecvTimeoutWaitsThenDeliversAndStoppingRemovesTheTap) {
  start_plain();
  // With nothing queued, recv_timeout returns a timeout error after the wait rather than an event.
  auto none = listener_->recv_timeout(std::chrono::milliseconds(5));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "Operation timed out");
  press(kA);
  auto a = listener_->recv_timeout(std::chrono::seconds(5));
  ASSERT_TRUE(a.has_value());
  a->at.reset();
  EXPECT_EQ(*a, key(Key::A, M(), true));

  auto before = std::chrono::steady_clock::now();
  // Resetting the listener must remove its tap within a second, after which input passes unseen.
  listener_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(sim_->open_taps(), 0);
  EXPECT_EQ(press(kA), kPass);  // nobody listens any more
}

TEST_F(ListenerTest, TheSourceLearnsWhatItMaySwallowAsHotkeysChange) {
  using platform::SwallowTarget;
  start_blocking({"win+z"});
  const std::vector<SwallowTarget> win_z{{.vk = 0x5A, .modifiers = 0x8}};
  // The source learns what it may swallow asynchronously, hence the polling; the list is compared
  // in sorted order.
  EXPECT_TRUE(eventually([&] { return sim_->swallowable() == win_z; }));
  blocking_->add(*parse_hotkey("ctrl+shift"));
  blocking_->add(*parse_hotkey("ctrl+mouse4"));
  blocking_->add(*parse_hotkey("ctrl+`"));
  // The modifier-only combination withholds its modifier keys whatever else
  // is held; the others their key with their modifiers, either side.
  std::vector<SwallowTarget> expected{{.vk = 0x5A, .modifiers = 0x8},
                                      {.vk = 0xA0, .any_modifiers = true},
                                      {.vk = 0xA1, .any_modifiers = true},
                                      {.vk = 0xA2, .any_modifiers = true},
                                      {.vk = 0xA3, .any_modifiers = true},
                                      {.vk = 0xC0, .modifiers = 0x2},
                                      {.vk = 0xDF, .modifiers = 0x2},
                                      {.button = MouseButton::X, .x_button = 1, .modifiers = 0x2}};
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(eventually([&] { return sim_->swallowable() == expected; }));
  blocking_->remove(*parse_hotkey("ctrl+shift"));
  blocking_->remove(*parse_hotkey("ctrl+mouse4"));
  blocking_->remove(*parse_hotkey("ctrl+`"));
  // Removing the three leaves only win+z, so each removal takes back exactly the entries its
  // hotkey added.
  EXPECT_TRUE(eventually([&] { return sim_->swallowable() == win_z; }));
}

}  // namespace
}  // namespace korva::shortcut
