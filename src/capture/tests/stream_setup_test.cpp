/*
 * Drives open_stream against the simulated backend and checks what a successful open yields and
 * how each refusal is reported. Each test registers simulated devices, builds a RecorderConfig and
 * opens it with a two-second ring. It then inspects the RunningStream's format facts and delivery
 * ring, the facts recorded on the shared engine state, and the host's counts of builds and running
 * streams. fresh_engine replaces the message channel and shared state, so a test that opens more
 * than once can start each open from a clean engine.
 */
#include "capture/stream_setup.h"

#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/clock.h"
#include "capture/permission.h"
#include "capture/tests/sim_backend.h"

namespace korva::capture {
namespace {

using platform::HostError;
using platform::HostErrorKind;
using platform::HostInputConfig;
using platform::HostSampleFormat;
using platform::sim::SimDevice;
using platform::sim::SimSignal;

struct SetupFixture : ::testing::Test {
  SetupFixture() { fresh_engine(); }
  // A new engine's shared state, as each open of a recorder gets.
  void fresh_engine() {
    auto [tx, rx] = channel<DeviceMessage>();
    device_tx = tx;
    device_rx = std::move(rx);
    shared = std::make_shared<EngineShared>(std::move(tx), clock);
  }
  void add(std::string id, HostInputConfig config, bool is_default = true) {
    SimDevice d;
    d.id = id;
    d.name = "Sim " + id;
    d.config = config;
    d.is_default = is_default;
    backend.host.add_device(d);
  }
  std::expected<RunningStream, RecorderError> open(RecorderConfig config) {
    // Every open goes through the fixture's backend and the engine's own sender, so device
    // messages land in device_rx.
    return open_stream(backend, config, shared, device_tx, std::chrono::seconds(2));
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Sender<DeviceMessage> device_tx;
  Receiver<DeviceMessage> device_rx;
  std::shared_ptr<EngineShared> shared;
  testing::SimBackend backend;
};

TEST_F(SetupFixture, DefaultsAndDeliveredFormat) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    ChannelSelection selection;
    std::optional<std::uint32_t> target;
    std::uint16_t want_channels;
    std::uint32_t want_rate;
    std::uint64_t want_chunk;
    bool converter;
  };
  // Average and single channel deliver one channel, and all keeps the device's count. A converter
  // is built only when a target rate differs from the device's. frames_per_chunk is 10 ms at the
  // delivered rate, and a half frame rounds up: 22050 Hz gives 220.5, hence 221. A 16000 Hz target
  // gives 160 whatever the device rate.
  const Case cases[] = {
      {16000, 1, ChannelSelection::average(), std::nullopt, 1, 16000, 160, false},
      {44100, 2, ChannelSelection::average(), std::nullopt, 1, 44100, 441, false},
      {22050, 2, ChannelSelection::all(), std::nullopt, 2, 22050, 221, false},
      {48000, 2, ChannelSelection::single(1), 16000u, 1, 16000, 160, true},
      {48000, 4, ChannelSelection::all(), 16000u, 4, 16000, 160, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case opens a differently named device on fresh shared state.
    fresh_engine();
    std::string id = "mic" + std::to_string(n++);
    add(id, {c.channels, c.rate, HostSampleFormat::I16});
    RecorderConfig config;
    config.device_id = id;
    config.channel_selection = c.selection;
    config.sample_rate = c.target;
    auto running = open(config);
    ASSERT_TRUE(running) << running.error().display();
    EXPECT_EQ(running->info.device_rate, c.rate);
    EXPECT_EQ(running->info.device_channels, c.channels);
    EXPECT_EQ(running->info.channels, c.want_channels);
    EXPECT_EQ(running->info.rate, c.want_rate);
    EXPECT_EQ(running->info.frames_per_chunk, c.want_chunk);
    EXPECT_EQ(running->info.device.channels, std::optional<std::uint16_t>(c.channels));
    EXPECT_EQ(running->delivery.pipeline.has_converter(), c.converter);
    // Two seconds at the device's own rate, whatever the target.
    EXPECT_EQ(running->delivery.consumer.capacity(), 2ull * c.rate * c.want_channels);
    EXPECT_EQ(running->delivery.consumer.readable(), 0u);
    // The backend asks the host for buffers of half a second at the device rate, e.g. 22050 frames
    // for 44100 Hz.
    EXPECT_EQ(backend.host.last_buffer_frames(), std::optional<std::uint32_t>(c.rate / 2));
  }
}

TEST_F(SetupFixture, SetsTheEngineFactsAndStartsCapture) {
  add("mic", {2, 48000, HostSampleFormat::F32});
  backend.host.set_signal("mic", SimSignal::sine(440, 0.5));
  RecorderConfig config;
  config.sample_rate = 16000;
  // No device id is set, so the backend opens the host's default, which add marks by default.
  auto running = open(config);
  ASSERT_TRUE(running);
  ASSERT_NE(shared->opened_device(), nullptr);
  EXPECT_EQ(shared->opened_device()->name, "Sim mic");
  // The fake clock never moves here, so the start stamp must equal its current reading.
  EXPECT_EQ(shared->stream_started(), std::optional<SteadyTime>(clock->now()));
  // The host reports two buffers delivered for 960 frames, matching the two callbacks counted
  // below. 960 readable samples then means one sample per frame reaches the ring, still at the
  // 48000 Hz device rate rather than the 16000 Hz target.
  EXPECT_EQ(backend.host.pump("mic", 960, 480), 2u);
  EXPECT_EQ(running->delivery.consumer.readable(), 960u);
  EXPECT_EQ(shared->callbacks_seen.load(), 2u);
  // Releasing the stream handle ends the host stream and drops the callbacks.
  running->stream.reset();
  EXPECT_EQ(backend.host.running_streams("mic"), 0u);
  EXPECT_EQ(backend.host.pump("mic", 480), 0u);
}

TEST_F(SetupFixture, ConfigurationRefusals) {
  add("mono", {1, 16000, HostSampleFormat::I16});
  struct Case {
    RecorderConfig config;
    RecorderErrorKind kind;
    const char* display;
  };
  RecorderConfig bad_channel;
  bad_channel.channel_selection = ChannelSelection::single(1);
  RecorderConfig long_chunk;
  // One frame past ten seconds at the device's 16000 Hz; the limit itself, 160000, is accepted
  // below.
  long_chunk.frames_per_chunk = 160001;
  RecorderConfig odd_rate;
  // Refused with UnsupportedFormat; only the leading part of its detail is compared.
  odd_rate.sample_rate = 16001;
  const Case cases[] = {
      {bad_channel, RecorderErrorKind::InvalidChannel,
       "Sim mono (SIM) has no such channel: channel 1 requested; the device has 1 (numbered from 0)"},
      {long_chunk, RecorderErrorKind::UnsupportedFormat,
       "Sim mono (SIM) cannot deliver the requested format: frames_per_chunk 160001 is more than "
       "10 s at 16000 Hz"},
  };
  for (const auto& c : cases) {
    auto r = open(c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().display(), c.display);
    // A refused configuration leaves no host stream running.
    EXPECT_EQ(backend.host.running_streams("mono"), 0u);
  }
  auto refused = open(odd_rate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), RecorderErrorKind::UnsupportedFormat);
  EXPECT_TRUE(refused.error().detail()->starts_with("cannot resample 16000 Hz to 16001 Hz: "))
      << *refused.error().detail();

