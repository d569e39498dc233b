// Tests against a PulseAudio daemon: the one scripts/ci-services starts, whose
// null sink plays a 440 Hz sine at half scale, captured by its monitor source
// "korva_null.monitor" (48 kHz float mono), and whose silent null sink
// "korva_out" (the default sink) takes the output tests' sounds, captured by
// "korva_out.monitor". Without a daemon they skip, except in CI (CI=true), where
// a missing daemon is a failure.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse_audio_host.h"

namespace korva::platform::linux_host::testing {

inline constexpr const char* kSineSource = "korva_null.monitor";

// Why the daemon cannot be used, or nothing when it can.
inline std::optional<std::string> pulse_unavailable(PulseAudioHost& host) {
  auto sources = host.capture_endpoints();
  if (!sources) {
    return "no PulseAudio daemon answers (scripts/ci-services starts one): " + sources.error().text();
  }
  bool has_sine = std::any_of(sources->begin(), sources->end(),
                              [](const HostEndpoint& e) { return e.id == kSineSource; });
  if (!has_sine) return std::string("the PulseAudio daemon has no source named ") + kSineSource +
                        " (scripts/ci-services makes one)";
  return std::nullopt;
}

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

inline constexpr const char* kOutputSink = "korva_out";
inline constexpr const char* kOutputMonitor = "korva_out.monitor";

// Why the output sink cannot be used, or nothing when it can.
inline std::optional<std::string> output_sink_unavailable(PulseAudioHost& host) {
  if (auto why = pulse_unavailable(host)) return why;
  auto sources = host.capture_endpoints();
  bool has_monitor = sources && std::any_of(sources->begin(), sources->end(),
                                            [](const HostEndpoint& e) { return e.id == kOutputMonitor; });
  if (!has_monitor) return std::string("the PulseAudio daemon has no sink named ") + kOutputSink +
                           " (scripts/ci-services makes one in CI)";
  return std::nullopt;
}

// Standard output of a shell command (trailing line breaks removed).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) out += buf.data();
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A microphone of the test's own: a source remapped from a monitor (the sine
// sink's, unless told otherwise), so that it hears what that sink plays.
// Unloading its module unplugs it, as a USB microphone goes away.
class OwnMicrophone {
 public:
  explicit OwnMicrophone(std::string name, std::string master = kSineSource)
      : name_(std::move(name)), master_(std::move(master)) {
    plug();
  }
  ~OwnMicrophone() { unplug(); }
  OwnMicrophone(const OwnMicrophone&) = delete;
  OwnMicrophone& operator=(const OwnMicrophone&) = delete;

  bool plugged() const { return module_.has_value(); }
  void plug() {
    std::string index = command_output("pactl load-module module-remap-source master=" + master_ +
                                       " source_name=" + name_ + " source_properties=device.description=" + name_);
    if (!index.empty() && index.find_first_not_of("0123456789") == std::string::npos) module_ = index;
  }
  void unplug() {
    if (!module_) return;
    (void)command_output("pactl unload-module " + *module_);
    module_.reset();
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string master_;
  std::optional<std::string> module_;
};

// Changes the server's default source for one test and puts the one before
// back. The tests that record the default microphone run on the test display
// and hold its lock (x11_test_support.h's DisplayLock) for their whole run; a
// test that changes the default holds it too.
class DefaultSourceSwitch {
 public:
  DefaultSourceSwitch() : previous_(command_output("pactl get-default-source")) {}
  ~DefaultSourceSwitch() {
    if (!previous_.empty()) (void)set(previous_);
  }
  DefaultSourceSwitch(const DefaultSourceSwitch&) = delete;
  DefaultSourceSwitch& operator=(const DefaultSourceSwitch&) = delete;

  // Returns once the server has made the change.
  bool set(const std::string& source) {
    return command_output("pactl set-default-source " + source + " && echo set") == "set";
  }

