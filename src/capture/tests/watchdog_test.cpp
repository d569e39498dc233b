/*
 * Tests the capture watchdog. Each check compares progress counters on the shared engine state
 * against the fake steady clock and a boot clock layered on it. The fixture records an opened
 * device and a stream start and starts the watchdog state. It then advances time in 50 ms ticks,
 * bumping the callback and delivery counters unless a test holds them still. Log lines are
 * captured in a memory sink and filtered to the watchdog's target. ScriptedStream reports a queued
 * failure on its next poll.
 */
#include "capture/watchdog.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "capture/boot_clock.h"
#include "capture/tests/sim_backend.h"

namespace korva::capture {
namespace {

using namespace std::chrono_literals;

class ScriptedStream final : public StreamHandle {
 public:
  void set_recording(bool) override {}
  // exchange hands back the queued failure and clears it, so one assignment is reported by exactly
  // one poll.
  std::optional<BackendFailure> poll_failure() override { return std::exchange(next, std::nullopt); }
  std::optional<BackendFailure> next;
};

// Runs watchdog checks at exact 50 ms steps on fake clocks, the way the device
// thread does, with the audio callback and the delivery thread simulated by
// the counters.
struct WatchdogFixture : ::testing::Test {
  void SetUp() override {
    memory = std::make_shared<log::MemorySink>();
    sink_id = log::add_sink(memory);
    auto [tx, rx] = channel<DeviceMessage>();
    device_rx = std::move(rx);
    shared = std::make_shared<EngineShared>(tx, clock, boot);
    InputDevice d;
    d.name = "Mic";
    d.backend = "Simulated";
    // The device and stream start are recorded before watchdog_start, so the no-audio bound runs
    // from this start time.
    shared->record_opened_device(d);
    shared->record_stream_started(clock->now());
    watchdog_start(state, *shared);
  }
  void TearDown() override { log::remove_sink(sink_id); }