  RecorderConfig ok_channel;
  ok_channel.channel_selection = ChannelSelection::single(0);
  EXPECT_TRUE(open(ok_channel));
  RecorderConfig max_chunk;
  max_chunk.frames_per_chunk = 160000;
  EXPECT_TRUE(open(max_chunk));
  // Only the two accepted configurations built a host stream, so every refusal above came before
  // the build.
  EXPECT_EQ(backend.host.builds(), 2u);
}

// The device's zero channel count is rejected as a backend error before the requested channel 3 is
// compared against it. The detail therefore names the device's report rather than the channel.
TEST_F(SetupFixture, ZeroChannelsIsABackendErrorBeforeTheChannelCheck) {
  add("broken", {0, 48000, HostSampleFormat::F32});
  RecorderConfig config;
  config.channel_selection = ChannelSelection::single(3);
  auto r = open(config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RecorderErrorKind::Backend);
  EXPECT_EQ(*r.error().detail(), "the device reports 0 channels at 48000 Hz");
}

TEST_F(SetupFixture, BackendFailuresOnOpenAndBuild) {
  RecorderConfig missing;
  missing.device_id = "nope";
  auto r = open(missing);
  ASSERT_FALSE(r);
  // The backend's own message follows a generic prefix, with no device name.
  EXPECT_EQ(r.error().display(), "no input device is available: No input device with ID nope");
  // A failed open records no device on the shared state.
  EXPECT_EQ(shared->opened_device(), nullptr);

  add("busy", {2, 48000, HostSampleFormat::F32});
  // The build fails with this host error. The display chains the device name, the backend's build
  // context, the host's message and a hint about exclusive use.
  backend.host.fail_build("busy", HostError{HostErrorKind::DeviceBusy, "in use (os error -2004287478)"});
  r = open(RecorderConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RecorderErrorKind::DeviceBusy);
  EXPECT_EQ(r.error().display(),
            "Sim busy (SIM) is in use by another application: Failed to build input stream: in use "
            "(os error -2004287478): another application has exclusive use of the device "
            "(AUDCLNT_E_DEVICE_IN_USE, 0x8889000A)");
  // No stream started, so the error carries no elapsed time.
  EXPECT_FALSE(r.error().elapsed());
  EXPECT_FALSE(shared->stream_started());
  EXPECT_EQ(backend.host.running_streams("busy"), 0u);
}

TEST_F(SetupFixture, ConsentIsCheckedAtOpenOnlyWhenTheBackendAsks) {
  add("mic", {1, 16000, HostSampleFormat::F32});
  // Consent is denied at machine scope for the whole test.
  backend.consent.set(platform::ConsentScope::Machine, "Deny");
  auto r = open(RecorderConfig{});
  EXPECT_TRUE(r);  // the backend does not check at open
  r->stream.reset();
  fresh_engine();
  backend.check_at_open = true;
  r = open(RecorderConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RecorderErrorKind::PermissionDenied);
  EXPECT_EQ(r.error().display(), "Sim mic (SIM) access was denied: " + std::string(kPrivacyHint));
  // The build count stays at one, from the first open, so the denied consent was caught before any
  // build.
  EXPECT_EQ(backend.host.builds(), 1u);
}

TEST_F(SetupFixture, StreamErrorCallback) {
  add("mic", {1, 16000, HostSampleFormat::F32});
  auto running = open(RecorderConfig{});
  ASSERT_TRUE(running);
  // Overrun notices count only once audio has arrived.
  backend.host.inject_error("mic", HostError{HostErrorKind::Xrun, std::nullopt});
  EXPECT_EQ(shared->host_overruns.load(), 0u);
  backend.host.pump("mic", 160);
  backend.host.inject_error("mic", HostError{HostErrorKind::Xrun, std::nullopt});
  // The second overrun now counts, while a denied realtime priority neither counts as an overrun
  // nor sends a message.
  backend.host.inject_error("mic", HostError{HostErrorKind::RealtimeDenied, std::nullopt});
  EXPECT_EQ(shared->host_overruns.load(), 1u);
  EXPECT_EQ(device_rx.try_recv().error(), RecvError::Empty);
  // A lost device is reported to the device thread as StreamFailed, with its host kind mapped to
  // NotFound and its text kept as the message.
  backend.host.inject_error("mic", HostError{HostErrorKind::DeviceNotAvailable, "unplugged"});
  auto msg = device_rx.try_recv();
  ASSERT_TRUE(msg);
  auto* failed = std::get_if<DeviceMessage::StreamFailed>(&msg->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure, (BackendFailure{"unplugged", BackendFailureKind::NotFound}));
  // Nobody listening any more: the report is dropped quietly.
  device_rx.close();
  backend.host.inject_error("mic", HostError{HostErrorKind::StreamInvalidated, "x"});
}

TEST_F(SetupFixture, DsdFormatsCannotBeOpened) {
  // DsdU16 has no engine sample kind, so the backend refuses it at open; the display shows that
  // message after the generic backend prefix.
  add("dsd", {2, 48000, HostSampleFormat::DsdU16});
  auto r = open(RecorderConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "the audio backend reported an error: Unsupported sample format: DsdU16");
}

}  // namespace
}  // namespace korva::capture