 private:
  std::string previous_;
};

// Holds the output sink for one test, across processes: tests that play on,
// mute or suspend "korva_out" would otherwise spoil each other's recordings
// when they run in parallel. Waits at most a minute for the holder.
class OutputSinkLock {
 public:
  OutputSinkLock() {
    fd_ = ::open("/tmp/korva-test-korva_out.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~OutputSinkLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  OutputSinkLock(const OutputSinkLock&) = delete;
  OutputSinkLock& operator=(const OutputSinkLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Records a source (48 kHz float mono, like the test sinks' monitors) from
// construction to destruction.
class SourceRecording {
 public:
  static constexpr std::uint32_t kRate = 48000;

  SourceRecording(PulseAudioHost& host, const std::string& source) {
    auto sink = std::make_unique<Collect>(shared_);
    auto stream = host.build_input_stream(source, StreamRoute::Fixed, {1, kRate, HostSampleFormat::F32}, kRate,
                                          std::move(sink), std::make_unique<Ignore>());
    if (!stream) {
      error_ = stream.error().text();
      return;
    }
    stream_ = std::move(*stream);
    if (auto r = stream_->start(); !r) error_ = r.error().text();
  }
  // Empty when recording; else why not.
  const std::string& error() const { return error_; }
  std::vector<float> samples() const {
    std::lock_guard lock(shared_->mu);
    return shared_->samples;
  }

 private:
  struct Shared {
    std::mutex mu;
    std::vector<float> samples;
  };
  struct Collect final : HostDataCallback {
    explicit Collect(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    void on_data(const HostBuffer& b) noexcept override {
      const auto* f = static_cast<const float*>(b.data);
      std::lock_guard lock(shared->mu);
      shared->samples.insert(shared->samples.end(), f, f + b.samples);
    }
    std::shared_ptr<Shared> shared;
  };
  struct Ignore final : HostErrorCallback {
    void on_error(HostError) override {}
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unique_ptr<HostInputStream> stream_;
  std::string error_;
};

// The loudest sample, and where sound begins and ends: the first and last
// sample above `threshold` (a null sink's monitor is exactly silent otherwise).
// What a recording heard: its peak and how long it was heard. The length
// counts the milliseconds that hold a sample above the threshold rather than
// the span from the first to the last, so a gap the server inserts when a
// stream starves on a loaded machine does not lengthen the sound, while the
// zero crossings of a tone (a millisecond always holds a louder sample) do not
// shorten it.
struct Heard {
  float peak = 0;
  std::size_t first = 0;
  std::size_t last = 0;        // one past
  std::size_t heard_ms = 0;    // milliseconds with a sample above the threshold
  double seconds(std::uint32_t) const { return static_cast<double>(heard_ms) / 1000.0; }
};
inline Heard heard(const std::vector<float>& samples, float threshold = 1e-4f,
                   std::uint32_t rate = SourceRecording::kRate) {
  Heard h;
  bool any = false;
  const std::size_t per_ms = std::max<std::size_t>(rate / 1000, 1);
  std::size_t last_ms = SIZE_MAX;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float m = std::fabs(samples[i]);
    h.peak = std::max(h.peak, m);
    if (m > threshold) {
      if (i / per_ms != last_ms) {
        last_ms = i / per_ms;
        ++h.heard_ms;
      }
      if (!any) h.first = i;
      any = true;
      h.last = i + 1;
    }
  }
  return h;
}

}  // namespace korva::platform::linux_host::testing

#define KORVA_REQUIRE_OUTPUT_SINK(host)                                                      \
  do {                                                                                       \
    if (auto why_ = ::korva::platform::linux_host::testing::output_sink_unavailable(host)) { \
      if (::korva::platform::linux_host::testing::in_ci()) FAIL() << *why_;                  \
      GTEST_SKIP() << *why_;                                                                 \
    }                                                                                        \
  } while (0)

#define KORVA_REQUIRE_PULSE(host)                                                      \
  do {                                                                                 \
    if (auto why_ = ::korva::platform::linux_host::testing::pulse_unavailable(host)) { \
      if (::korva::platform::linux_host::testing::in_ci()) FAIL() << *why_;            \
      GTEST_SKIP() << *why_;                                                           \
    }                                                                                  \
  } while (0)
