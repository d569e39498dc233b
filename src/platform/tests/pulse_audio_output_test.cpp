#include "platform/linux/pulse_audio_output.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <numbers>
#include <string>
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

// A player that the machine's load keeps off the processor in the middle of a
// sound still plays all of it: here the playing process is stopped twice for
// 200 ms while the sound plays. The player is this test run again in
// a process of its own (a process that has used the sound server cannot use it
// again from a fork), told so by the environment, which also names the pipe
// on which it says that it begins.
constexpr const char* kPlayerPipeVariable = "KORVA_TEST_PLAYER_PIPE";

TEST(PulseAudioOutput, APlayerHeldUpMidSoundLosesNoneOfIt) {
  const auto samples = sine(0.3, 0.3);
  if (const char* pipe_fd = std::getenv(kPlayerPipeVariable)) {
    const int began = std::atoi(pipe_fd);
    PulseAudioOutput output;
    (void)!::write(began, "b", 1);
    auto played = output.play(t::kOutputSink, {samples, 16000, "tone"}, 1.0f, 5s);
    if (!played) std::fprintf(stderr, "the player: %s\n", played.error().c_str());
    ::_exit(played ? 0 : 2);
  }
  PulseAudioHost host;
  KORVA_REQUIRE_OUTPUT_SINK(host);
  t::OutputSinkLock lock;
  ASSERT_TRUE(lock.held());
  int began[2];
  ASSERT_EQ(::pipe(began), 0);
  t::SourceRecording recording(host, t::kOutputMonitor);
  ASSERT_EQ(recording.error(), "");
  std::this_thread::sleep_for(100ms);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(began[0]);
    ::setenv(kPlayerPipeVariable, std::to_string(began[1]).c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const char* argv[] = {self.c_str(), "--gtest_filter=PulseAudioOutput.APlayerHeldUpMidSoundLosesNoneOfIt", nullptr};
    ::execv(self.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(began[1]);
  char c = 0;
  ASSERT_EQ(::read(began[0], &c, 1), 1) << "the player did not begin";
  ::close(began[0]);
  // Stopped twice while the monitor hears the sound: in its middle.
  for (const std::size_t heard_ms : {30, 150}) {
    const auto hearing_limit = std::chrono::steady_clock::now() + 10s;
    while (t::heard(recording.samples()).heard_ms < heard_ms && std::chrono::steady_clock::now() < hearing_limit) {
      std::this_thread::sleep_for(2ms);
    }
    ::kill(child, SIGSTOP);
    std::this_thread::sleep_for(200ms);
    ::kill(child, SIGCONT);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the player's exit status " << status;
  std::this_thread::sleep_for(300ms);  // the monitor's own delay
  const t::Heard h = t::heard(recording.samples());
  EXPECT_NEAR(h.peak, 0.3, 0.03);
  // A stream that ran dry while its player stood still loses about 10 ms
  // after each stop.
  EXPECT_NEAR(h.seconds(t::SourceRecording::kRate), 0.3, 0.005);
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
