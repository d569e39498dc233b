/*
 * Tests the capture recorder end to end against a simulated audio host, a simulated consent store
 * and fake steady and boot clocks, so timeouts and watchdog bounds can be reached on demand from
 * the test thread. A fixture test opens a Recorder with the fixture's options and starts it with a
 * sink that tallies into a shared Collected record. It feeds audio by pumping the simulated
 * device, then stops or closes the recorder while advancing the fake clock from the test thread.
 * Log lines go to a memory sink registered in SetUp, and several tests match exact logged
 * messages. The last two tests run on the system's clocks with default options.
 */
#include "capture/recorder.h"

#include <gtest/gtest.h>

#include <future>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/thread.h"
#include "capture/host_backend.h"
#include "capture/permission.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_microphone_consent.h"

namespace korva::capture {
namespace {

using namespace std::chrono_literals;
using platform::HostBuffer;
using platform::HostSampleFormat;
using platform::sim::SimAudioHost;
using platform::sim::SimDevice;
using platform::sim::SimSignal;

// Shared between the test and a sink, so the tallies stay reachable after the sink itself has been
// handed to the recorder.
struct Collected {
  // Taken by write, which runs on the recorder's delivery thread rather than the test thread.
  std::mutex mu;
  std::uint64_t frames = 0;
  std::uint64_t chunks = 0;
  // Interleaved samples: each chunk adds frames * channels values.
  std::vector<float> samples;
};

// Copies only the first frames * channels samples of each chunk, so anything past the chunk's
// frame count is never collected.
class CollectingSink final : public Sink {
 public:
  explicit CollectingSink(std::shared_ptr<Collected> c, std::function<void()> on_write = {})
      : c_(std::move(c)), on_write_(std::move(on_write)) {}
  void write(const AudioChunk& chunk) override {
    {
      std::lock_guard lock(c_->mu);
      c_->frames += chunk.frames;
      c_->chunks += 1;
      c_->samples.insert(c_->samples.end(), chunk.samples.begin(),
                         chunk.samples.begin() + static_cast<std::ptrdiff_t>(chunk.frames * chunk.channels));
    }
    // Runs after the lock is released, so a callback that blocks or calls back into the recorder
    // never holds mu.
    if (on_write_) on_write_();
  }

 private:
  std::shared_ptr<Collected> c_;
  std::function<void()> on_write_;
};

// Polls pred every 1 ms of real time until it holds or the real steady clock passes bound. pred is
// tried at least once even with a zero bound. The fake clock plays no part here, so the bound
// limits how long the test itself can hang.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A recorder over the simulated host with fake steady and boot clocks. The
// test thread plays the host's capture thread by pumping the device.
struct RecorderFixture : ::testing::Test {
  // Registering the memory sink before any recorder exists lets open-time log lines be matched
  // too.
  void SetUp() override {
    memory = std::make_shared<log::MemorySink>();
    sink_id = log::add_sink(memory);
    add_device("mic", {1, 48000, HostSampleFormat::F32});
  }
  void TearDown() override { log::remove_sink(sink_id); }

