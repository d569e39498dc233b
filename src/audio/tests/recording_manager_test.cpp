#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>

#include <fmt/format.h>

#include "audio/mic_level.h"
#include "audio/vad_open.h"
#include "audio/wav.h"
#include "audio/wav_reader.h"
#include "recording_fixture.h"

namespace korva::audio {
namespace {

using testing::RecordingFixture;
using ::testing::ElementsAre;

// Each case maps an input length to the expected length: lengths 1 to 15999 grow to 20000, while 0
// stays empty and 16000 or more is left as it is.
TEST(PadShortTake, ExtendsOnlyTakesUnderOneSecond) {
  struct Case {
    std::size_t in, out;
  } cases[] = {{0, 0}, {1, 20000}, {8000, 20000}, {15999, 20000}, {16000, 16000}, {30000, 30000}};
  for (auto c : cases) {
    std::vector<float> s(c.in, 1.0f);
    pad_short_take(s);
    ASSERT_EQ(s.size(), c.out) << c.in;
    // Only padded cases check where the original samples end and the zeros begin; with 8000
    // samples, index 7999 is still 1 and index 8000 is the first zero.
    if (c.in > 0 && c.in < 16000) {
      EXPECT_EQ(s[c.in - 1], 1.0f);
      EXPECT_EQ(s[c.in], 0.0f);
      EXPECT_EQ(s.back(), 0.0f);
    }
  }
}

// Spot checks four of the sixteen index pairs that the band table returns.
TEST(LevelMeter, BandTableMatchesTheDocumentedRanges) {
  auto b = level_band_table();
  EXPECT_EQ(b[0], (std::pair<std::size_t, std::size_t>{12, 13}));
  EXPECT_EQ(b[2], (std::pair<std::size_t, std::size_t>{14, 16}));
  EXPECT_EQ(b[8], (std::pair<std::size_t, std::size_t>{41, 49}));
  EXPECT_EQ(b[15], (std::pair<std::size_t, std::size_t>{114, 128}));
}

// The meter analyses only once 512 samples have gathered: the first 256 tone samples give no
// result and the next 256 complete the window.
TEST(LevelMeter, AnalysesEvery512SamplesAndHearsATone) {
  LevelVisualizer v;
  std::vector<float> chunk(256);
  std::vector<float> tone(512);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * 3.14159265f * 1400.0f * i / 16000.0f);
  EXPECT_FALSE(v.feed(std::span<const float>(tone).first(256)));
  auto levels = v.feed(std::span<const float>(tone).subspan(256));
  ASSERT_TRUE(levels);
  ASSERT_EQ(levels->size(), 16u);
  // 1400 Hz falls in band 8; silence-level bands stay near zero.
  EXPECT_GT((*levels)[8], 0.5f);
  EXPECT_LT((*levels)[0], 0.2f);
  // Two all-zero 256-sample chunks make a second window whose bands are all exactly zero, so no
  // tone samples are carried over from the first window.
  EXPECT_FALSE(v.feed(chunk));
  auto quiet = v.feed(chunk);
  ASSERT_TRUE(quiet);
  for (float l : *quiet) EXPECT_EQ(l, 0.0f);
}

// At most one level list is sent per 33 ms of the fake monotonic clock: calls at 0, 40 and 73 ms
// go out, while the one at 20 ms is dropped.
TEST(MicLevel, ThrottlesOnTheMonotonicClock) {
  auto clock = std::make_shared<FakeClock>();
  std::vector<nlohmann::json> sent;
  bool overlay = true;
  MicLevelEmitter emit(clock, [&] { return overlay; }, [&](const nlohmann::json& p) { sent.push_back(p); });
  emit({0.5f});  // 0 ms
  clock->advance(std::chrono::milliseconds(20));
  emit({0.1f});  // 20 ms: too soon
  clock->advance(std::chrono::milliseconds(20));
  // A non-finite level is sent as JSON null, as the check of sent[1] shows.
  emit({std::numeric_limits<float>::infinity(), 0.25f});  // 40 ms
  clock->advance(std::chrono::milliseconds(30));
  emit({0.3f});  // 70 ms: 30 after the last
  clock->advance(std::chrono::milliseconds(3));
  // An empty list is still sent once the interval has passed.
  emit({});  // 73 ms: exactly 33 after
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].dump(), "[null,0.25]");
  EXPECT_EQ(sent[2].dump(), "[]");
  // A wall clock set back changes nothing here.
  clock->set_wall(WallTime{});
  clock->advance(std::chrono::milliseconds(33));
  // At 106 ms the overlay is off and nothing is sent; turning it on again lets the very next call
  // through, so a call skipped for the overlay does not restart the interval.
  overlay = false;
  emit({0.2f});
  EXPECT_EQ(sent.size(), 3u);
  overlay = true;
  emit({0.2f});
  EXPECT_EQ(sent.size(), 4u);
}

