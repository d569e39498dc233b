/*
 * Tests the recorder's error type and the engine state that records failures. RecorderError
 * carries a kind plus an optional device, elapsed time and detail, and its display text is built
 * from per-kind sentences by a fixed rule. EngineShared tags new errors with the first opened
 * device and the time since the stream started, keeps only the first failure set on it, and sends
 * a single Wake message over the device channel. The file also pins the recorder config limits and
 * the fixed engine timeouts.
 */
#include "capture/recorder_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "capture/config.h"
#include "capture/engine_shared.h"

namespace korva::capture {
namespace {

using namespace std::chrono_literals;

// A default two-channel WASAPI device. Its id_is_stable and occurrence are left unset, which the
// debug test shows as false and 0.
InputDevice studio_mic() {
  InputDevice d;
  d.id = "wasapi:{0.0.1}";
  d.name = "Studio Mic";
  d.backend = "WASAPI";
  d.is_default = true;
  d.channels = 2;
  return d;
}

// One row per kind, in enum order. The size check against kRecorderErrorKindCount makes a new kind
// without a row fail, and the index check ties each kind to values 0 through 16.
TEST(RecorderError, KindTable) {
  struct Row {
    RecorderErrorKind kind;
    const char* name;
    const char* long_text;
    const char* short_text;  // nullptr: none
    log::Level level;
  };
  const Row rows[] = {
      {RecorderErrorKind::DeviceUnavailable, "DeviceUnavailable", "no input device is available", "is not available", log::Level::Error},
      {RecorderErrorKind::DeviceBusy, "DeviceBusy", "the input device is in use by another application", "is in use by another application", log::Level::Error},
      {RecorderErrorKind::PermissionDenied, "PermissionDenied", "microphone access was denied", "access was denied", log::Level::Warn},
      {RecorderErrorKind::UnsupportedFormat, "UnsupportedFormat", "the requested format is not supported", "cannot deliver the requested format", log::Level::Error},
      {RecorderErrorKind::InvalidChannel, "InvalidChannel", "the requested channel does not exist", "has no such channel", log::Level::Error},
      {RecorderErrorKind::OpenTimedOut, "OpenTimedOut", "the input device did not finish opening in time", "did not finish opening in time", log::Level::Error},
      {RecorderErrorKind::NoAudio, "NoAudio", "the input device never delivered audio", "never delivered audio", log::Level::Warn},
      {RecorderErrorKind::DeviceLost, "DeviceLost", "the input device disconnected", "disconnected", log::Level::Warn},
      {RecorderErrorKind::StreamInvalidated, "StreamInvalidated", "the input stream was invalidated", "stream was invalidated", log::Level::Warn},
      {RecorderErrorKind::Stalled, "Stalled", "the input device stopped delivering audio", "stopped delivering audio", log::Level::Warn},
      {RecorderErrorKind::SinkStalled, "SinkStalled", "the sink stopped returning", nullptr, log::Level::Error},
      {RecorderErrorKind::Backend, "Backend", "the audio backend reported an error", "reported an error", log::Level::Warn},
      {RecorderErrorKind::Processing, "Processing", "audio processing failed (a bug in pelto-recorder)", nullptr, log::Level::Error},
      {RecorderErrorKind::AlreadyRecording, "AlreadyRecording", "a recording is already active", nullptr, log::Level::Error},
      {RecorderErrorKind::NotRecording, "NotRecording", "there is no recording to stop", nullptr, log::Level::Error},
      {RecorderErrorKind::StopFromSink, "StopFromSink", "stop cannot be called from inside the sink", nullptr, log::Level::Error},
      {RecorderErrorKind::CloseTimedOut, "CloseTimedOut", "the input device did not finish closing in time", "did not finish closing in time", log::Level::Error},
  };
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kRecorderErrorKindCount));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(i));
    EXPECT_EQ(kind_name(r.kind), r.name);
    EXPECT_EQ(long_text(r.kind), r.long_text);
    if (r.short_text) {
      EXPECT_EQ(short_text(r.kind), std::optional<std::string_view>(r.short_text));
    } else {
      EXPECT_EQ(short_text(r.kind), std::nullopt);
    }
    EXPECT_EQ(failure_log_level(r.kind), r.level);

    // Plain: the long sentence. With a device: the prefix and predicate, or
    // the long sentence for kinds that are not about the device.
    RecorderError plain(r.kind);
    EXPECT_EQ(plain.display(), r.long_text);
    RecorderError tagged(r.kind);
    tagged.set_device(studio_mic());
    // With a device, kinds that have a short text display "<name> (<backend>) " followed by it;
    // kinds without one ignore the device and show the long sentence.
    EXPECT_EQ(tagged.display(), r.short_text ? std::string("Studio Mic (WASAPI) ") + r.short_text
                                             : std::string(r.long_text));
  }
}