  void add_device(std::string id, platform::HostInputConfig config) {
    SimDevice d;
    d.id = std::move(id);
    d.name = "Sim Mic";
    d.config = config;
    d.is_default = true;
    // Each added device is the default and produces a sine, so any pump carries nonzero audio.
    d.signal = SimSignal::sine(440, 0.5);
    host->add_device(d);
  }
  // Reads spawn when called, so a test that replaces spawn must do so before it opens a recorder.
  RecorderOptions options() { return RecorderOptions{backend, clock, boot, spawn}; }
  // A 16 kHz output in 512-frame chunks, so the default 48 kHz device goes through the 48000 to
  // 16000 converter.
  RecorderConfig config16k() {
    RecorderConfig c;
    c.sample_rate = 16000;
    c.frames_per_chunk = 512;
    return c;
  }
  std::unique_ptr<Recorder> open(RecorderConfig c) {
    auto r = Recorder::open(std::move(c), options());
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; callers ASSERT on the returned pointer instead.
    EXPECT_TRUE(r) << r.error().display();
    return r ? std::move(*r) : nullptr;
  }
  // Stops while the device keeps calling back (with empty buffers) and the
  // fake clock creeps forward, as a live stream would let the stop fence pass.
  std::expected<StopOutcome, RecorderError> stop(Recorder& r) {
    // r is captured by reference, which is sound because fut.get() is reached before this function
    // returns.
    auto fut = std::async(std::launch::async, [&] { return r.stop(); });
    while (fut.wait_for(1ms) != std::future_status::ready) {
      host->pump_raw("mic", HostBuffer{HostSampleFormat::F32, nullptr, 0});
      clock->advance(1ms);
    }
    return fut.get();
  }
  // Waits until the delivery thread has taken up the recording.
  bool recording_taken_up() {
    return eventually([&] {
      for (const auto& l : memory->lines()) {
        // A prefix match, unlike logged, which needs the whole message to be equal.
        if (l.message.starts_with("start processed")) return true;
      }
      return false;
    });
  }
  // Moves the fake clocks forward one watchdog tick at a time, giving the
  // engine's threads real time to look at each step.
  void run_for(std::chrono::nanoseconds d) {
    // Steps of 50 ms round d up. For example, 120 ms gives three steps and 150 ms of fake time,
    // and 10 s gives 200 steps and about 400 ms of real sleep.
    for (auto t = 0ns; t < d; t += 50ms) {
      clock->advance(50ms);
      std::this_thread::sleep_for(2ms);
    }
  }
  bool logged(log::Level level, std::string_view text) {
    for (const auto& l : memory->lines()) {
      if (l.level == level && l.message == text) return true;
    }
    return false;
  }

  // The fake steady clock; the tests advance it by hand to reach every timeout and watchdog bound.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeBootClock> boot = std::make_shared<FakeBootClock>(clock);
  std::shared_ptr<SimAudioHost> host = std::make_shared<SimAudioHost>();
  std::shared_ptr<platform::sim::SimMicrophoneConsentStore> consent =
      std::make_shared<platform::sim::SimMicrophoneConsentStore>();
  // The backend consults the consent store, which decides how a lost device is reported in
  // DeviceLossDuringATakeEndsIt.
  std::shared_ptr<HostCaptureBackend> backend = std::make_shared<HostCaptureBackend>(host, consent);
  ThreadSpawner spawn = default_thread_spawner();
  // Set in SetUp, not at construction.
  std::shared_ptr<log::MemorySink> memory;
  int sink_id = 0;
};

TEST_F(RecorderFixture, A48kHzRecordingDeliversAThirdOfItsFramesPlusTheConverterDelay) {
  auto r = open(config16k());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info().device_rate, 48000u);
  EXPECT_EQ(r->info().rate, 16000u);
  // The device added as "mic" is reported with a "sim:" prefix, the same form the unknown-device
  // test uses.
  EXPECT_EQ(r->info().device.id, "sim:mic");
  auto collected = std::make_shared<Collected>();
  ASSERT_TRUE(r->start(std::make_unique<CollectingSink>(collected)));
  // 49234 is a multiple of neither 3 nor 480, so a partial pump and an uneven conversion are both
  // exercised.
  const std::uint64_t n = 49234;
  host->pump("mic", n, 480);
  auto outcome = stop(*r);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->end.kind, EndReason::Kind::Completed);
  // 49234 / 3 is 16411 by integer division; adding 171, the 48000 to 16000 delay in the resampler
  // tests, gives 16582 frames.
  EXPECT_EQ(collected->frames, n / 3 + 171);
  EXPECT_TRUE(r->close());
  EXPECT_EQ(host->running_streams("mic"), 0u);
  EXPECT_FALSE(r->has_failed());
}