// A build of A that fails with DeviceBusy still leaves the manager created, its stream closed and
// its mode AlwaysOn; once the failure is cleared, start_take opens the stream itself.
TEST(RecordingManager, FailedAlwaysOnOpenDoesNotAbortStartUpAndTheNextTakeOpens) {
  RecordingFixture f;
  f.settings->value.always_on_microphone = true;
  f.host->fail_build("a", platform::HostError{platform::HostErrorKind::DeviceBusy, "busy"});
  f.create();
  ASSERT_TRUE(f.manager);
  EXPECT_FALSE(f.manager->stream_open());
  EXPECT_EQ(f.manager->mode(), MicrophoneMode::AlwaysOn);
  f.host->fail_build("a", std::nullopt);
  auto take = f.manager->start_take("transcribe", 0);
  ASSERT_TRUE(take) << take.error().display();
  EXPECT_TRUE(f.manager->stream_open());
  f.manager->finish_take("transcribe", f.manager->cancel_generation());
  EXPECT_TRUE(f.manager->stream_open());  // always on: kept open
}

// 8000 pumped samples, half a second at 16 kHz, come back padded to 20000 with a zero tail, and
// the on-demand stream closes as the take ends.
TEST(RecordingManager, TakeWithoutGatingReturnsEverySampleAndPadsShortOnes) {
  RecordingFixture f;
  f.create();
  EXPECT_FALSE(f.manager->stream_open());
  auto take = f.manager->start_take("transcribe", 0);
  ASSERT_TRUE(take) << take.error().display();
  EXPECT_TRUE(f.manager->is_recording());
  f.pump("a", 8000);
  auto samples = f.manager->finish_take("transcribe", f.manager->cancel_generation());
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), 20000u);
  EXPECT_NE((*samples)[100], 0.0f);
  for (std::size_t i = 8000; i < 20000; ++i) ASSERT_EQ((*samples)[i], 0.0f) << i;
  EXPECT_FALSE(f.manager->is_recording());
  EXPECT_FALSE(f.manager->last_take_silent());
  EXPECT_FALSE(f.manager->stream_open());  // on demand, closed at once

  // A take of 32000 samples is over one second and comes back unpadded, from the same detector
  // built for the first take.
  auto second = f.manager->start_take("transcribe", 0);
  ASSERT_TRUE(second);
  f.pump("a", 32000);
  auto long_take = f.manager->finish_take("transcribe", f.manager->cancel_generation());
  ASSERT_TRUE(long_take);
  EXPECT_EQ(long_take->size(), 32000u);
  EXPECT_EQ(*f.vads_built, 1);  // the detector is kept across takes
}

// A start while recording is refused with its own message.
TEST(RecordingManager, SecondStartAndForeignFinishAreRefused) {
  RecordingFixture f;
  f.create();
  ASSERT_TRUE(f.manager->start_take("transcribe", 1));
  auto again = f.manager->start_take("transcribe", 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Already recording");
  // A finish under a different name returns an error and leaves the running take alone; the right
  // name then ends it.
  EXPECT_FALSE(f.manager->finish_take("other", f.manager->cancel_generation()));
  EXPECT_TRUE(f.manager->is_recording());
  EXPECT_TRUE(f.manager->finish_take("transcribe", f.manager->cancel_generation()));
}

TEST(RecordingManager, DigitalSilenceMarksTheTakeSilent) {
  RecordingFixture f;
  f.host->set_signal("a", platform::sim::SimSignal::silence());
  f.create();
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  // 4000 samples of digital silence reach the take, so it is marked silent.
  f.pump("a", 4000);
  ASSERT_TRUE(f.manager->finish_take("transcribe", f.manager->cancel_generation()));
  EXPECT_TRUE(f.manager->last_take_silent());
  // Stopped before any audio: not silent.
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  auto none = f.manager->finish_take("transcribe", f.manager->cancel_generation());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(f.manager->last_take_silent());
}

// Switching the microphone mid-take moves the stream to B at once and ends the take with no
// samples, discarding what A had recorded.
TEST(RecordingManager, MicrophoneSwitchDuringATakeEndsItEmptyOnTheNewDevice) {
  RecordingFixture f;
  f.create();
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  f.pump("a", 8000);
  f.settings->value.selected_microphone = "Mic B";
  ASSERT_TRUE(f.manager->switch_microphone());
  EXPECT_TRUE(f.manager->stream_open());
  EXPECT_EQ(f.host->running_streams("b"), 1u);
  EXPECT_EQ(f.host->running_streams("a"), 0u);
  auto samples = f.manager->finish_take("transcribe", f.manager->cancel_generation());
  ASSERT_TRUE(samples);
  EXPECT_TRUE(samples->empty());
  EXPECT_FALSE(f.manager->is_recording());
  // The next take records again (the detector was rebuilt).
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  // B has two channels, yet 16000 pumped frames give 16000 samples, one per frame.
  f.pump("b", 16000);
  auto next = f.manager->finish_take("transcribe", f.manager->cancel_generation());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->size(), 16000u);
}

