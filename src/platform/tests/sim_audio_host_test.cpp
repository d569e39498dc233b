/*
 * Tests the simulated audio host: devices are added, faulted and removed, and `pump` pushes a
 * signal through each started stream's callbacks in the device's own format. `Captured` is the
 * shared record that a `Data` and an `Err` callback fill by reference, so it must outlive every
 * stream built on it. The `build` helper asks the host for a device's config, builds a stream with
 * half a second of buffer and starts it. The tests cover listing and the default device, injected
 * faults, sample encoding, reproducible noise, releasing a stream from inside its own callback,
 * notices about the default device, refused formats, WAV playback, the consent store and error
 * texts.
 */
#include "platform/sim/sim_audio_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/sim/sim_microphone_consent.h"

namespace korva::platform::sim {
namespace {

// Everything one stream's callbacks delivered, in order. `on_data_hook` runs after each packet is
// recorded, so a test can act from inside the data callback. `data_destroyed` is set by `Data`'s
// destructor and shows when the host has released the callback.
struct Captured {
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<std::size_t> samples;
  std::vector<HostSampleFormat> formats;
  std::vector<HostError> errors;
  std::function<void()> on_data_hook;
  bool data_destroyed = false;
};

struct Data final : HostDataCallback {
  explicit Data(Captured& c) : c_(c) {}
  ~Data() override { c_.data_destroyed = true; }
  void on_data(const HostBuffer& b) noexcept override {
    const auto* p = static_cast<const unsigned char*>(b.data);
    // The bytes are copied so the test can read them after the call returns. `samples` counts
    // samples over all channels, so 4 stereo I16 frames give 8 samples and 16 bytes.
    c_.buffers.emplace_back(p, p + b.samples * host_sample_bytes(b.format));
    c_.samples.push_back(b.samples);
    c_.formats.push_back(b.format);
    // The packet is recorded before the hook runs, so a hook that ends the stream still leaves
    // this packet in the record.
    if (c_.on_data_hook) c_.on_data_hook();
  }
  Captured& c_;
};

struct Err final : HostErrorCallback {
  explicit Err(Captured& c) : c_(c) {}
  void on_error(HostError e) override { c_.errors.push_back(std::move(e)); }
  Captured& c_;
};

// The name is derived from the id, so only the id, the config and the default flag vary between
// tests.
SimDevice device(std::string id, HostInputConfig config, bool is_default = false) {
  SimDevice d;
  d.id = std::move(id);
  d.name = "Device " + d.id;
  d.config = config;
  d.is_default = is_default;
  return d;
}

std::unique_ptr<HostInputStream> build(SimAudioHost& host, const std::string& id, Captured& c,
                                       StreamRoute route = StreamRoute::Fixed) {
  auto config = host.input_config(id);
  EXPECT_TRUE(config);
  // Half the sample rate in frames is half a second of buffer: at 8000 Hz the request is 4000
  // frames, which `last_buffer_frames` reports in the signal test.
  auto s = host.build_input_stream(id, route, *config, config->sample_rate / 2,
                                   std::make_unique<Data>(c), std::make_unique<Err>(c));
  EXPECT_TRUE(s);
  // Returns null when the build fails, after the failed expectation has been reported, so it never
  // dereferences an empty result.
  if (!s) return nullptr;
  EXPECT_TRUE((*s)->start());
  return std::move(*s);
}

TEST(SimAudioHost, ListsDevicesAndTheDefault) {
  SimAudioHost host;
  host.add_device(device("a", {1, 16000, HostSampleFormat::I16}));
  auto mon = device("m", {2, 48000, HostSampleFormat::F32}, true);
  mon.is_monitor = true;
  host.add_device(mon);
  auto eps = host.capture_endpoints();
  ASSERT_TRUE(eps);
  ASSERT_EQ(eps->size(), 2u);
  EXPECT_EQ((*eps)[0].id, "a");
  EXPECT_TRUE((*eps)[1].is_monitor);
  // The monitor device can be the default. Endpoints come back in the order they were added.
  EXPECT_EQ(*host.default_capture_endpoint(), std::optional<std::string>("m"));
  host.remove_device("m");
  // Removing the default device leaves no default; no other device takes its place.
  EXPECT_EQ(*host.default_capture_endpoint(), std::nullopt);
  EXPECT_EQ(host.input_config("m").error().kind, HostErrorKind::DeviceNotAvailable);
}

TEST(SimAudioHost, FaultsAreReportedUntilCleared) {
  SimAudioHost host;
  host.add_device(device("a", {1, 16000, HostSampleFormat::I16}, true));
  host.fail_listing(HostError{HostErrorKind::HostUnavailable, "down"});
  host.fail_default_lookup(HostError{HostErrorKind::Other, std::nullopt});
  host.fail_config("a", HostError{HostErrorKind::UnsupportedConfig, "odd"});
  EXPECT_EQ(host.capture_endpoints().error().text(), "down");
  // The error for the default lookup has no message, so `text()` falls back to the sentence for
  // `Other`.
  EXPECT_EQ(host.default_capture_endpoint().error().text(), "An error occurred.");
  EXPECT_EQ(host.input_config("a").error().kind, HostErrorKind::UnsupportedConfig);
  // A fault stays in place until it is cleared with `nullopt`. Each query keeps failing until
  // then.
  host.fail_listing(std::nullopt);
  host.fail_default_lookup(std::nullopt);
  host.fail_config("a", std::nullopt);
  EXPECT_TRUE(host.capture_endpoints());
  EXPECT_TRUE(host.input_config("a"));
  Captured c;
  host.fail_build("a", HostError{HostErrorKind::DeviceBusy, std::nullopt});
  auto s = host.build_input_stream("a", StreamRoute::Fixed, *host.input_config("a"), 8000,
                                   std::make_unique<Data>(c), std::make_unique<Err>(c));
  ASSERT_FALSE(s);
  EXPECT_TRUE(c.data_destroyed);  // callbacks are released on a failed build
  // `builds()` counts only successful builds, so a refused build leaves it at 0.
  EXPECT_EQ(host.builds(), 0u);
}

TEST(SimAudioHost, PumpsTheSignalInTheDevicesFormat) {
  SimAudioHost host;
  host.add_device(device("a", {2, 8000, HostSampleFormat::I16}, true));
  host.set_signal("a", SimSignal::sine(1000, 0.5));
  Captured c;
  auto stream = build(host, "a", c);
  EXPECT_EQ(host.last_buffer_frames(), std::optional<std::uint32_t>(4000));
  // 10 frames in packets of at most 4 give packets of 4, 4 and 2 frames. With two channels that is
  // 8, 8 and 4 samples.
  EXPECT_EQ(host.pump("a", 10, 4), 3u);  // packets of 4, 4 and 2 frames
  ASSERT_EQ(c.samples, (std::vector<std::size_t>{8, 8, 4}));
  // Frame 2 of a 1 kHz sine at 8 kHz is at a quarter period: full amplitude.
  std::int16_t v[2];
  // Frame 2 starts 2 frames × 2 channels × 2 bytes into the first packet. 0.5 × sin(π/2) × 32767 =
  // 16383.5, which rounds to 16384.
  std::memcpy(v, c.buffers[0].data() + 2 * 2 * sizeof(std::int16_t), sizeof v);
  EXPECT_EQ(v[0], 16384);
  EXPECT_EQ(v[1], 16384);
  // The signal continues where it left off.
  host.pump("a", 2, 2);
  std::memcpy(v, c.buffers[3].data(), sizeof v);
  // This is overall frame 10: sin(2π·1000·10/8000) = sin(2.5π) = 1, so the expected value is again
  // 16384. This shows the phase was carried across the two pumps.
  EXPECT_EQ(v[0], static_cast<std::int16_t>(std::lround(0.5 * std::sin(2 * M_PI * 1000 * 10 / 8000.0) * 32767)));
}

TEST(SimAudioHost, EncodesEveryFormat) {
  // The values cover both ends and the middle of the range, plus NaN, which every integer format
  // encodes as its midpoint: 0 for signed formats, 128 for U8.
  const std::vector<float> values = {-1.0f, 0.0f, 0.5f, std::nanf("")};
  struct Case {
    HostSampleFormat f;
    std::vector<std::int64_t> want;  // per value, as the raw integer in the container
  };
  // Signed formats scale by the largest positive value, so 0.5 in I8 is 63.5, which rounds to 64.
  // Unsigned formats add half the range, so U8 gives −127+128 = 1, 128 and 192.
  const Case cases[] = {
      {HostSampleFormat::I8, {-127, 0, 64, 0}},
      {HostSampleFormat::U8, {1, 128, 192, 128}},
      {HostSampleFormat::I16, {-32767, 0, 16384, 0}},
      {HostSampleFormat::U16, {1, 32768, 49152, 32768}},
      {HostSampleFormat::I24, {-8388607, 0, 4194304, 0}},
      {HostSampleFormat::U24, {1, 0x800000, 0xC00000, 0x800000}},
      {HostSampleFormat::I32, {-2147483647, 0, 1073741824, 0}},
  };
  for (const auto& c : cases) {
    auto bytes = encode_samples(c.f, values);
    std::size_t w = host_sample_bytes(c.f);
    ASSERT_EQ(bytes.size(), values.size() * w);
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::int64_t got = 0;
      bool is_signed = c.f == HostSampleFormat::I8 || c.f == HostSampleFormat::I16 ||
                       c.f == HostSampleFormat::I24 || c.f == HostSampleFormat::I32;
      std::uint64_t raw = 0;
      // Only the low `w` bytes are filled, so this reads the container as little-endian.
      std::memcpy(&raw, bytes.data() + i * w, w);
      // Sign-extends a value whose top bit is set. For example, I16 0x8001 becomes all ones above
      // bit 15, which reads as −32767.
      if (is_signed && (raw >> (8 * w - 1)) & 1) raw |= ~0ull << (8 * w);
      got = static_cast<std::int64_t>(raw);
      EXPECT_EQ(got, c.want[i]) << host_sample_format_name(c.f) << " value " << i;
    }
  }
  // 0.25 is exact in float and double, so the widened value compares equal.
  auto f64 = encode_samples(HostSampleFormat::F64, {0.25f});
  double d;
  std::memcpy(&d, f64.data(), 8);
  EXPECT_EQ(d, 0.25);
}

TEST(SimAudioHost, NoiseIsReproducibleAndNaNPassesThrough) {
  SimAudioHost host;
  host.add_device(device("a", {1, 16000, HostSampleFormat::F32}));
  Captured c1, c2;
  auto s1 = build(host, "a", c1);
  host.set_signal("a", SimSignal::noise(0.5, 7));
  host.pump("a", 64, 64);
  // The first stream ends before the second is built, so each seeded run goes to exactly one
  // record.
  s1.reset();
  auto s2 = build(host, "a", c2);
  host.set_signal("a", SimSignal::noise(0.5, 7));  // restarts the signal
  host.pump("a", 64, 64);
  // Noise with the same seed and amplitude gives the same 64 samples after a restart.
  EXPECT_EQ(c1.buffers[0], c2.buffers[0]);
  float first;
  std::memcpy(&first, c1.buffers[0].data(), 4);
  EXPECT_LE(std::fabs(first), 0.5f);
  host.set_signal("a", SimSignal::nan());
  host.pump("a", 1, 1);
  float v;
  // Buffer 1 of the second record is the NaN packet, which the F32 path delivers unchanged.
  std::memcpy(&v, c2.buffers[1].data(), 4);
  EXPECT_TRUE(std::isnan(v));
}

TEST(SimAudioHost, StreamsEndWhenReleasedEvenFromInsideTheirCallback) {
  SimAudioHost host;
  host.add_device(device("a", {1, 16000, HostSampleFormat::F32}));
  Captured c;
  auto stream = build(host, "a", c);
  EXPECT_EQ(host.running_streams("a"), 1u);
  // `inject_error` returns how many running streams received the error.
  EXPECT_EQ(host.inject_error("a", HostError{HostErrorKind::Xrun, std::nullopt}), 1u);
  ASSERT_EQ(c.errors.size(), 1u);
  c.on_data_hook = [&] { stream.reset(); };
  // The hook ends the stream during the first 5-frame packet, so only one of the two packets is
  // delivered. The data callback is destroyed even though it was running when the stream was
  // released.
  EXPECT_EQ(host.pump("a", 10, 5), 1u);  // the second packet finds the stream gone
  EXPECT_TRUE(c.data_destroyed);
  EXPECT_EQ(host.running_streams("a"), 0u);
  EXPECT_EQ(host.inject_error("a", HostError{HostErrorKind::Xrun, std::nullopt}), 0u);
}

// Also checks that every host-made error carries no message, so its text is the fixed sentence for
// its kind.
std::vector<HostErrorKind> kinds(const Captured& c) {
  std::vector<HostErrorKind> out;
  for (const auto& e : c.errors) {
    EXPECT_FALSE(e.message);
    out.push_back(e.kind);
  }
  return out;
}

TEST(SimAudioHost, StreamsOfTheDefaultHearOfItsChangesAndOthersDoNot) {
  SimAudioHost host;
  host.add_device(device("a", {1, 16000, HostSampleFormat::F32}, true));
  host.add_device(device("b", {1, 16000, HostSampleFormat::F32}));
  auto monitor = device("m", {1, 16000, HostSampleFormat::F32});
  monitor.is_monitor = true;
  host.add_device(monitor);
  Captured of_default, fixed;
  // An empty id with `FollowsDefault` resolves to the current default `a`, which the count of 2
  // running streams on `a` confirms.
  auto follows = build(host, "", of_default, StreamRoute::FollowsDefault);
  auto stays = build(host, "a", fixed);
  EXPECT_EQ(host.running_streams("a"), 2u);

  host.set_default("m");
  host.set_default("a");
  // Neither the switch to the monitor `m` nor the switch back to `a` is reported to the following
  // stream.
  EXPECT_TRUE(of_default.errors.empty());
  host.set_default("b");
  host.set_default("b");
  // Setting `b` twice gives exactly one notice: a repeated default is not reported.
  EXPECT_EQ(kinds(of_default), std::vector<HostErrorKind>{HostErrorKind::StreamInvalidated});
  // The device's own loss comes first, as a server ends a stream before it
  // announces the removal.
  host.lose_device("a");
  EXPECT_EQ(kinds(of_default), (std::vector<HostErrorKind>{HostErrorKind::StreamInvalidated,
                                                           HostErrorKind::DeviceNotAvailable,
                                                           HostErrorKind::StreamInvalidated}));
  // The fixed stream hears only its device's loss, never a change of default.
  EXPECT_EQ(kinds(fixed), std::vector<HostErrorKind>{HostErrorKind::DeviceNotAvailable});
}

TEST(SimAudioHost, BuildRefusesAnotherFormatThanTheDevicesOwn) {
  SimAudioHost host;
  host.add_device(device("a", {2, 48000, HostSampleFormat::F32}));
  Captured c;
  // The device has 2 channels but 1 is requested, so the build is refused before any stream
  // exists.
  auto s = host.build_input_stream("a", StreamRoute::Fixed, {1, 48000, HostSampleFormat::F32}, 24000,
                                   std::make_unique<Data>(c), std::make_unique<Err>(c));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, HostErrorKind::UnsupportedConfig);
}