// Elapsed time is shown in seconds with one decimal, rounded: 12340 ms gives "12.3 s", 59960 ms
// gives "60.0 s", and 0 gives "0.0 s". A detail follows after ": " even when it is empty. Without
// a device, the long sentence is used even for kinds that have a short text.
TEST(RecorderError, DisplayRule) {
  struct Case {
    RecorderErrorKind kind;
    bool device;
    std::optional<std::chrono::nanoseconds> elapsed;
    std::optional<std::string> detail;
    const char* text;
  };
  const Case cases[] = {
      {RecorderErrorKind::DeviceLost, true, 12340ms, std::nullopt,
       "Studio Mic (WASAPI) disconnected 12.3 s into the stream"},
      {RecorderErrorKind::OpenTimedOut, false, std::nullopt, "no result within 10.0 s",
       "the input device did not finish opening in time: no result within 10.0 s"},
      {RecorderErrorKind::NotRecording, false, std::nullopt, std::nullopt,
       "there is no recording to stop"},
      {RecorderErrorKind::DeviceBusy, false, std::nullopt, std::nullopt,
       "the input device is in use by another application"},
      {RecorderErrorKind::SinkStalled, true, 10200ms, "stop did not complete within 5.0 s",
       "the sink stopped returning 10.2 s into the stream: stop did not complete within 5.0 s"},
      {RecorderErrorKind::Stalled, false, 0ns, std::nullopt,
       "the input device stopped delivering audio 0.0 s into the stream"},
      {RecorderErrorKind::Stalled, false, 59960ms, std::nullopt,
       "the input device stopped delivering audio 60.0 s into the stream"},
      {RecorderErrorKind::Backend, true, std::nullopt, "",
       "Studio Mic (WASAPI) reported an error: "},
  };
  for (const auto& c : cases) {
    RecorderError e(c.kind);
    if (c.device) e.set_device(studio_mic());
    e.set_elapsed(c.elapsed);
    if (c.detail) e.set_detail(*c.detail);
    EXPECT_EQ(e.display(), c.text);
    // Formatting through fmt must give the same text as display().
    EXPECT_EQ(fmt::format("{}", e), c.text);
  }
}

// The copy must keep device, elapsed time and detail after the original is destroyed, and debug()
// shows every field of the error and its device, with set optional values wrapped in Some(...).
TEST(RecorderError, CloneIsDeepAndDebugFormNamesTheRecord) {
  auto original = std::make_unique<RecorderError>(RecorderErrorKind::DeviceLost);
  original->set_device(studio_mic());
  original->set_elapsed(1500ms);
  original->set_detail("gone");
  RecorderError copy = *original;
  original.reset();
  EXPECT_EQ(copy.device()->name, "Studio Mic");
  EXPECT_EQ(copy.elapsed(), std::optional<std::chrono::nanoseconds>(1500ms));
  EXPECT_EQ(copy.detail(), std::optional<std::string>("gone"));
  EXPECT_EQ(copy.debug(),
            "Error(Inner { kind: DeviceLost, device: Some(InputDevice { id: \"wasapi:{0.0.1}\", "
            "name: \"Studio Mic\", occurrence: 0, backend: \"WASAPI\", is_default: true, "
            "id_is_stable: false, channels: Some(2), is_monitor: false }), elapsed: Some(1.5s), "
            "detail: Some(\"gone\") })");
}

// EngineShared holds the sending end of a DeviceMessage channel and a fake clock. The fixture
// keeps the receiving end, so tests can count Wake messages and move time by hand.
struct SharedFixture : ::testing::Test {
  SharedFixture() {
    auto [tx, rx] = channel<DeviceMessage>();
    device_rx = std::move(rx);
    shared = std::make_shared<EngineShared>(std::move(tx), clock);
  }
  // Drains every pending message and counts only Wake ones, so each call sees only what was sent
  // since the previous call.
  int wakes() {
    int n = 0;
    while (auto m = device_rx.try_recv()) {
      if (std::holds_alternative<DeviceMessage::Wake>(m->value)) ++n;
    }
    return n;
  }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Receiver<DeviceMessage> device_rx;
  std::shared_ptr<EngineShared> shared;
};