TEST_F(RecorderFixture, ADeviceThatNeverDeliversFailsWithNoAudio) {
  auto r = open(config16k());
  ASSERT_TRUE(r);
  // Open returns as the device thread starts its watchdog; let it start.
  std::this_thread::sleep_for(20ms);
  // Ten seconds of fake time is exactly the bound named in the expected detail.
  run_for(10s);
  ASSERT_TRUE(eventually([&] { return r->has_failed(); }));
  auto refused = r->start(std::make_unique<CollectingSink>(std::make_shared<Collected>()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().sink);  // the caller keeps its sink
  const RecorderError& e = refused.error().error;
  EXPECT_EQ(e.kind(), RecorderErrorKind::NoAudio);
  EXPECT_EQ(*e.detail(), "no audio 10.0 s after the stream started (bound 10.0 s)");
  EXPECT_EQ(e.display(),
            "Sim Mic (Simulated) never delivered audio 10.0 s into the stream: no audio 10.0 s after "
            "the stream started (bound 10.0 s)");
  // The failure released the stream and was logged once.
  EXPECT_TRUE(eventually([&] { return host->running_streams("mic") == 0; }));
  // The failure is logged at Warn with the same text display() returns.
  EXPECT_TRUE(logged(log::Level::Warn, "recorder failed: " + e.display()));
  EXPECT_TRUE(r->close());
}

TEST_F(RecorderFixture, AnOpenThatTakesTooLongTimesOutAndTheLateStreamIsReleased) {
  // The simulated build sleeps 11 s on the fake clock, one second past the open timeout.
  host->delay_builds(clock, 11s);
  auto opening = std::async(std::launch::async, [&] { return Recorder::open(config16k(), options()); });
  // Waiting for the build to be asleep keeps the 10 s advance from landing before the sleep
  // begins.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  // Reaches the open timeout but not the build delay, so open fails while the platform call is
  // still pending and builds() stays 0.
  clock->advance(10s);
  auto r = opening.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RecorderErrorKind::OpenTimedOut);
  EXPECT_EQ(*r.error().detail(), "no result within 10.0 s");
  EXPECT_EQ(r.error().display(),
            "Sim Mic (Simulated) did not finish opening in time: no result within 10.0 s");
  EXPECT_EQ(host->builds(), 0u);
  clock->advance(1s);  // the platform call completes after all
  ASSERT_TRUE(eventually([&] { return logged(log::Level::Debug, "released the late-opened stream"); }));
  EXPECT_TRUE(logged(log::Level::Warn,
                     "the platform finished opening a stream after open timed out; releasing it"));
  EXPECT_EQ(host->builds(), 1u);
  EXPECT_EQ(host->running_streams("mic"), 0u);
}

TEST_F(RecorderFixture, DeviceLossDuringATakeEndsIt) {
  struct Case {
    const char* consent;  // the consent store's answer
    RecorderErrorKind kind;
  };
  // The same device loss is reported as DeviceLost when consent allows and as PermissionDenied
  // when it denies.
  const Case cases[] = {{"Allow", RecorderErrorKind::DeviceLost},
                        {"Deny", RecorderErrorKind::PermissionDenied}};
  for (const auto& c : cases) {
    for (auto scope : {platform::ConsentScope::Machine, platform::ConsentScope::User,
                       platform::ConsentScope::UserDesktopApps}) {
      // Every scope gets the same answer, so which scope the backend checks makes no difference.
      consent->set(scope, std::string(c.consent));
    }
    // Each case starts from a present device, since the previous case ended by losing it.
    host->remove_device("mic");
    add_device("mic", {1, 48000, HostSampleFormat::F32});
    auto r = open(config16k());
    ASSERT_TRUE(r);
    auto collected = std::make_shared<Collected>();
    ASSERT_TRUE(r->start(std::make_unique<CollectingSink>(collected)));
    ASSERT_TRUE(recording_taken_up());
    memory->clear();
    host->pump("mic", 4800);
    // This 1.2 s of fake time is what the display text reports as "1.2 s into the stream".
    clock->advance(1200ms);
    host->lose_device("mic");
    ASSERT_TRUE(eventually([&] { return r->has_failed(); }));
    auto outcome = stop(*r);
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->end.kind, EndReason::Kind::Failed);
    // A Failed end carries its error, so the dereference holds here.
    const RecorderError& e = *outcome->end.error;
    EXPECT_EQ(e.kind(), c.kind);
    if (c.kind == RecorderErrorKind::DeviceLost) {
      EXPECT_EQ(e.display(),
                "Sim Mic (Simulated) disconnected 1.2 s into the stream: The requested audio device "
                "is not available. It may have been disconnected.");
    } else {
      EXPECT_NE(e.detail()->find(kPrivacyHint), std::string::npos);
    }
    // The audio captured before the loss was delivered.
    EXPECT_EQ(collected->frames, 4800u / 3 + 171);
    EXPECT_EQ(host->running_streams("mic"), 0u);
    EXPECT_TRUE(r->close());
  }
}