TEST(SimAudioHost, PlaysAWavFileOnceThenSilence) {
  auto path = std::filesystem::temp_directory_path() / "korva_sim_host_test.wav";
  {
    // 16-bit stereo PCM, 3 frames.
    const std::int16_t pcm[] = {16384, 0, -32768, -32768, 8192, 8192};
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size is the 36 header bytes after this field plus the 12 PCM bytes. The fmt chunk
    // below is 16 bytes: PCM format 1, 2 channels, 8000 Hz, 8000 × 4 bytes per second, 4-byte
    // frames and 16 bits.
    u32(36 + sizeof pcm);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(8000);
    u32(8000 * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(sizeof pcm);
    f.write(reinterpret_cast<const char*>(pcm), sizeof pcm);
  }
  auto signal = SimSignal::wav_file(path.string());
  // The file is removed before playback, so the signal must already hold the decoded samples.
  std::filesystem::remove(path);
  ASSERT_TRUE(signal) << signal.error();
  SimAudioHost host;
  host.add_device(device("a", {1, 8000, HostSampleFormat::F32}));
  host.set_signal("a", *signal);
  Captured c;
  auto s = build(host, "a", c);
  host.pump("a", 5, 5);
  float v[5];
  std::memcpy(v, c.buffers[0].data(), sizeof v);
  // The stereo frames become mono by averaging and scaling by 1/32768: (16384+0)/2/32768 = 0.25,
  // and two −32768 samples give exactly −1.
  EXPECT_EQ(v[0], 0.25f);
  EXPECT_EQ(v[1], -1.0f);
  EXPECT_EQ(v[2], 0.25f);
  // After the third frame the file is used up, and the signal gives silence instead of looping.
  EXPECT_EQ(v[3], 0.0f);
  EXPECT_EQ(v[4], 0.0f);
  EXPECT_FALSE(SimSignal::wav_file("/nonexistent/file.wav"));
}

TEST(SimMicrophoneConsentStore, HoldsThreeValues) {
  SimMicrophoneConsentStore store;
  EXPECT_EQ(store.read_consent_value(ConsentScope::User), std::nullopt);
  store.set(ConsentScope::User, "Allow");
  EXPECT_EQ(store.read_consent_value(ConsentScope::User), std::optional<std::string>("Allow"));
  EXPECT_EQ(store.read_consent_value(ConsentScope::Machine), std::nullopt);
  // Every read is counted, including the two that found no value.
  EXPECT_EQ(store.reads(), 3);
}

TEST(HostError, TextIsTheMessageElseTheSentence) {
  EXPECT_EQ((HostError{HostErrorKind::Xrun, std::nullopt}).text(), "A buffer underrun or overrun occurred.");
  // A message, when present, replaces the kind's sentence.
  EXPECT_EQ((HostError{HostErrorKind::Xrun, "custom"}).text(), "custom");
  EXPECT_EQ(host_error_sentence(HostErrorKind::DeviceNotAvailable),
            "The requested audio device is not available. It may have been disconnected.");
  EXPECT_EQ(host_sample_format_name(HostSampleFormat::DsdU16), "DsdU16");
}

}  // namespace
}  // namespace korva::platform::sim
