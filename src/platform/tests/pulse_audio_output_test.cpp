#include "platform/linux/pulse_audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/tests/pulse_test_support.h"

namespace korva::platform::linux_host {
namespace {

using namespace std::chrono_literals;
namespace t = testing;

std::vector<float> sine(double seconds, double amplitude, std::uint32_t rate = 16000) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
  return out;
}

TEST(PulseAudioOutput, AServerThatIsNotThereFailsEveryCall) {
  PulseAudioOutput output("unix:/nonexistent/korva-no-pulse");
  auto devices = output.output_devices();
  ASSERT_FALSE(devices);
  EXPECT_TRUE(devices.error().starts_with("Failed to connect to the sound server: ")) << devices.error();
  EXPECT_EQ(output.default_output_muted(), std::nullopt);
  EXPECT_FALSE(output.set_default_output_muted(true));
  const auto samples = sine(0.1, 0.5);
  auto played = output.play(std::nullopt, {samples, 16000, "tone"}, 1.0f, 2s);
  ASSERT_FALSE(played);
  EXPECT_TRUE(played.error().starts_with("Failed to connect to the sound server: ")) << played.error();
}

TEST(PulseAudioOutput, SinksAreDevicesByDescriptionAndAnUnknownNameFails) {
  PulseAudioHost host;
  KORVA_REQUIRE_OUTPUT_SINK(host);
  PulseAudioOutput output;
  auto devices = output.output_devices();
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_NE(std::find(devices->begin(), devices->end(), std::optional<std::string>(t::kOutputSink)), devices->end());
  const auto samples = sine(0.1, 0.5);
  auto played = output.play("korva-no-such-device", {samples, 16000, "tone"}, 1.0f, 2s);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "Failed to find the output device 'korva-no-such-device': No such entity (pa error 5)");
  auto bad_rate = output.play(t::kOutputSink, {samples, 0, "tone"}, 1.0f, 2s);
  ASSERT_FALSE(bad_rate);
  EXPECT_EQ(bad_rate.error(), "The sound's sample rate of 0 Hz cannot be played");
}

// The gain is applied as it is (2 doubles the amplitude), and the call returns
// only once the sound has been played.
TEST(PulseAudioOutput, PlaysTheWholeSoundAtItsGainBeforeReturning) {
  PulseAudioHost host;
  KORVA_REQUIRE_OUTPUT_SINK(host);
  t::OutputSinkLock lock;
  ASSERT_TRUE(lock.held());
  PulseAudioOutput output;
  const auto samples = sine(0.3, 0.3);
  t::SourceRecording recording(host, t::kOutputMonitor);
  ASSERT_EQ(recording.error(), "");
  std::this_thread::sleep_for(100ms);
  const auto began = std::chrono::steady_clock::now();
  auto played = output.play(t::kOutputSink, {samples, 16000, "tone"}, 2.0f, 5300ms);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(played) << played.error();
  EXPECT_GE(took, 300ms);
  std::this_thread::sleep_for(300ms);  // the monitor's own delay
  const t::Heard h = t::heard(recording.samples());
  EXPECT_NEAR(h.peak, 0.6, 0.03);
  // What the monitor hears loses a few milliseconds at each quiet edge of the
  // sine below the detection threshold, and more when the server's blocks fall
  // unevenly under load (290 ms was seen); a sound cut short misses far more.
  EXPECT_NEAR(h.seconds(t::SourceRecording::kRate), 0.3, 0.02);
}

// A sink that stops taking audio (suspended under the stream) cannot hold the
// caller past the limit. (Unsuspended, the null sink plays this in about two
// seconds, most of them its own start-up latency.)
TEST(PulseAudioOutput, ADeviceThatStopsTakingAudioEndsThePlayAtTheLimit) {
  PulseAudioHost host;
  KORVA_REQUIRE_OUTPUT_SINK(host);
  t::OutputSinkLock lock;
  ASSERT_TRUE(lock.held());
  struct Resume {
    ~Resume() { t::command_output(std::string("pactl suspend-sink ") + t::kOutputSink + " 0"); }
  } resume;
  PulseAudioOutput output;
  const auto samples = sine(0.5, 0.3);
  const auto began = std::chrono::steady_clock::now();
  auto play = std::async(std::launch::async, [&] {
    return output.play(t::kOutputSink, {samples, 16000, "tone"}, 1.0f, 3500ms);
  });
  std::this_thread::sleep_for(300ms);
  t::command_output(std::string("pactl suspend-sink ") + t::kOutputSink + " 1");
  ASSERT_EQ(play.wait_for(10s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - began;
  auto played = play.get();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "The output device stopped taking audio: the sound had not ended after 3500 ms");
  EXPECT_GE(took, 3500ms);
  EXPECT_LT(took, 4500ms);
}

}  // namespace
}  // namespace korva::platform::linux_host