// Before any device is recorded, errors carry neither device nor time. Only the first recorded
// device is kept. Elapsed time runs from record_stream_started on the fake clock, so advancing
// 2500 ms displays as "2.5 s".
TEST_F(SharedFixture, ErrorMakerTagsWhatTheEngineKnows) {
  RecorderError before = shared->error(RecorderErrorKind::NoAudio);
  EXPECT_FALSE(before.device());
  EXPECT_FALSE(before.elapsed());
  EXPECT_EQ(before.display(), "the input device never delivered audio");

  shared->record_opened_device(studio_mic());
  InputDevice other = studio_mic();
  other.name = "Other";
  shared->record_opened_device(other);  // kept: the first one
  RecorderError opened = shared->error(RecorderErrorKind::NoAudio);
  EXPECT_EQ(opened.device()->name, "Studio Mic");
  EXPECT_FALSE(opened.elapsed());

  shared->record_stream_started(clock->now());
  clock->advance(2500ms);
  RecorderError later = shared->error(RecorderErrorKind::DeviceLost);
  EXPECT_EQ(later.display(), "Studio Mic (WASAPI) disconnected 2.5 s into the stream");
  EXPECT_FALSE(later.detail());
}

// set_failure returns the failure actually stored, so the second call gets back "first". Only the
// first call sends a Wake.
TEST_F(SharedFixture, FirstFailureWinsAndWakesOnce) {
  RecorderError first(RecorderErrorKind::Stalled);
  first.set_detail("first");
  RecorderError got = shared->set_failure(first);
  EXPECT_EQ(got.detail(), std::optional<std::string>("first"));
  RecorderError second(RecorderErrorKind::Stalled);
  second.set_detail("second");
  got = shared->set_failure(second);
  EXPECT_EQ(got.detail(), std::optional<std::string>("first"));
  EXPECT_EQ(shared->failure()->detail(), std::optional<std::string>("first"));
  EXPECT_EQ(wakes(), 1);
}

// Eight threads race to set a failure. All must get back the same stored error, and exactly one
// Wake must be sent.
TEST_F(SharedFixture, RacingFailuresStoreExactlyOne) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> seen(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      RecorderError e(RecorderErrorKind::Backend);
      e.set_detail(std::to_string(i));
      // Each thread writes only its own slot of seen, so the threads never write the same string.
      seen[i] = *shared->set_failure(std::move(e)).detail();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(*shared->failure()->detail(), seen[0]);
  EXPECT_EQ(wakes(), 1);
}

// With the receiver closed, the Wake cannot be delivered, yet set_failure must still store and
// return the failure.
TEST_F(SharedFixture, FailureAfterDeviceThreadEndedIsStillStored) {
  device_rx.close();
  RecorderError got = shared->set_failure(RecorderError(RecorderErrorKind::DeviceLost));
  EXPECT_EQ(got.kind(), RecorderErrorKind::DeviceLost);
  EXPECT_TRUE(shared->has_failed());
}

// The rate must lie in 1000..=768000 Hz and the chunk must be at least one frame, while unset
// values are accepted. When both are bad the rate is reported. Every rejection is
// UnsupportedFormat with no device attached.
TEST(RecorderConfig, ChecksBeforeAnyThreadStarts) {
  struct Case {
    std::optional<std::uint32_t> rate;
    std::optional<std::uint64_t> chunk;
    const char* detail;  // nullptr: accepted
  };
  const Case cases[] = {
      {1000, 160, nullptr},
      {768000, 1, nullptr},
      {std::nullopt, std::nullopt, nullptr},
      {999, 160, "sample_rate 999 Hz is outside 1000..=768000 Hz"},
      {768001, 160, "sample_rate 768001 Hz is outside 1000..=768000 Hz"},
      {16000, 0, "frames_per_chunk must be at least 1"},
      {999, 0, "sample_rate 999 Hz is outside 1000..=768000 Hz"},  // the rate is reported first
  };
  for (const auto& c : cases) {
    RecorderConfig config;
    config.sample_rate = c.rate;
    config.frames_per_chunk = c.chunk;
    auto e = check_recorder_config(config);
    if (!c.detail) {
      EXPECT_FALSE(e) << e->display();
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), RecorderErrorKind::UnsupportedFormat);
    EXPECT_FALSE(e->device());
    EXPECT_EQ(e->display(), std::string("the requested format is not supported: ") + c.detail);
  }
}

// Pins each of the nine fixed timeouts and bounds to its exact value.
TEST(EngineTimeouts, TheNineFixedValues) {
  EngineTimeouts t = EngineTimeouts::fixed();
  EXPECT_EQ(t.open_timeout, 10s);
  EXPECT_EQ(t.close_timeout, 5s);
  EXPECT_EQ(t.delivery_join_timeout, 1s);
  EXPECT_EQ(t.no_audio_bound, 10s);
  EXPECT_EQ(t.stall_bound, 5s);
  EXPECT_EQ(t.delivery_bound, 10s);
  EXPECT_EQ(t.stop_drain_bound, 2s);
  EXPECT_EQ(t.stop_timeout, 5s);
  EXPECT_EQ(t.watchdog_tick, 50ms);
}

}  // namespace
}  // namespace korva::capture