TEST_F(RecorderFixture, StartAndStopRefuseWhatTheStateDoesNotAllow) {
  auto r = open(config16k());
  ASSERT_TRUE(r);
  // Stop before any start is refused as NotRecording.
  EXPECT_EQ(r->stop().error().kind(), RecorderErrorKind::NotRecording);
  ASSERT_TRUE(r->start(std::make_unique<CollectingSink>(std::make_shared<Collected>())));
  auto again = r->start(std::make_unique<CollectingSink>(std::make_shared<Collected>()));
  ASSERT_FALSE(again);
  // A second start while one is active is refused with its own message, and the sink comes back to
  // the caller.
  EXPECT_EQ(again.error().error.display(), "a recording is already active");
  EXPECT_TRUE(again.error().sink);
  ASSERT_TRUE(stop(*r));
  // After a completed stop the recorder is idle again, so stop is refused the same way.
  EXPECT_EQ(r->stop().error().kind(), RecorderErrorKind::NotRecording);
  EXPECT_TRUE(r->close());
  EXPECT_TRUE(r->close());  // a second close has nothing to do
}

TEST_F(RecorderFixture, TheConfigurationIsCheckedBeforeAnyThreadStarts) {
  int spawned = 0;
  // Counts spawns, then starts the thread as usual, to show bad configurations are rejected before
  // any thread exists.
  spawn = [&](std::string name, std::function<void()> body) {
    ++spawned;
    return spawn_thread(std::move(name), std::move(body));
  };
  struct Case {
    std::optional<std::uint32_t> rate;
    std::optional<std::uint64_t> chunk;
    const char* detail;
  };
  // The second case has both a bad rate and a zero chunk, and only the rate is reported, so the
  // rate is checked first.
  const Case cases[] = {
      {999, std::nullopt, "sample_rate 999 Hz is outside 1000..=768000 Hz"},
      {768001, 0, "sample_rate 768001 Hz is outside 1000..=768000 Hz"},
      {16000, 0, "frames_per_chunk must be at least 1"},
  };
  for (const auto& c : cases) {
    RecorderConfig config;
    config.sample_rate = c.rate;
    config.frames_per_chunk = c.chunk;
    auto r = Recorder::open(config, options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RecorderErrorKind::UnsupportedFormat);
    EXPECT_EQ(*r.error().detail(), c.detail);
    // No device was opened, so the error names none.
    EXPECT_FALSE(r.error().device());
  }
  EXPECT_EQ(spawned, 0);
  RecorderConfig edge;
  edge.sample_rate = 1000;
  // 1000 Hz is the inclusive lower bound, and frames_per_chunk left unset is accepted.
  EXPECT_TRUE(Recorder::open(edge, options()));
}

TEST_F(RecorderFixture, AnOpenThatFailsReportsTheDeviceThreadsError) {
  RecorderConfig c = config16k();
  c.device_id = "sim:nope";
  auto r = Recorder::open(c, options());
  ASSERT_FALSE(r);
  // An unknown device id fails inside open, and the failure is also logged at Warn with the same
  // text.
  EXPECT_EQ(r.error().display(), "no input device is available: No input device with ID sim:nope");
  EXPECT_TRUE(logged(log::Level::Warn,
                     "open failed: no input device is available: No input device with ID sim:nope"));
}