// With a 2000 ms extra buffer, finish_take goes on recording in the Stopping state; LivePump feeds
// A in real time so the buffer keeps receiving audio.
TEST(RecordingManager, CancelDuringTheExtraBufferDiscardsTheTakeQuickly) {
  RecordingFixture f;
  f.settings->value.extra_recording_buffer_ms = 2000;
  f.create();
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  RecordingFixture::LivePump live(f.host, "a");
  auto observed = f.manager->cancel_generation();
  auto started = std::chrono::steady_clock::now();
  // finish_take runs on its own thread because it blocks through the buffer; the loop waits until
  // the state is Stopping so the cancel lands inside the buffer.
  auto finishing = std::async(std::launch::async, [&] { return f.manager->finish_take("transcribe", observed); });
  while (f.manager->state().kind != RecordingState::Kind::Stopping) std::this_thread::yield();
  EXPECT_TRUE(f.manager->cancel_take());
  auto result = finishing.get();
  // Under 1500 ms, short of the 2000 ms buffer, shows the cancel cut the wait short; the cancelled
  // finish returns an error and the state is back to Idle.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_FALSE(result);
  EXPECT_FALSE(f.manager->is_recording());
  EXPECT_EQ(f.manager->state().kind, RecordingState::Kind::Idle);
}

// Cancelling a running on-demand take closes its stream; a second cancel returns false because
// nothing is left, and a new take can start after it.
TEST(RecordingManager, CancelWhileRecordingStopsTheTake) {
  RecordingFixture f;
  f.create();
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  EXPECT_TRUE(f.manager->cancel_take());
  EXPECT_FALSE(f.manager->is_recording());
  EXPECT_FALSE(f.manager->stream_open());
  EXPECT_FALSE(f.manager->cancel_take());
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
}

// cancel_current_operation runs the six steps in the order checked even with no take;
// tell_coordinator is told whether a take was running, false here and true after start_take.
TEST(RecordingManager, CancelWithoutATakeStillRunsEveryStepInOrder) {
  RecordingFixture f;
  f.create();
  std::vector<std::string> steps;
  CancelSteps c;
  c.unregister_cancel_shortcut = [&] { steps.push_back("shortcut"); };
  c.close_stream_feed = [&] { steps.push_back("feed"); };
  c.cancel_engine_request = [&] { steps.push_back("engine"); };
  c.sync_tray_idle = [&] { steps.push_back("tray"); };
  c.hide_overlay = [&] { steps.push_back("overlay"); };
  c.maybe_unload_immediately = [&] { steps.push_back("unload"); };
  std::optional<bool> told;
  c.tell_coordinator = [&](bool was) {
    told = was;
    return false;  // a closed channel is only logged
  };
  cancel_current_operation(*f.manager, c);
  EXPECT_EQ(steps, (std::vector<std::string>{"shortcut", "feed", "engine", "tray", "overlay", "unload"}));
  EXPECT_EQ(told, std::optional<bool>(false));
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  cancel_current_operation(*f.manager, c);
  EXPECT_EQ(told, std::optional<bool>(true));
  EXPECT_FALSE(f.manager->is_recording());
}

