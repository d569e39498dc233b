// The scripted key source: input goes through the open taps as through chained
// hooks, and the physical state follows what reached the system.
#include "platform/sim/sim_key_source.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korva::platform::sim {
namespace {

using namespace std::chrono_literals;

// Only the key code and direction are set; the time and tag keep their defaults.
RawInput key(std::uint32_t vk, bool down) { return RawInput{.vk = vk, .down = down}; }

// A sink whose answers a test chooses, pumped on its own thread like a listener's.
class PumpedSink final : public KeySink {
 public:
  // Members start in declaration order, so the tap is open and the mutex and vectors exist before
  // the thread begins pumping. The result of `open` is dereferenced without a check.
  PumpedSink(SimKeySource& source, std::function<Verdict(const RawInput&)> answer)
      : answer_(std::move(answer)), tap_(std::move(*source.open(*this))),
        thread_([this] {
          while (running_) tap_->pump(5ms);
        }) {}
  // Stops the pump loop and joins before the tap and the recorded vectors are destroyed.
  ~PumpedSink() override {
    running_ = false;
    thread_.join();
  }
  Verdict on_input(const RawInput& input) override {
    std::lock_guard lock(mu_);
    RawInput what = input;
    what.at.reset();  // what came, not when: the times are tested with the listener
    seen_.push_back(what);
    return answer_(input);
  }
  void on_signal(SessionSignal s) override {
    std::lock_guard lock(mu_);
    signals_.push_back(s);
  }
  std::vector<RawInput> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<SessionSignal> signals() {
    std::lock_guard lock(mu_);
    return signals_;
  }

