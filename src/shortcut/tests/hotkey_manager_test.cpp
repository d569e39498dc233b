// The hotkey manager over a real listener on the scripted key source: key
// strokes are typed as a keyboard would send them, and the press and release
// events of the registered combinations are read back in the order the
// manager sent them.
#include "shortcut/hotkey_manager.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_keys.h"
#include "platform/sim/sim_key_source.h"

namespace korva::shortcut {

// Drives a HotkeyManager created over a shared SimKeySource. Each test registers combinations,
// types strokes into the source and reads HotkeyEvents back with try_recv, polling through
// eventually until they arrive. PrintTo gives gtest an id-and-state form for failure messages.
// events() closes a sequence by tapping an F24 marker and collecting until the marker's release,
// then clears the times so that cases compare only ids and states. The timing test reads the times
// directly.
void PrintTo(const HotkeyEvent& e, std::ostream* os) { *os << e.id.value << ' ' << hotkey_state_name(e.state); }

namespace {

using namespace test_keys;
using platform::Verdict;
using platform::sim::SimKeySource;

constexpr HotkeyState P = HotkeyState::Pressed;
constexpr HotkeyState R = HotkeyState::Released;
// The time is left empty, as events() leaves it after reset.
HotkeyEvent ev(std::uint32_t id, HotkeyState s) { return {HotkeyId{id}, s}; }

class HotkeyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report callback discards every line the manager would log.
    auto m = HotkeyManager::create(source_, {.clock = nullptr, .report = [](std::string_view) {}});
    ASSERT_TRUE(m.has_value()) << m.error().display();
    manager_.emplace(std::move(*m));
  }

  HotkeyId add(const char* text) {
    // parse_hotkey's result is dereferenced unchecked, so only texts that parse may be passed.
    auto id = manager_->register_hotkey(*parse_hotkey(text));
    EXPECT_TRUE(id.has_value()) << text;
    // A failed registration yields a default id instead of stopping the test; the EXPECT above has
    // already recorded the failure.
    return id.value_or(HotkeyId{});
  }

  // Every event sent for the strokes typed so far. A lone F24 is registered
  // last and tapped as a marker: the manager handles key events in order, so
  // once the marker's release is out, everything before it is too.
  std::vector<HotkeyEvent> events() {
    HotkeyId marker = add("f24");
    down(*source_, kF24);
    up(*source_, kF24);
    std::vector<HotkeyEvent> out;
    bool done = eventually([&] {
      while (auto e = manager_->try_recv()) {
        // The marker's press is skipped; only its release shows that the queue has drained.
        if (e->id == marker) {
          if (e->state == R) return true;
          continue;
        }
        HotkeyEvent untimed = *e;  // the times have a test of their own
        untimed.at.reset();
        out.push_back(untimed);
      }
      return false;
    });
    EXPECT_TRUE(done) << "the marker never came back";
    // Unregistering the marker lets the next events() call register F24 again, since an equal
    // combination would otherwise be refused.
    EXPECT_TRUE(manager_->unregister(marker).has_value());
    return out;
  }

  // Shared with the manager, so the test types into the same source that the manager's tap listens
  // on.
  std::shared_ptr<SimKeySource> source_ = std::make_shared<SimKeySource>();
  std::optional<HotkeyManager> manager_;
};

