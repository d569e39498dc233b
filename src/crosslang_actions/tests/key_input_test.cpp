/*
 * Tests how key chords are sent. send_key_chord needs the input simulation started and plays the
 * chord on the main thread, giving up after ten seconds if that thread is busy. play_key_chord
 * presses the modifiers, clicks the key and releases the modifiers in reverse through an injector
 * and a clock. AutoAdvance moves the clock so the 30 ms hold before the releases passes without
 * real waiting, and PickyInjector refuses chosen events to show which steps still run after a
 * failure and which error is reported.
 */
#include "crosslang_actions/key_input.h"

#include <future>
#include <latch>
#include <map>

#include <gtest/gtest.h>

#include "crosslang_actions/target_check.h"
#include "base/tests/support/at_scope_exit.h"
#include "crosslang_actions/tests/action_fixture.h"

namespace korva::crosslang_actions {
namespace {

using testing::ActionFixture;
using testing::AutoAdvance;
using testing::kGenerous;
using Key = testing::KeyEvent;
using testing::SteppingClock;
using namespace std::chrono_literals;

constexpr std::uint32_t kCtrl = platform::vk::kControl;
constexpr std::uint32_t kShift = platform::vk::kShift;

// An injector that refuses chosen events and records the ones it takes and
// every event tried.
class PickyInjector final : public platform::KeyInjector {
 public:
  // Maps a key and direction to the error that event returns; any event not listed succeeds.
  std::map<std::pair<std::uint32_t, platform::KeyDirection>, std::string> refuse;
  std::vector<std::string> tried;
  std::expected<void, std::string> key(std::uint32_t vk, platform::KeyDirection d) override {
    // Each attempt is recorded before the refusal check, so refused events appear too. It is
    // written as the key's debug name followed by + for press, - for release and * for click.
    tried.push_back(fmt::format("{}{}", key_debug_name(vk),
                                d == platform::KeyDirection::Press ? "+" : d == platform::KeyDirection::Release ? "-" : "*"));
    if (auto it = refuse.find({vk, d}); it != refuse.end()) return std::unexpected(it->second);
    return {};
  }
  std::expected<void, std::string> text(std::string_view) override { return {}; }
  std::optional<platform::ScreenPoint> cursor_position() override { return std::nullopt; }
};

class KeyInputTest : public ActionFixture {};

TEST_F(KeyInputTest, TerminalCopyHoldsTheModifiersThirtyMillisecondsPastTheClick) {
  start_input_simulation();
  std::expected<void, std::string> sent;
  {
    // AutoAdvance moves the clock while the chord waits; the inner block ends it before the
    // checks.
    AutoAdvance driver(*clock_);
    sent = send_key_chord(app_, KeyChord::TerminalCopy);
  }
  ASSERT_TRUE(sent) << sent.error();
  // Each event is key, down and time in ms, and the releases come 30 ms after the click.
  EXPECT_EQ(key_events(), (std::vector<Key>{{kCtrl, true, 0},
                                            {kShift, true, 0},
                                            {0x43, true, 0},
                                            {0x43, false, 0},
                                            {kShift, false, 30},
                                            {kCtrl, false, 30}}));
}

TEST_F(KeyInputTest, ChordNumbersBeyondOneMeanSelectAll) {
  EXPECT_EQ(key_chord(0), KeyChord::Copy);
  EXPECT_EQ(key_chord(1), KeyChord::TerminalCopy);
  // Only 0 and 1 have chords of their own; every other number, up to the largest uint32, means
  // select all.
  for (std::uint32_t n : {2u, 3u, 255u, 0xFFFFFFFFu}) EXPECT_EQ(key_chord(n), KeyChord::SelectAll) << n;
  start_input_simulation();
  AutoAdvance driver(*clock_);
  ASSERT_TRUE(send_key_chord(app_, key_chord(7)));
  EXPECT_EQ(key_events(), (std::vector<Key>{{kCtrl, true, 0}, {0x41, true, 0}, {0x41, false, 0}, {kCtrl, false, 30}}));
}

TEST_F(KeyInputTest, WithoutTheInputSimulationNothingIsSent) {
  auto sent = send_key_chord(app_, KeyChord::Copy);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), dictation::kInputNotInitialized);
  EXPECT_TRUE(key_events().empty());
}