TEST_F(RecorderFixture, WhenTheDeliveryThreadCannotStartTheStreamIsReleased) {
  // Only the thread named "pelto-recorder-delivery" fails to start, so the device thread is
  // already running and holding a stream when the failure happens.
  spawn = [](std::string name, std::function<void()> body) -> std::thread {
    if (name == "pelto-recorder-delivery") {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return spawn_thread(std::move(name), std::move(body));
  };
  auto r = Recorder::open(config16k(), options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RecorderErrorKind::Backend);
  EXPECT_TRUE(r.error().display().starts_with("Sim Mic (Simulated) reported an error"));
  EXPECT_NE(r.error().detail()->find("cannot spawn a thread: "), std::string::npos);
  // Polled because the stream is released asynchronously after open has already returned its
  // error.
  EXPECT_TRUE(eventually([&] { return host->running_streams("mic") == 0; }));
}

TEST_F(RecorderFixture, ASinkThatNeverReturnsStallsTheStopNotTheCaller) {
  auto r = open(config16k());
  ASSERT_TRUE(r);
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto entered = std::make_shared<std::atomic<bool>>(false);
  // released is a shared_future copied into the callback, so the blocked delivery thread keeps it
  // alive after the test returns.
  ASSERT_TRUE(r->start(std::make_unique<CollectingSink>(std::make_shared<Collected>(), [=] {
    entered->store(true);
    released.wait();
  })));
  ASSERT_TRUE(recording_taken_up());
  host->pump("mic", 4800);
  // The idle delivery thread looks at the ring every 10 ms of the fake clock.
  ASSERT_TRUE(eventually([&] {
    clock->advance(1ms);
    return entered->load();
  }));
  // The device keeps delivering while the sink is stuck.
  auto stopping = std::async(std::launch::async, [&] { return r->stop(); });
  while (stopping.wait_for(1ms) != std::future_status::ready) {
    // 100 ms of fake time per real millisecond reaches the 5.0 s stop bound after about 50 turns
    // of this loop.
    host->pump("mic", 48, 48);
    clock->advance(100ms);
  }
  auto result = stopping.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), RecorderErrorKind::SinkStalled);
  EXPECT_EQ(*result.error().detail(), "stop did not complete within 5.0 s");
  // After SinkStalled the recording no longer counts as active.
  EXPECT_EQ(r->stop().error().kind(), RecorderErrorKind::NotRecording);
  // Close gives up on the delivery thread after its bound and detaches it.
  auto closing = std::async(std::launch::async, [&] { return r->close(); });
  while (closing.wait_for(1ms) != std::future_status::ready) clock->advance(100ms);
  EXPECT_TRUE(closing.get());
  EXPECT_TRUE(logged(log::Level::Warn, "the delivery thread is still inside the sink; it is detached"));
  // Set only after close has detached the delivery thread, letting that thread leave the sink.
  release->set_value();
}

TEST_F(RecorderFixture, AStopRightAfterASleepReportsTheGapInTheRecording) {
  auto r = open(config16k());
  ASSERT_TRUE(r);
  auto collected = std::make_shared<Collected>();
  ASSERT_TRUE(r->start(std::make_unique<CollectingSink>(collected)));
  ASSERT_TRUE(recording_taken_up());
  host->pump("mic", 4800);
  // 200 ms is four 50 ms watchdog ticks inside the recording.
  run_for(200ms);  // the watchdog ticks inside the recording
  // Adds 60 s to the boot clock only, so the watchdog sees a boot-time jump that steady time
  // lacks.
  boot->suspend(60s);
  auto outcome = stop(*r);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->end.kind, EndReason::Kind::Failed);
  const RecorderError& e = *outcome->end.error;
  EXPECT_EQ(e.kind(), RecorderErrorKind::Stalled);
  // The gap runs from the watchdog's last tick, which a loaded machine may
  // have taken a tick or more before the sleep.
  EXPECT_TRUE(e.detail()->starts_with("the process was suspended for 60.")) << *e.detail();
  EXPECT_TRUE(e.detail()->ends_with(
      " s during a recording (system sleep?), so the audio has a gap (bound 5.0 s)"));
  EXPECT_EQ(collected->frames, 4800u / 3 + 171);  // what was captured before still arrives
  EXPECT_TRUE(r->has_failed());
  // Once failed, the recorder refuses to start with the error it kept.
  auto refused = r->start(std::make_unique<CollectingSink>(collected));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), RecorderErrorKind::Stalled);
}