TEST_F(HotkeyManagerTest, StrokesGiveThePressesAndReleasesOfTheirCombinations) {
  struct Case {
    const char* name;
    std::vector<const char*> hotkeys;  // ids 0, 1, … in this order
    std::vector<Stroke> strokes;
    std::vector<HotkeyEvent> expected;
  };
  // Each case lists its combinations in id order, then strokes as key and down pairs, then the
  // events expected in sending order. A repeated down without an up is auto-repeat, and an empty
  // list means nothing matched. In the second case, left ctrl fires both ids but right ctrl fires
  // only id 0.
  const std::vector<Case> cases = {
      {"auto-repeat of a held combination gives one press",
       {"ctrl+k"},
       {{kCtrlL, true}, {kK, true}, {kK, true}, {kK, true}, {kK, false}, {kCtrlL, false}},
       {ev(0, P), ev(0, R)}},
      {"the generic ctrl takes either side, a left-only one only the left",
       {"ctrl+k", "lctrl+k"},
       {{kCtrlL, true}, {kK, true}, {kK, false}, {kCtrlL, false}, {kCtrlR, true}, {kK, true}, {kK, false},
        {kCtrlR, false}},
       {ev(0, P), ev(1, P), ev(0, R), ev(1, R), ev(0, P), ev(0, R)}},
      {"a held modifier the combination does not name keeps it from matching",
       {"ctrl+k"},
       {{kShiftL, true}, {kCtrlL, true}, {kK, true}, {kK, false}, {kCtrlL, false}, {kShiftL, false}},
       {}},
      {"a combination that names fn never goes down",
       {"fn+k"},
       {{kK, true}, {kK, false}, {kCtrlL, true}, {kK, true}, {kK, false}, {kCtrlL, false}},
       {}},
      // K is still held after ctrl goes up, so its next repeat completes the
      // lone "k": the ctrl combination must have ended before that.
      {"releasing the modifier first ends the combination at once",
       {"ctrl+k", "k"},
       {{kCtrlL, true}, {kK, true}, {kCtrlL, false}, {kK, true}, {kK, false}},
       {ev(0, P), ev(0, R), ev(1, P), ev(1, R)}},
      {"a modifier-only combination holds through other keys until a modifier goes",
       {"ctrl+shift", "ctrl+shift+k"},
       {{kCtrlL, true}, {kShiftL, true}, {kK, true}, {kK, false}, {kShiftL, false}, {kCtrlL, false}},
       {ev(0, P), ev(1, P), ev(1, R), ev(0, R)}},
      {"an extra modifier pressed while held releases nothing",
       {"ctrl+k"},
       {{kCtrlL, true}, {kK, true}, {kShiftL, true}, {kShiftL, false}, {kK, false}, {kCtrlL, false}},
       {ev(0, P), ev(0, R)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manager per case, so ids start at 0.
    manager_.reset();
    // SetUp is called by hand to build a new manager on the same source. The reset runs first, so
    // the old manager and its tap are gone before the new one opens.
    SetUp();
    for (const char* h : c.hotkeys) add(h);
    for (const Stroke& s : c.strokes) type(*source_, s);
    EXPECT_EQ(events(), c.expected);
  }
}

TEST_F(HotkeyManagerTest, APressAndAReleaseCarryTheTimesTheirKeysMoved) {
  using namespace std::chrono_literals;
  HotkeyId id = add("ctrl+k");
  // The base time is three hours past SteadyTime's zero, so the expected times cannot match a
  // default-constructed time.
  const SteadyTime t0 = SteadyTime{} + 3h;
  auto at = [&](PcKey k, bool down, std::chrono::milliseconds when) {
    // replay_one lets each raw input carry a chosen time.
    source_->replay_one(platform::RawInput{.vk = k.vk, .scan = k.scan, .extended = k.extended, .down = down, .at = t0 + when});
  };
  at(kCtrlL, true, 0ms);
  at(kK, true, 20ms);
  at(kK, false, 70ms);
  at(kCtrlL, false, 90ms);
  std::vector<HotkeyEvent> got;
  ASSERT_TRUE(eventually([&] {
    while (auto e = manager_->try_recv()) got.push_back(*e);
    return got.size() >= 2;
  }));
  // The press carries K's down at 20 ms, not Ctrl's at 0 ms. The release carries K's up at 70 ms,
  // not Ctrl's at 90 ms. Each event takes the time of the key stroke that completed or ended the
  // combination.
  EXPECT_EQ(got, (std::vector<HotkeyEvent>{{id, P, t0 + 20ms}, {id, R, t0 + 70ms}}));
}

TEST_F(HotkeyManagerTest, AnEqualCombinationIsRefusedWithoutUsingUpAnId) {
  EXPECT_EQ(add("ctrl+space"), HotkeyId{0});
  // The spelling and spacing differ, but the text parses to a hotkey equal to ctrl+space, so it
  // counts as the same combination.
  auto again = manager_->register_hotkey(*parse_hotkey("Control + Space"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, HotkeyErrorKind::AlreadyRegistered);
  EXPECT_EQ(again.error().display(), "Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");
  // The refused attempt used up no id, so the next one is 1.
  EXPECT_EQ(add("ctrl+k"), HotkeyId{1});

  auto missing = manager_->unregister(HotkeyId{7});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Hotkey with id HotkeyId(7) not found");
  // Ids are never handed out twice, not even after an unregistration.
  ASSERT_TRUE(manager_->unregister(HotkeyId{0}).has_value());
  // Id 0 is free again, but the counter moves on to 2.
  EXPECT_EQ(add("ctrl+space"), HotkeyId{2});
}

TEST_F(HotkeyManagerTest, AComboUnregisteredWhileHeldIsNeverReportedAgain) {
  HotkeyId id = add("ctrl+k");
  down(*source_, kCtrlL);
  down(*source_, kK);
  ASSERT_TRUE(eventually([&] {
    auto e = manager_->try_recv();
    return e && e->id == id && e->state == P;
  }));
  ASSERT_TRUE(manager_->unregister(id).has_value());
  up(*source_, kK);
  down(*source_, kK);
  up(*source_, kK);
  up(*source_, kCtrlL);
  // Once the id is gone, neither the release nor the new K press reaches the queue.
  EXPECT_EQ(events(), std::vector<HotkeyEvent>{});
}

TEST_F(HotkeyManagerTest, TheListenerWithholdsExactlyTheRegisteredCombinations) {
  HotkeyId id = add("ctrl+k");
  // Ctrl alone matches nothing and passes. K completing ctrl+k is swallowed, and so is its up.
  EXPECT_EQ(down(*source_, kCtrlL), Verdict::Pass);
  EXPECT_EQ(down(*source_, kK), Verdict::Swallow);
  EXPECT_EQ(up(*source_, kK), Verdict::Swallow);
  ASSERT_TRUE(manager_->unregister(id).has_value());
  // With nothing registered, K passes again even while Ctrl is still down.
  EXPECT_EQ(down(*source_, kK), Verdict::Pass);
  EXPECT_EQ(up(*source_, kK), Verdict::Pass);
  EXPECT_EQ(up(*source_, kCtrlL), Verdict::Pass);
}

TEST(HotkeyManagerLifetime, ATapThatCannotBeInstalledFailsCreation) {
  auto source = std::make_shared<SimKeySource>();
  source->fail_open(platform::TapError{platform::TapError::Part::Keyboard, "no display"});
  std::vector<std::string> lines;
  auto m = HotkeyManager::create(source, {.clock = nullptr, .report = [&](std::string_view l) {
                                            lines.emplace_back(l);
                                          }});
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().display(), "Platform error: Failed to install keyboard hook: no display");
  // The reason also goes once through report, and no tap is left open.
  EXPECT_EQ(lines, std::vector<std::string>{"Failed to install keyboard hook: no display"});
  EXPECT_EQ(source->open_taps(), 0);
}

TEST(HotkeyManagerLifetime, DroppingTheManagerRemovesTheTap) {
  auto source = std::make_shared<SimKeySource>();
  {
    auto m = HotkeyManager::create(source, {.clock = nullptr, .report = [](std::string_view) {}});
    ASSERT_TRUE(m.has_value());
    ASSERT_TRUE(m->register_hotkey(*parse_hotkey("ctrl+k")).has_value());
    // One tap serves the manager while it lives.
    EXPECT_EQ(source->open_taps(), 1);
  }
  EXPECT_EQ(source->open_taps(), 0);
  // With the manager destroyed, a stroke passes with no tap in place.
  EXPECT_EQ(down(*source, kK), Verdict::Pass);
}

}  // namespace
}  // namespace korva::shortcut