// The close is timed on a FakeClock; wait_sleepers polls real time, about 2 s at most, until the
// close timer sleeps on that clock, so advancing it reaches a waiting timer.
TEST(RecordingManager, LazyCloseActsAfter30sUnlessDisarmed) {
  RecordingFixture f;
  auto clock = std::make_shared<FakeClock>();
  f.settings->value.lazy_stream_close = true;
  auto services = f.services();
  services.clock = clock;
  f.manager = AudioRecordingManager::create(services);
  auto wait_sleepers = [&](int n) {
    for (int i = 0; i < 2000 && clock->sleepers() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  ASSERT_TRUE(f.manager->finish_take("transcribe", f.manager->cancel_generation()));
  EXPECT_TRUE(f.manager->stream_open());
  wait_sleepers(1);
  // A take started meanwhile disarms the first close.
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  // The take started before these 30 s disarmed the pending close; the real 50 ms sleep gives the
  // timer thread time to act, and the stream must still be open.
  clock->advance(std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(f.manager->stream_open());
  ASSERT_TRUE(f.manager->finish_take("transcribe", f.manager->cancel_generation()));
  wait_sleepers(1);
  // The second finish arms a fresh timer: after 29 s the stream is still open, and the 30th second
  // closes it, polled for up to about 2 s.
  clock->advance(std::chrono::seconds(29));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(f.manager->stream_open());
  clock->advance(std::chrono::seconds(1));
  for (int i = 0; i < 2000 && f.manager->stream_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(f.manager->stream_open());
}

// B is removed before the first start, so the manager must record from A while keeping Mic B as
// the choice.
TEST(RecordingManager, AMissingMicrophoneIsStoodInForUntilItIsBackAndTheChoiceIsKept) {
  RecordingFixture f;
  f.settings->value.selected_microphone = "Mic B";
  f.settings->value.lazy_stream_close = true;  // the stand-in stream stays open between takes
  std::vector<std::string> missing;
  auto services = f.services();
  services.microphone_missing = [&](const std::string& name) { missing.push_back(name); };
  f.manager = AudioRecordingManager::create(services);
  f.host->remove_device("b");

  ASSERT_TRUE(f.manager->start_microphone_stream());
  EXPECT_EQ(f.host->running_streams("a"), 1u);
  // microphone_missing is told once with the chosen name, the stored choice stays Mic B and no
  // event is emitted.
  EXPECT_EQ(missing, std::vector<std::string>{"Mic B"});
  EXPECT_EQ(f.settings->get().selected_microphone, std::optional<std::string>("Mic B"));
  EXPECT_TRUE(f.events->empty()) << "the choice is not reset, so nothing tells the pages it was";
  // While B is away, starting again keeps the open stand-in stream.
  auto builds = f.host->builds();
  ASSERT_TRUE(f.manager->start_microphone_stream());
  EXPECT_EQ(f.host->builds(), builds);

  // B is plugged in again: the next start moves to it, without a notice.
  f.host->add_device({"b", "Mic B", {2, 16000, platform::HostSampleFormat::F32}, false, false,
                      platform::sim::SimSignal::sine(440, 0.5)});
  // Once B is back the next start builds on B and stops A without another microphone_missing call,
  // and a further start builds nothing.
  ASSERT_TRUE(f.manager->start_microphone_stream());
  EXPECT_EQ(f.host->running_streams("a"), 0u);
  EXPECT_EQ(f.host->running_streams("b"), 1u);
  EXPECT_EQ(missing.size(), 1u);
  builds = f.host->builds();
  ASSERT_TRUE(f.manager->start_microphone_stream());
  EXPECT_EQ(f.host->builds(), builds);
}

// With A gone and the monitor M made the host's default, the manager opens B rather than the
// monitor.
TEST(RecordingManager, TheDefaultMicrophoneIsNeverAMonitor) {
  RecordingFixture f;
  f.settings->value.selected_microphone = "Mic A";
  f.create();
  // A sound server left with no microphone but A makes a monitor its default.
  f.host->set_default(std::string("m"));
  f.host->remove_device("a");
  ASSERT_TRUE(f.manager->start_microphone_stream());
  EXPECT_EQ(f.host->running_streams("m"), 0u);
  EXPECT_EQ(f.host->running_streams("b"), 1u);
  f.manager->stop_microphone_stream();

  // With only the monitor left there is no microphone to record.
  f.host->remove_device("b");
  // With only M left, opening fails with DeviceUnavailable, M is never opened and the stored
  // choice Mic A is kept.
  auto opened = f.manager->open_microphone_stream();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().recorder_kind, capture::RecorderErrorKind::DeviceUnavailable) << opened.error().display();
  EXPECT_EQ(f.host->running_streams("m"), 0u);
  EXPECT_EQ(f.settings->get().selected_microphone, std::optional<std::string>("Mic A"));
}

// Runs once with lazy close alone and once always on; in both, a stream kept open on the default
// must follow a new default microphone.
TEST(RecordingManager, AStreamKeptOpenOnTheDefaultRecordsTheNewDefaultInTheNextTake) {
  struct Case {
    const char* what;
    bool always_on;
  };
  for (const Case c : {Case{"kept open between takes", false}, Case{"always on", true}}) {
    RecordingFixture f;
    f.settings->value.always_on_microphone = c.always_on;
    f.settings->value.lazy_stream_close = true;
    // B sounds at amplitude 0.2 and A at 0.5, so the peak of a take tells which device it
    // recorded.
    f.host->set_signal("b", platform::sim::SimSignal::sine(440, 0.2));
    f.create();
    RecordingFixture::LivePump live_a(f.host, "a"), live_b(f.host, "b");
    // The peak of a take, while both microphones sound.
    auto take_peak = [&] {
      auto take = f.manager->start_take("transcribe", 0);
      if (!take) {
        ADD_FAILURE() << c.what << ": " << take.error().display();
        return 0.0f;
      }
      // The take's ready channel is awaited, up to 10 s on the real clock, so the take holds audio
      // before it is finished.
      EXPECT_TRUE(take->ready.recv_for(*real_clock(), std::chrono::seconds(10))) << c.what;
      auto samples = f.manager->finish_take("transcribe", f.manager->cancel_generation());
      float peak = 0;
      for (float v : samples.value_or(std::vector<float>{})) peak = std::max(peak, std::fabs(v));
      return peak;
    };
    EXPECT_NEAR(take_peak(), 0.5f, 0.05f) << c.what;
    ASSERT_EQ(f.host->running_streams("a"), 1u) << c.what;

    // After the default moves to B, the loop polls for about 2 s at most until A's stream closes
    // by itself.
    f.host->set_default(std::string("b"));
    // The stream on A gives way; the next take opens on B.
    for (int i = 0; i < 2000 && f.host->running_streams("a") > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NEAR(take_peak(), 0.2f, 0.05f) << c.what;
    EXPECT_EQ(f.host->running_streams("a"), 0u) << c.what;
    EXPECT_EQ(f.host->running_streams("b"), 1u) << c.what;

    // A monitor made the default is not followed: B goes on recording.
    const auto builds = f.host->builds();
    f.host->set_default(std::string("m"));
    EXPECT_NEAR(take_peak(), 0.2f, 0.05f) << c.what;
    EXPECT_EQ(f.host->builds(), builds) << c.what;
    EXPECT_EQ(f.host->running_streams("m"), 0u) << c.what;
  }
}

// With no selection, resolution yields no device id; selecting Mic B then resolves it from a fresh
// listing.
TEST(RecordingManager, ResolutionCachesTheFoundDevice) {
  RecordingFixture f;
  f.create();
  settings::AppSettings s;
  EXPECT_FALSE(f.manager->resolve_input_device(s).device_id);
  s.selected_microphone = "Mic B";
  auto first = f.manager->resolve_input_device(s);
  ASSERT_TRUE(first.device_id);
  EXPECT_FALSE(first.from_cache);
  // While listing fails, the cached id for Mic B is returned and marked from_cache; after
  // clear_device_cache the failed listing gives no device and reports nothing missing.
  f.host->fail_listing(platform::HostError{platform::HostErrorKind::Other, "gone"});
  auto cached = f.manager->resolve_input_device(s);
  EXPECT_TRUE(cached.from_cache);
  EXPECT_EQ(cached.device_id, first.device_id);
  f.manager->clear_device_cache();
  auto failed = f.manager->resolve_input_device(s);
  EXPECT_FALSE(failed.device_id);
  EXPECT_FALSE(failed.missing_selection);  // a failed listing reports nothing missing
}

TEST(RecordingManager, AStaleCachedDeviceIsResolvedAgainOnce) {
  RecordingFixture f;
  f.settings->value.selected_microphone = "Mic B";
  f.create();
  ASSERT_TRUE(f.manager->start_microphone_stream());
  EXPECT_EQ(f.host->running_streams("b"), 1u);
  f.manager->stop_microphone_stream();
  // B comes back under another id: the cached one no longer opens, and the
  // one retry finds it by its name.
  f.host->remove_device("b");
  f.host->add_device({"b2", "Mic B", {2, 16000, platform::HostSampleFormat::F32}, false, false,
                      platform::sim::SimSignal::sine(440, 0.5)});
  // The cached id of b no longer opens, so the manager resolves once more by name, opens b2 and
  // keeps Mic B as the choice.
  ASSERT_TRUE(f.manager->start_microphone_stream());
  EXPECT_EQ(f.host->running_streams("b2"), 1u);
  EXPECT_EQ(f.settings->get().selected_microphone, std::optional<std::string>("Mic B"));
  f.manager->stop_microphone_stream();

  // A device that a fresh listing found and that fails to open is an error
  // of its own, and the stream stays closed.
  f.manager->clear_device_cache();
  f.host->fail_build("b2", platform::HostError{platform::HostErrorKind::DeviceBusy, "held"});
  auto failed = f.manager->open_microphone_stream();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().recorder_kind, capture::RecorderErrorKind::DeviceBusy) << failed.error().display();
  EXPECT_FALSE(f.manager->stream_open());
}

// A detector of 160-sample frames whose answers are scripted by the frames'
// first samples (at least 0.5: speech); `fail_next` makes one frame fail.
RecordingVad smoothed_fake(testing::FakeVad** fake) {
  auto detector = std::make_unique<testing::FakeVad>(160);
  *fake = detector.get();
  return RecordingVad{std::make_unique<SmoothedVad>(std::move(detector)), 45, 165};
}

// A sample as the take's recording file keeps it.
float on_wav_grid(float v) { return sample_to_float(wav_sample_from_float(v)); }

// The last constructor argument turns gating on here, 1, and off in the next tests, 0; the level
// callback checks that each band list has 16 entries.
TEST(RecordingSink, GatingKeepsTheLeadInAtTheOnsetDropsSilenceAndKeepsAChunkTheDetectorFailedOn) {
  testing::FakeVad* fake = nullptr;
  std::vector<std::vector<float>> fed;
  std::size_t level_calls = 0;
  auto [tx, rx] = channel<std::monostate>();
  RecordingSink sink(std::move(tx), smoothed_fake(&fake), [&](std::vector<float> l) {
        EXPECT_EQ(l.size(), 16u);
        ++level_calls;
      },
      [&](std::span<const float> run) { fed.emplace_back(run.begin(), run.end()); }, 1);
  // The detector's hangover is set to the sink's short hangover count before any chunk arrives.
  sink.vad.vad->set_hangover_frames(sink.vad.short_hangover_frames);
  // Chunk i holds 160 samples of value v(i): 0.01 * i below 0.5 is silence.
  auto write = [&](float v) {
    std::vector<float> chunk(160, v);
    sink.write(capture::AudioChunk{chunk, 160, 1, 16000});
  };
  // Values 0.01 to 0.10 are all below 0.5, so each of these ten chunks is a non-speech frame for
  // FakeVad.
  for (int i = 1; i <= 10; ++i) write(0.01f * static_cast<float>(i));
  EXPECT_TRUE(sink.samples.empty());
  EXPECT_TRUE(fed.empty());
  EXPECT_TRUE(rx.try_recv()) << "the first chunk tells the take its audio arrives";
  // Six speech frames in a row make an onset (60 ms); the five before it are
  // withheld, then all ten silent frames come along as lead-in.
  for (int i = 0; i < 5; ++i) write(0.6f);
  EXPECT_TRUE(sink.samples.empty());
  // The sixth speech frame makes the onset: one run of 16 chunks, 10 lead-in plus 6 speech, 2560
  // samples, is fed and equals what the sink keeps.
  write(0.7f);
  ASSERT_EQ(fed.size(), 1u);
  ASSERT_EQ(sink.samples.size(), 16u * 160u);
  EXPECT_EQ(fed[0], sink.samples);
  // Kept samples lie on the WAV grid, so comparisons go through on_wav_grid; index 1600 is the
  // first speech sample after ten lead-in chunks.
  EXPECT_EQ(sink.samples.front(), on_wav_grid(0.01f));
  EXPECT_EQ(sink.samples[10 * 160], on_wav_grid(0.6f));
  EXPECT_EQ(sink.samples.back(), on_wav_grid(0.7f));
  // In speech each chunk is kept and fed as it comes; a chunk the detector
  // fails on is kept whole rather than lost.
  write(0.8f);
  // fail_next makes FakeVad fail on the 0.2 chunk; the sink keeps and feeds it whole, giving three
  // fed runs and 18 chunks kept.
  fake->fail_next = true;
  write(0.2f);
  ASSERT_EQ(fed.size(), 3u);
  EXPECT_EQ(fed[2], std::vector<float>(160, on_wav_grid(0.2f)));
  EXPECT_EQ(sink.samples.size(), 18u * 160u);
  // The meter hears every chunk, gated or not: four 160-sample chunks fill
  // each 512-sample window (the rest of the fourth goes with it).
  EXPECT_EQ(level_calls, 18u / 4u);
}

// With gating off every chunk is kept and fed without asking the detector, so calls stays 0;
// all-zero chunks leave non_silent false, and a null level callback is accepted.
TEST(RecordingSink, WithoutGatingEveryChunkIsKeptAndFed) {
  testing::FakeVad* fake = nullptr;
  std::size_t fed = 0;
  auto [tx, rx] = channel<std::monostate>();
  RecordingSink sink(std::move(tx), smoothed_fake(&fake), nullptr,
                     [&](std::span<const float> run) { fed += run.size(); }, 0);
  std::vector<float> quiet(160, 0.0f);
  for (int i = 0; i < 3; ++i) sink.write(capture::AudioChunk{quiet, 160, 1, 16000});
  EXPECT_EQ(sink.samples.size(), 480u);
  EXPECT_EQ(fed, 480u);
  EXPECT_EQ(fake->calls, 0);
  EXPECT_FALSE(sink.non_silent);
}

// The take and the live feed get the samples its saved recording reads back, so
// the live transcription, a batch run of the take and a transcription of the
// file hear the same values (the microphone's floats lie between them).
TEST(RecordingSink, TheTakeHoldsTheValuesItsRecordingFileReadsBack) {
  testing::FakeVad* fake = nullptr;
  std::vector<float> fed;
  auto [tx, rx] = channel<std::monostate>();
  RecordingSink sink(std::move(tx), smoothed_fake(&fake), nullptr,
                     [&](std::span<const float> run) { fed.insert(fed.end(), run.begin(), run.end()); }, 0);
  // The values include samples outside [-1, 1], a NaN and very small ones, so the sink's
  // conversion is compared with the file's where rounding matters most.
  const std::vector<float> heard = {0.5f, -0.5f, 1e-5f, -1e-5f, 0.123456f, -0.987654f, 1.0f, -1.0f, 1.7f, -3.0f,
                                    std::nanf(""), 0.0f, 0.70001f, -0.30003f, 0.99999f, 2e-4f};
  sink.write(capture::AudioChunk{heard, heard.size(), 1, 16000});
  // The live feed gets exactly the converted values the take keeps.
  EXPECT_EQ(fed, sink.samples);
  const auto path = std::filesystem::temp_directory_path() / fmt::format("korva-take-grid-{}.wav", ::getpid());
  ASSERT_TRUE(save_wav_file(path, heard));
  auto read = read_wav_i16_samples_as_floats(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(sink.samples, *read);
  // Saved again, the take is the same file.
  ASSERT_TRUE(save_wav_file(path, sink.samples));
  auto again = read_wav_i16_samples_as_floats(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *read);
}

// Always on with Silero, the stream opens at create; making A's build fail then makes the reopen
// for Compact fail.
TEST(RecordingManager, AVadBackendChangeWhoseReopenFailsRestoresThePreviousDetector) {
  RecordingFixture f;
  f.settings->value.always_on_microphone = true;
  f.settings->value.vad_backend = settings::VadBackend::Silero;
  // Each detector counts the frames it is shown under its backend's name.
  auto shown = std::make_shared<std::map<std::string, int>>();
  // CountingVad treats every frame as speech and counts it under its backend's name in the shared
  // map.
  struct CountingVad final : BaseVad {
    CountingVad(std::shared_ptr<std::map<std::string, int>> c, std::string n) : counts(std::move(c)), name(std::move(n)) {}
    PushResult push_frame(std::span<const float> frame) override {
      ++(*counts)[name];
      return std::optional<std::span<const float>>{frame};
    }
    std::size_t frame_size() const override { return 160; }
    void reset() override {}
    std::expected<std::vector<float>, AudioError> frame_probabilities(std::span<const float>) override { return {}; }
    std::shared_ptr<std::map<std::string, int>> counts;
    std::string name;
  };
  auto services = f.services();
  services.build_vad = [shown](settings::VadBackend b) -> std::expected<RecordingVad, AudioError> {
    return RecordingVad{std::make_unique<CountingVad>(shown, std::string(vad_backend_name(b))), 29, 104};
  };
  f.manager = AudioRecordingManager::create(services);
  ASSERT_TRUE(f.manager->stream_open());

  f.host->fail_build("a", platform::HostError{platform::HostErrorKind::DeviceBusy, "held by another program"});
  auto changed = f.manager->set_vad_backend(settings::VadBackend::Compact);
  ASSERT_FALSE(changed);
  // The expected message embeds the error of a fresh open attempt, which still fails on the same
  // DeviceBusy build.
  EXPECT_EQ(changed.error(), fmt::format("Failed to reopen microphone with {} VAD: {}",
                                         vad_backend_name(settings::VadBackend::Compact),
                                         f.manager->open_microphone_stream().error().display()));
  // The restore failed as well: the stream stays closed until it can open.
  EXPECT_FALSE(f.manager->stream_open());

  // With the failure cleared, the take opens with the restored Silero detector: 1600 samples make
  // ten 160-sample frames, all counted under Silero, and Compact never sees a frame.
  f.host->fail_build("a", std::nullopt);
  auto take = f.manager->start_take("transcribe", 1);
  ASSERT_TRUE(take) << take.error().display();
  f.pump("a", 1600);
  ASSERT_TRUE(f.manager->finish_take("transcribe", f.manager->cancel_generation()));
  const std::string silero(vad_backend_name(settings::VadBackend::Silero));
  EXPECT_EQ((*shown)[silero], 10);
  EXPECT_EQ(shown->count(std::string(vad_backend_name(settings::VadBackend::Compact))), 0u);
}

// Channel 5 does not exist on the mono device A, yet it is accepted and stored, and a take still
// returns one sample per pumped frame.
TEST(RecordingManager, InvalidChannelFallsBackToAveraging) {
  RecordingFixture f;
  f.create();
  ASSERT_TRUE(f.manager->set_input_channel(5));
  EXPECT_EQ(f.manager->input_channel(), std::optional<std::uint16_t>(5));
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  f.pump("a", 16000);
  auto s = f.manager->finish_take("transcribe", f.manager->cancel_generation());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 16000u);
}

// Each setter answers with its own message while a take runs, and the AirPods mode stays off.
TEST(RecordingManager, SettingsRefusedDuringATake) {
  RecordingFixture f;
  f.create();
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  EXPECT_EQ(f.manager->set_airpods_mode(true).error(), "Cannot change AirPods mode while recording");
  EXPECT_EQ(f.manager->set_input_channel(1).error(), "Cannot change the input channel while recording");
  EXPECT_EQ(f.manager->set_vad_backend(settings::VadBackend::Compact).error(),
            "Cannot change the VAD backend while recording");
  EXPECT_FALSE(f.manager->airpods_mode());
}

// Switching to OnDemand mid-take leaves the stream open until finish_take, which then closes it.
TEST(RecordingManager, ModeChangeDuringATakeClosesWhenItEnds) {
  RecordingFixture f;
  f.create();
  ASSERT_TRUE(f.manager->update_mode(MicrophoneMode::AlwaysOn));
  EXPECT_TRUE(f.manager->stream_open());
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  ASSERT_TRUE(f.manager->update_mode(MicrophoneMode::OnDemand));
  EXPECT_TRUE(f.manager->stream_open());
  ASSERT_TRUE(f.manager->finish_take("transcribe", f.manager->cancel_generation()));
  EXPECT_FALSE(f.manager->stream_open());
}

// The output is restored to what it was before muting: unmuted comes back unmuted, and an output
// already muted stays muted.
TEST(RecordingManager, MuteKeepsAnOutputThatWasAlreadyMuted) {
  RecordingFixture f;
  f.create();
  ASSERT_TRUE(f.manager->start_microphone_stream());
  f.manager->apply_output_mute();
  EXPECT_TRUE(f.output->muted());
  f.manager->restore_output_mute();
  EXPECT_FALSE(f.output->muted());
  f.output->set_muted(true);
  f.manager->apply_output_mute();
  f.manager->restore_output_mute();
  EXPECT_TRUE(f.output->muted());
  f.manager->stop_microphone_stream();
  f.output->set_muted(false);
  f.manager->apply_output_mute();  // stream closed: nothing
  EXPECT_FALSE(f.output->muted());
}

// Once audio has arrived, wait_for_first_audio emits readiness, plays the start sound and mutes
// the output, but only while the take's generation is current.
TEST(RecordingManager, ReadinessWaiterActsOnlyForTheCurrentTake) {
  RecordingFixture f;
  int ready = 0;
  std::vector<settings::SoundTheme> sounds;
  auto services = f.services();
  services.overlay_enabled = [] { return true; };
  services.emit_recording_ready = [&] { ++ready; };
  services.play_start_sound = [&](settings::SoundTheme t) { sounds.push_back(t); };
  f.settings->value.audio_feedback = true;
  f.settings->value.mute_while_recording = true;
  f.manager = AudioRecordingManager::create(services);
  auto take = f.manager->start_take("transcribe", 0);
  ASSERT_TRUE(take);
  f.pump("a", 1600);
  f.manager->wait_for_first_audio(std::move(*take));
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(sounds.size(), 1u);
  EXPECT_TRUE(f.output->muted());
  f.manager->advance_take_generation();
  f.manager->restore_output_mute();
  f.manager->finish_take("transcribe", f.manager->cancel_generation());
  EXPECT_FALSE(f.output->muted());

  auto late = f.manager->start_take("transcribe", 0);
  ASSERT_TRUE(late);
  f.pump("a", 1600);
  f.manager->advance_take_generation();  // the take was stopped meanwhile
  f.manager->wait_for_first_audio(std::move(*late));
  // The stale waiter did nothing: no second readiness and no second sound.
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(sounds.size(), 1u);
  f.manager->finish_take("transcribe", f.manager->cancel_generation());
}

// Recorders opened from now on lose their delivery thread at once, `n` of them,
// so that their start is refused as when that thread has died.
capture::ThreadSpawner breaking_deliveries(std::shared_ptr<std::atomic<int>> n) {
  // fetch_sub returns the count before decrementing, so with n at 2 the next two delivery threads
  // become threads that end at once; other names and later recorders use the default spawner.
  return [n](std::string name, std::function<void()> body) -> std::thread {
    if (name == "pelto-recorder-delivery" && n->fetch_sub(1) > 0) return std::thread([] {});
    return capture::default_thread_spawner()(std::move(name), std::move(body));
  };
}

// With one broken delivery thread the first start is refused, the stream is reopened, a second
// build, and the retry records all 16000 samples.
TEST(RecordingManager, ARefusedStartIsRetriedOnceOnAReopenedStream) {
  RecordingFixture f;
  auto broken = std::make_shared<std::atomic<int>>(1);
  auto services = f.services();
  services.recorder_threads = breaking_deliveries(broken);
  f.manager = AudioRecordingManager::create(services);

  auto take = f.manager->start_take("transcribe", 0);
  ASSERT_TRUE(take) << take.error().display();
  EXPECT_EQ(f.host->builds(), 2u);
  f.pump("a", 16000);
  auto samples = f.manager->finish_take("transcribe", f.manager->cancel_generation());
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), 16000u);

  // Refused twice: the take fails with the recorder error as its cause, the
  // detector is back in its slot and the next take reopens the stream.
  broken->store(2);
  // Both the start and its one retry lose their delivery thread, so the take fails with the
  // recorder error.
  auto refused = f.manager->start_take("transcribe", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Failed to start recorder");
  EXPECT_EQ(refused.error().recorder_kind, capture::RecorderErrorKind::Processing);
  EXPECT_NE(refused.error().display_chain().find("the delivery thread exited"), std::string::npos);
  EXPECT_FALSE(f.manager->is_recording());
  EXPECT_EQ(f.manager->state().kind, RecordingState::Kind::Idle);
  const auto builds = f.host->builds();
  // The next take rebuilds the stream once and still uses the one detector built at create.
  ASSERT_TRUE(f.manager->start_take("transcribe", 0));
  EXPECT_EQ(f.host->builds(), builds + 1);
  EXPECT_EQ(*f.vads_built, 1);
  f.manager->finish_take("transcribe", f.manager->cancel_generation());
}

}  // namespace
}  // namespace korva::audio