  // Advances by `d` in ticks; callbacks and delivery progress keep moving
  // unless told otherwise. Stops at the first failure.
  void run_for(std::chrono::nanoseconds d, bool callbacks = true, bool delivery = true) {
    // The loop stops after the first check that fails; a duration that is not a multiple of 50 ms
    // rounds up to whole ticks.
    for (auto t = 0ns; t < d && !shared->has_failed(); t += 50ms) {
      clock->advance(50ms);
      if (callbacks) shared->callbacks_seen.fetch_add(1);
      if (delivery) shared->delivery_progress.fetch_add(1);
      check();
    }
  }
  void check() { watchdog_check(state, *shared, bounds, stream, backend); }
  std::vector<std::string> lines(log::Level level) {
    std::vector<std::string> out;
    for (const auto& l : memory->lines()) {
      if (l.level == level && l.target == kWatchdogTarget) out.push_back(l.message);
    }
    return out;
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeBootClock> boot = std::make_shared<FakeBootClock>(clock);
  Receiver<DeviceMessage> device_rx;
  std::shared_ptr<EngineShared> shared;
  WatchdogState state;
  // As the tests below expect: 10 s without audio after the start, 5 s of stall in a recording,
  // and 10 s of frozen delivery.
  WatchdogBounds bounds{10s, 5s, 10s};
  ScriptedStream stream;
  testing::SimBackend backend;
  std::shared_ptr<log::MemorySink> memory;
  int sink_id = 0;
};

TEST_F(WatchdogFixture, ADeviceThatNeverCallsBackFailsAfterTenSeconds) {
  // At 9950 ms the no-audio bound is one tick away; the next tick reaches exactly 10 s and fails.
  run_for(9950ms, false);
  EXPECT_FALSE(shared->has_failed());
  run_for(50ms, false);
  auto f = shared->failure();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind(), RecorderErrorKind::NoAudio);
  EXPECT_EQ(*f->detail(), "no audio 10.0 s after the stream started (bound 10.0 s)");
  // The device thread is woken at once.
  auto msg = device_rx.try_recv();
  ASSERT_TRUE(msg);
  EXPECT_TRUE(std::holds_alternative<DeviceMessage::Wake>(msg->value));
}

TEST_F(WatchdogFixture, SleepWhileIdleIsLoggedAndDoesNotBringNoAudioCloser) {
  run_for(1s, false);
  // suspend moves the boot clock ahead of the steady clock. The check reads the gap as an 8 s
  // process suspension, which while idle is only logged.
  boot->suspend(8s);
  check();
  EXPECT_FALSE(shared->has_failed());
  EXPECT_EQ(lines(log::Level::Info),
            std::vector<std::string>{"the process was suspended for 8.0 s while idle (system sleep?)"});
  // The same sleep seen by both clocks (as where the steady clock keeps
  // counting): the watchdog's own clocks move forward by it.
  clock->advance(8s);
  boot->suspend(0s);
  // With 1 s before the sleep and these 8 s, only 9 s of the 10 s bound have passed, so the sleep
  // was not counted; the next 2 s cross the bound.
  run_for(8s, false);
  EXPECT_FALSE(shared->has_failed()) << shared->failure()->display();
  run_for(2s, false);
  ASSERT_TRUE(shared->failure());
  EXPECT_EQ(shared->failure()->kind(), RecorderErrorKind::NoAudio);
}

TEST_F(WatchdogFixture, SleepDuringARecordingIsAStall) {
  struct Case {
    std::chrono::nanoseconds sleep;
    bool recording_before_tick;
    bool fails;
  };
  const Case cases[] = {
      {8s, true, true},
      {5s, true, true},  // the bound itself counts
      {4900ms, true, false},
      {8s, false, false},  // the recording started after the last tick: idle
  };
  for (const auto& c : cases) {
    // Each case starts from fresh engine state and a new log sink and removes the sink at its end,
    // since the fixture's own SetUp ran only once.
    SetUp();
    run_for(200ms);
    if (c.recording_before_tick) {
      shared->set_recording_started_at(clock->now());
      run_for(100ms);
    } else {
      shared->set_recording_started_at(clock->now() + 1ns);
      clock->advance(1ns);
    }
    boot->suspend(c.sleep);
    check();
    ASSERT_EQ(shared->has_failed(), c.fails) << c.sleep.count();
    if (c.fails) {
      EXPECT_EQ(shared->failure()->kind(), RecorderErrorKind::Stalled);
      EXPECT_EQ(*shared->failure()->detail(),
                fmt::format("the process was suspended for {} s during a recording (system "
                            "sleep?), so the audio has a gap (bound 5.0 s)",
                            c.sleep == 8s ? "8.0" : "5.0"));
    }
    TearDown();
  }
}

TEST_F(WatchdogFixture, CallbacksThatStopBeforeARecordingStallFiveSecondsAfterItsStart) {
  // One second of ticks gives the 20 callbacks quoted in the detail.
  run_for(1s);
  run_for(2s, false);  // silent, idle
  shared->set_recording_started_at(clock->now());
  // The stall is measured from the recording's start, not from when callbacks stopped 2 s earlier,
  // so it fails at 5 s and not 3 s.
  run_for(4950ms, false);
  EXPECT_FALSE(shared->has_failed());
  run_for(50ms, false);
  ASSERT_TRUE(shared->failure());
  EXPECT_EQ(shared->failure()->kind(), RecorderErrorKind::Stalled);
  EXPECT_EQ(*shared->failure()->detail(),
            "no audio callback for 5.0 s during a recording, after 20 callbacks (bound 5.0 s)");
}

TEST_F(WatchdogFixture, IdleSilenceIsNotedOnceAndItsEndToo) {
  // Lets debug lines reach the sink.
  log::set_max_level(log::Level::Trace);
  run_for(1s);
  // Seven silent idle seconds: a note at 5 s, and once callbacks return, a second note giving the
  // 7 s gap.
  run_for(7s, false);
  run_for(50ms);
  EXPECT_FALSE(shared->has_failed());
  EXPECT_EQ(lines(log::Level::Debug),
            (std::vector<std::string>{
                "no audio callbacks for 5.0 s while idle (system sleep?); not a failure unless it "
                "lasts into a recording",
                "audio callbacks resumed after 7.0 s"}));
}

TEST_F(WatchdogFixture, FrozenDeliveryIsASinkStallEvenWhileIdle) {
  // Callbacks keep arriving while delivery is frozen, and the delivery bound applies even with no
  // recording.
  run_for(9950ms, true, false);
  EXPECT_FALSE(shared->has_failed());
  run_for(50ms, true, false);
  ASSERT_TRUE(shared->failure());
  EXPECT_EQ(shared->failure()->kind(), RecorderErrorKind::SinkStalled);
  EXPECT_EQ(*shared->failure()->detail(),
            "the delivery thread made no progress for 10.0 s (bound 10.0 s)");
}

TEST_F(WatchdogFixture, AFailureInACheckKeepsTheDeliveryCheckFromRunning) {
  // Both bounds cross in the same check: only the first failure is raised,
  // and it is NoAudio.
  run_for(10s, false, false);
  ASSERT_TRUE(shared->failure());
  EXPECT_EQ(shared->failure()->kind(), RecorderErrorKind::NoAudio);
}

TEST_F(WatchdogFixture, AFailureThatTheStreamReportsOnPollIsConverted) {
  run_for(1s);
  // The poll reports a rerouted stream. The watchdog turns it into StreamInvalidated, with the
  // time since the stream started in the display.
  stream.next = BackendFailure{"route changed", BackendFailureKind::Rerouted};
  check();
  ASSERT_TRUE(shared->failure());
  EXPECT_EQ(shared->failure()->kind(), RecorderErrorKind::StreamInvalidated);
  EXPECT_EQ(shared->failure()->display(),
            "Mic (Simulated) stream was invalidated 1.0 s into the stream: route changed");
}

}  // namespace
}  // namespace korva::capture