TEST_F(KeyInputTest, ABusyMainThreadIsWaitedForTenSecondsAndItsLateTaskSendsNothing) {
  start_input_simulation();
  std::latch hold(1);
  // This task blocks the main loop until hold is released, so the chord's task cannot run.
  app_.main_loop().post([&] { hold.wait(); });
  const SteadyTime asked = clock_->now();
  auto result = std::async(std::launch::async, [&] { return send_key_chord(app_, KeyChord::Copy); });
  // However the test ends, the wait and the main loop are let go before the
  // future and the loop's thread are joined.
  korva::testing::AtScopeExit release([&] {
    clock_->advance(1h);
    if (!hold.try_wait()) hold.count_down();
  });
  // The clock moves only once the wait has fixed its deadline.
  ASSERT_TRUE(becomes_true([&] { return clock_->awaited(asked + 10s); })) << "the wait for the main thread never began";
  clock_->advance(9999ms);
  // 9999 ms is one short of the deadline, so the send is still waiting.
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout) << "gave up before 10 s";
  clock_->advance(1ms);
  // The last millisecond reaches the deadline, and the send returns with a timeout.
  ASSERT_EQ(result.wait_for(kGenerous), std::future_status::ready);
  auto sent = result.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Failed to run input on the main thread: timed out");
  hold.count_down();
  // The loop runs the late task now; it must not press anything.
  ASSERT_TRUE(app_.run_on_main([] {}, 5s));
  EXPECT_TRUE(key_events().empty());
}

TEST(KeyChordTest, FailuresOfPressesClicksAndReleases) {
  using D = platform::KeyDirection;
  struct Case {
    const char* name;
    KeyChord chord;
    std::map<std::pair<std::uint32_t, D>, std::string> refuse;
    std::string error;  // empty: success
    std::vector<std::string> tried;
  };
  // A refused step stops any further presses, but modifiers already pressed are still released in
  // reverse. When both a click and a release fail, the click's error is returned.
  const std::vector<Case> cases{
      {"all taken", KeyChord::Copy, {}, "", {"Control+", "Other(67)*", "Control-"}},
      {"first press refused: nothing else", KeyChord::Copy, {{{kCtrl, D::Press}, "no"}}, "press Control: no",
       {"Control+"}},
      {"second press refused: the first released",
       KeyChord::TerminalCopy,
       {{{kShift, D::Press}, "no"}},
       "press Shift: no",
       {"Control+", "Shift+", "Control-"}},
      {"click refused: the modifiers still released, the click's failure wins",
       KeyChord::TerminalCopy,
       {{{0x43, D::Click}, "busy"}, {{kCtrl, D::Release}, "stuck"}},
       "click Other(67): busy",
       {"Control+", "Shift+", "Other(67)*", "Shift-", "Control-"}},
      {"release refused", KeyChord::SelectAll, {{{kCtrl, D::Release}, "stuck"}}, "release Control: stuck",
       {"Control+", "Other(65)*", "Control-"}},
  };
  for (const Case& c : cases) {
    PickyInjector keys;
    keys.refuse = c.refuse;
    SteppingClock clock;
    std::expected<void, std::string> result;
    {
      AutoAdvance driver(clock);
      result = play_key_chord(keys, clock, c.chord);
    }
    // An empty string stands for success, so both outcomes compare as strings.
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.name;
    EXPECT_EQ(keys.tried, c.tried) << c.name;
  }
}

TEST(ReleaseKeysTest, EveryKeyIsTriedAndTheEarliestFailingKeyOfTheListIsReported) {
  PickyInjector keys;
  keys.refuse = {{{0xA0, platform::KeyDirection::Release}, "first"}, {{0xA4, platform::KeyDirection::Release}, "last"}};
  const std::vector<std::uint32_t> list{0xA0, 0xA2, 0xA4};
  // Keys are released from the end of the list, and a failure does not stop the rest.
  auto result = release_keys_reversed(keys, list);
  EXPECT_EQ(keys.tried, (std::vector<std::string>{"Other(164)-", "Other(162)-", "Other(160)-"}));
  ASSERT_FALSE(result);
  // Of the two failures, the one for the key earliest in the list is reported, though it was tried
  // last.
  EXPECT_EQ(result.error(), "release Other(160): first");
  // The debug list keeps the order given.
  EXPECT_EQ(key_list_debug(list), "[Other(160), Other(162), Other(164)]");
}

}  // namespace
}  // namespace korva::crosslang_actions