TEST_F(RecorderFixture, APlatformThatNeverReleasesTheStreamTimesTheCloseOut) {
  auto r = open(config16k());
  ASSERT_TRUE(r);
  // Holds stream releases, so close waits out its 5.0 s bound.
  host->hold_releases(true);
  auto closing = std::async(std::launch::async, [&] { return r->close(); });
  while (closing.wait_for(1ms) != std::future_status::ready) clock->advance(100ms);
  auto closed = closing.get();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), RecorderErrorKind::CloseTimedOut);
  EXPECT_EQ(*closed.error().detail(), "the platform did not release the stream within 5.0 s");
  EXPECT_TRUE(closed.error().display().starts_with("Sim Mic (Simulated) did not finish closing in time"));
  // The timed-out close left nothing pending, so this close succeeds.
  EXPECT_TRUE(r->close());  // nothing left to close
  host->hold_releases(false);
  // Letting releases go finishes the held release in the background.
  EXPECT_TRUE(eventually([&] { return host->running_streams("mic") == 0; }));
  // Dropping the handle after that close logs nothing more.
  memory->clear();
  r.reset();
  // Checks by log target rather than message, so no message from the recorder's drop, of any
  // level, passes.
  for (const auto& l : memory->lines()) EXPECT_NE(l.target, "pelto_recorder") << l.message;
}

// Real time from here on: the engine on the system's clocks.

TEST(RecorderRealTime, CloseFromInsideTheSinkReturnsPromptly) {
  auto host = std::make_shared<SimAudioHost>();
  SimDevice d;
  d.id = "mic";
  d.name = "Sim Mic";
  // Stereo 44.1 kHz integer samples, unlike the fixture's mono float device.
  d.config = {2, 44100, HostSampleFormat::I16};
  d.is_default = true;
  d.signal = SimSignal::noise(0.3, 7);
  host->add_device(d);
  RecorderOptions opts;
  opts.backend = std::make_shared<HostCaptureBackend>(host);
  auto r = Recorder::open(RecorderConfig{}, opts);
  ASSERT_TRUE(r) << r.error().display();
  // A raw pointer for the sink callback; the test's unique_ptr keeps ownership of the recorder
  // throughout.
  Recorder* rec = r->get();
  auto closed = std::make_shared<std::promise<std::expected<void, RecorderError>>>();
  // Only the first write calls stop and close; later writes skip the block.
  auto once = std::make_shared<std::once_flag>();
  ASSERT_TRUE(rec->start(std::make_unique<CollectingSink>(std::make_shared<Collected>(), [=] {
    std::call_once(*once, [&] {
      // From inside the sink: stop is refused, close goes through.
      EXPECT_EQ(rec->stop().error().kind(), RecorderErrorKind::StopFromSink);
      closed->set_value(rec->close());
    });
  })));
  host->pump("mic", 4410);
  auto fut = closed->get_future();
  // A real-time bound, since close from the sink must return on its own without the test driving
  // any clock.
  ASSERT_EQ(fut.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(fut.get());
  EXPECT_EQ(host->running_streams("mic"), 0u);
}

TEST(RecorderRealTime, RecordsAtTheDevicesOwnRateWithoutConversion) {
  auto host = std::make_shared<SimAudioHost>();
  SimDevice d;
  d.id = "mic";
  d.name = "Sim Mic";
  d.config = {1, 16000, HostSampleFormat::I16};
  d.is_default = true;
  d.signal = SimSignal::sine(300, 0.5);
  host->add_device(d);
  RecorderOptions opts;
  opts.backend = std::make_shared<HostCaptureBackend>(host);
  auto r = Recorder::open(RecorderConfig{}, opts);
  ASSERT_TRUE(r) << r.error().display();
  // 160 frames is 10 ms at 16 kHz.
  EXPECT_EQ((*r)->info().frames_per_chunk, 160u);
  auto collected = std::make_shared<Collected>();
  ASSERT_TRUE((*r)->start(std::make_unique<CollectingSink>(collected)));
  // 16000 frames in 160-frame chunks gives 100 chunks, and with no converter no delay frames are
  // added.
  host->pump("mic", 16000, 160);
  auto stopping = std::async(std::launch::async, [&] { return (*r)->stop(); });
  while (stopping.wait_for(1ms) != std::future_status::ready) {
    // Empty buffers keep callbacks coming so stop can finish; with real clocks there is no fake
    // clock to advance.
    host->pump_raw("mic", HostBuffer{HostSampleFormat::I16, nullptr, 0});
  }
  auto outcome = stopping.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(collected->frames, 16000u);
  EXPECT_EQ(collected->chunks, 100u);
}

}  // namespace
}  // namespace korva::capture
