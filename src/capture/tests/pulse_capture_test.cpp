// The whole engine against a PulseAudio daemon: real capture of a sine that
// the daemon plays into its null sink, through the sink's monitor source.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "capture/host_backend.h"
#include "capture/recorder.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/tests/pulse_test_support.h"

namespace korva::capture {
namespace {

using namespace std::chrono_literals;

// Shared between the sink, which writes on the recorder's delivery path, and the test thread that
// polls and reads; mu guards samples.
struct Captured {
  std::mutex mu;
  std::vector<float> samples;
};

class KeepingSink final : public Sink {
 public:
  explicit KeepingSink(std::shared_ptr<Captured> c) : c_(std::move(c)) {}
  // Checks that every chunk is 16 kHz mono, then keeps only chunk.frames samples, since the
  // chunk's buffer can be longer than its valid frames.
  void write(const AudioChunk& chunk) override {
    EXPECT_EQ(chunk.sample_rate, 16000u);
    EXPECT_EQ(chunk.channels, 1);
    std::lock_guard lock(c_->mu);
    c_->samples.insert(c_->samples.end(), chunk.samples.begin(),
                       chunk.samples.begin() + static_cast<std::ptrdiff_t>(chunk.frames));
  }

 private:
  std::shared_ptr<Captured> c_;
};

TEST(PulseCapture, OneSecondOfASineSourceArrivesAt16kHz) {
  auto host = std::make_shared<platform::linux_host::PulseAudioHost>();
  KORVA_REQUIRE_PULSE(*host);
  auto backend = std::make_shared<HostCaptureBackend>(host);

  auto devices = list_input_devices(*backend);
  ASSERT_TRUE(devices) << devices.error().display();
  // Looks for the monitor source of the daemon's null sink; the test expects it to be mono and
  // flagged as a monitor.
  auto sine = std::find_if(devices->begin(), devices->end(),
                           [](const InputDevice& d) { return d.id == "pulse:korva_null.monitor"; });
  ASSERT_NE(sine, devices->end());
  EXPECT_EQ(sine->backend, "PulseAudio");
  EXPECT_EQ(sine->channels, std::optional<std::uint16_t>(1));
  EXPECT_TRUE(sine->is_monitor);

  RecorderConfig config;
  config.device_id = sine->id;
  config.sample_rate = 16000;
  config.frames_per_chunk = 160;
  RecorderOptions options;
  options.backend = backend;
  auto r = Recorder::open(config, options);
  ASSERT_TRUE(r) << r.error().display();
  // The recorder reports the device's own rate of 48000 Hz, so the pipeline converts down to 16000
  // Hz.
  EXPECT_EQ((*r)->info().device_rate, 48000u);

  auto captured = std::make_shared<Captured>();
  ASSERT_TRUE((*r)->start(std::make_unique<KeepingSink>(captured)));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls every 50 ms until one second plus 800 samples has arrived or 5 s have passed, holding
  // the lock only for the check.
  for (;;) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(captured->mu);
    if (captured->samples.size() >= 16000 + 800 || std::chrono::steady_clock::now() > deadline) break;
  }
  auto outcome = (*r)->stop();
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->end.kind, EndReason::Kind::Completed);
  EXPECT_TRUE((*r)->close());

  std::lock_guard lock(captured->mu);
  ASSERT_GE(captured->samples.size(), 16000u);
  // One second past the converter's delay: a 440 Hz sine at half scale.
  const std::vector<float> second(captured->samples.begin() + 400, captured->samples.begin() + 16400);
  std::size_t silent = 0;
  std::size_t crossings = 0;
  double energy = 0;
  for (std::size_t i = 0; i < second.size(); ++i) {
    if (second[i] == 0.0f) ++silent;
    energy += static_cast<double>(second[i]) * second[i];
    if (i > 0 && (second[i - 1] < 0) != (second[i] < 0)) ++crossings;
  }
  // A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.354. A 440 Hz sine crosses zero twice per
  // cycle, so one second gives about 880 crossings, which halve to 440. Fewer than 16 exact zeros
  // rules out gaps of silence.
  EXPECT_LT(silent, 16u);
  EXPECT_NEAR(std::sqrt(energy / second.size()), 0.5 / std::sqrt(2.0), 0.05);
  EXPECT_NEAR(crossings / 2.0, 440.0, 10.0);
}

}  // namespace
}  // namespace korva::capture