 private:
  std::function<Verdict(const RawInput&)> answer_;
  std::unique_ptr<KeyTap> tap_;
  std::atomic<bool> running_{true};
  std::mutex mu_;
  std::vector<RawInput> seen_;
  std::vector<SessionSignal> signals_;
  std::thread thread_;  // last: starts once the rest is in place
};

TEST(SimKeySource, WithoutTapsEverythingPassesAndThePhysicalStateFollows) {
  SimKeySource source;
  // Without taps every input passes. The physical state takes 0xA3 as `ctrl_right` and the generic
  // 0x10 as `shift_left`.
  EXPECT_EQ(source.replay_one(key(0xA3, true)), Verdict::Pass);
  EXPECT_EQ(source.replay_one(key(0x10, true)), Verdict::Pass);  // the generic Shift code
  EXPECT_EQ(source.physical_modifiers(), (HeldModifierKeys{.shift_left = true, .ctrl_right = true}));
  EXPECT_EQ(source.replay_one(key(0xA3, false)), Verdict::Pass);
  source.set_physical(0x10, false);
  source.set_physical(0x5C, true);
  EXPECT_EQ(source.physical_modifiers(), (HeldModifierKeys{.win_right = true}));
  // `set_physical` changes the state without a decision, so only the three replays are counted.
  EXPECT_EQ(source.decisions().size(), 3u);
}

TEST(SimKeySource, TheNewestTapAnswersFirstAndASwallowStopsTheChain) {
  SimKeySource source;
  PumpedSink older(source, [](const RawInput& in) { return in.vk == 0x41 ? Verdict::Swallow : Verdict::Pass; });
  PumpedSink newer(source, [](const RawInput& in) { return in.vk == 0x42 ? Verdict::Swallow : Verdict::Pass; });
  std::vector<SimKeySource::Scripted> script{{key(0xA2, true), {}}, {key(0x41, true), {}}, {key(0x42, true), {}}};
  // 0x42 is swallowed by the newer tap before the older one sees it. 0x41 passes the newer tap and
  // is swallowed by the older.
  EXPECT_EQ(source.replay(script), (std::vector<Verdict>{Verdict::Pass, Verdict::Swallow, Verdict::Swallow}));
  EXPECT_EQ(newer.seen(), (std::vector<RawInput>{key(0xA2, true), key(0x41, true), key(0x42, true)}));
  EXPECT_EQ(older.seen(), (std::vector<RawInput>{key(0xA2, true), key(0x41, true)}));
  // A swallowed press never reached the system.
  source.replay_one(key(0xA0, true));
  // 0xA2 passed both taps, so its press reached the system and still counts as held.
  EXPECT_TRUE(source.physical_modifiers().ctrl_left);
  EXPECT_TRUE(source.physical_modifiers().shift_left);

  source.signal(SessionSignal::Unlock);
  // A session signal goes to every tap, whatever they answered for input.
  EXPECT_EQ(older.signals(), std::vector<SessionSignal>{SessionSignal::Unlock});
  EXPECT_EQ(newer.signals(), std::vector<SessionSignal>{SessionSignal::Unlock});
}

TEST(SimKeySource, InjectedKeysComeBackThroughTheTapsAfterTheCurrentInput) {
  SimKeySource source;
  // The answer does not check the direction, so both the press and the release of 0x5A inject the
  // tagged pair. That makes 4 injected keys in all.
  PumpedSink sink(source, [&](const RawInput& in) {
    if (in.vk == 0x5A) {
      const InjectedKey mask[] = {{0xE8, 0, true, 7}, {0xE8, 0, false, 7}};
      EXPECT_EQ(source.inject(mask), 2u);
      return Verdict::Swallow;
    }
    return Verdict::Pass;
  });
  source.replay(std::vector<SimKeySource::Scripted>{{key(0x5A, true), {}}, {key(0x5A, false), {}}});
  // Each injected pair comes back through the tap right after the input during which it was
  // injected, and before the next scripted input.
  std::vector<RawInput> expected{key(0x5A, true), {.vk = 0xE8, .down = true, .tag = 7},
                                 {.vk = 0xE8, .down = false, .tag = 7}, key(0x5A, false),
                                 {.vk = 0xE8, .down = true, .tag = 7}, {.vk = 0xE8, .down = false, .tag = 7}};
  EXPECT_EQ(sink.seen(), expected);
  EXPECT_EQ(source.injected().size(), 4u);

  source.limit_injection(1);
  const InjectedKey two[] = {{0x41, 0, true, 0}, {0x41, 0, false, 0}};
  // With a limit of 1, only the first of the two keys is accepted, and `inject` returns 1.
  EXPECT_EQ(source.inject(two), 1u);
}

TEST(SimKeySource, ATapThatDoesNotAnswerInTimeLetsTheInputPass) {
  struct SwallowAll final : KeySink {
    Verdict on_input(const RawInput&) override { return Verdict::Swallow; }
    void on_signal(SessionSignal) override {}
  } sink;
  // With a 20 ms answer time on the real clock, a tap that is never pumped cannot answer, so its
  // swallow never applies.
  SimKeySource source(real_clock(), 20ms);
  auto tap = source.open(sink);  // never pumped
  ASSERT_TRUE(tap.has_value());
  EXPECT_EQ(source.replay_one(key(0x41, true)), Verdict::Pass);
  tap->reset();
  // Resetting the tap closes it.
  EXPECT_EQ(source.open_taps(), 0);

  source.fail_open(TapError{TapError::Part::Mouse, "busy"});
  auto failed = source.open(sink);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "busy");
  // A failed open does not count as an open tap.
  EXPECT_EQ(source.open_taps(), 0);
}

TEST(SimKeySource, ScriptedTimesMoveAFakeClock) {
  auto clock = std::make_shared<FakeClock>();
  SimKeySource source(clock);
  SteadyTime start = clock->now();
  std::vector<SimKeySource::Scripted> script{
      {key(0x41, true), 100ms}, {key(0x41, false), std::nullopt}, {key(0x42, true), 50ms}, {key(0x42, false), 250ms}};
  source.replay(script);
  // The clock ends 250 ms after the start. That is the largest scripted time, not the sum of 400
  // ms, so the times are offsets from the start.
  EXPECT_EQ(clock->now() - start, 250ms);
  EXPECT_EQ(source.decisions().size(), 4u);
}

}  // namespace
}  // namespace korva::platform::sim
