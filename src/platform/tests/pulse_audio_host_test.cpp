/*
 * Checks the PulseAudio capture host against a running sound server: how PulseAudio error numbers
 * map to host error kinds, failure to reach a server, the listing of sources with monitors marked,
 * and input streams that deliver only once started, stop once destroyed, tell a stream that
 * follows the default of a new default microphone, and can be destroyed from inside their own data
 * callback. Callbacks are handed to the stream by unique_ptr, so each test keeps a shared_ptr to
 * the counter or report list the callback writes and reads it from the test thread.
 */
#include "platform/linux/pulse_audio_host.h"

#include <pulse/def.h>
#include <pulse/error.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/tests/pulse_test_support.h"
#include "platform/tests/x11_test_support.h"

namespace korva::platform::linux_host {
namespace {

using namespace std::chrono_literals;

TEST(PulseErrors, NumbersMapToHostKinds) {
  struct Case {
    int error;
    HostErrorKind kind;
  };
  const Case cases[] = {
      {PA_ERR_ACCESS, HostErrorKind::PermissionDenied},
      {PA_ERR_NOENTITY, HostErrorKind::DeviceNotAvailable},
      {PA_ERR_KILLED, HostErrorKind::DeviceNotAvailable},
      {PA_ERR_CONNECTIONREFUSED, HostErrorKind::HostUnavailable},
      {PA_ERR_CONNECTIONTERMINATED, HostErrorKind::HostUnavailable},
      {PA_ERR_BUSY, HostErrorKind::DeviceBusy},
      {PA_ERR_INVALID, HostErrorKind::InvalidInput},
      {PA_ERR_NOTSUPPORTED, HostErrorKind::UnsupportedOperation},
      {PA_ERR_TOOLARGE, HostErrorKind::UnsupportedConfig},
      {PA_ERR_BADSTATE, HostErrorKind::StreamInvalidated},
      {PA_ERR_TIMEOUT, HostErrorKind::BackendError},
      {PA_ERR_UNKNOWN, HostErrorKind::Other},
  };
  // The number is streamed into the message so a failing row names its error.
  for (const auto& c : cases) EXPECT_EQ(pulse_error_kind(c.error), c.kind) << c.error;
  // The text is the context, a colon, PulseAudio's own description and the number in brackets.
  EXPECT_EQ(pulse_error("Failed to read the source", PA_ERR_NOENTITY).text(),
            "Failed to read the source: No such entity (pa error 5)");
}

TEST(PulseAudioHost, AServerThatIsNotThereIsUnavailable) {
  // The address names a socket under a path that does not exist, so the connection itself fails.
  PulseAudioHost host("unix:/nonexistent/korva-no-pulse");
  auto r = host.capture_endpoints();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HostErrorKind::HostUnavailable) << r.error().text();
  EXPECT_TRUE(r.error().text().starts_with("Failed to connect to the sound server: "));
}

TEST(PulseAudioHost, SourcesAreEndpointsAndMonitorsAreMarked) {
  PulseAudioHost host;
  KORVA_REQUIRE_PULSE(host);
  linux_impl::x11::testing::DisplayLock default_source_unchanged;
  auto sources = host.capture_endpoints();
  ASSERT_TRUE(sources);
  bool sine = false;
  for (const auto& e : *sources) {
    EXPECT_FALSE(e.name.empty());
    // Monitors capture a sink's output; PulseAudio names them "<sink>.monitor".
    EXPECT_EQ(e.is_monitor, e.id.ends_with(".monitor")) << e.id;
    // The sine source must be listed and marked a monitor, which by the check above means its id
    // ends in ".monitor".
    if (e.id == testing::kSineSource) sine = e.is_monitor;
  }
  EXPECT_TRUE(sine);
  auto def = host.default_capture_endpoint();
  ASSERT_TRUE(def);
  // The call succeeds and also names a source, and that source must be one of those just listed.
  ASSERT_TRUE(*def);
  EXPECT_TRUE(std::any_of(sources->begin(), sources->end(), [&](const HostEndpoint& e) { return e.id == **def; }));

  auto config = host.input_config(testing::kSineSource);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->channels, 1);
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->format, HostSampleFormat::F32);
  EXPECT_TRUE(host.input_config(""));  // the default source
  auto missing = host.input_config("korva-no-such-source");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, HostErrorKind::DeviceNotAvailable);
}

// The count is shared rather than owned because the stream takes the callback; it is atomic since
// the test thread reads it while deliveries add each buffer's samples.
struct Counting final : HostDataCallback {
  explicit Counting(std::shared_ptr<std::atomic<std::size_t>> n) : n_(std::move(n)) {}
  void on_data(const HostBuffer& b) noexcept override { *n_ += b.samples; }
  std::shared_ptr<std::atomic<std::size_t>> n_;
};
struct NoErrors final : HostErrorCallback {
  // Any error the stream reports fails the test.
  void on_error(HostError e) override { ADD_FAILURE() << e.text(); }
};

TEST(PulseAudioHost, AStreamDeliversOnlyOnceStarted) {
  PulseAudioHost host;
  KORVA_REQUIRE_PULSE(host);
  auto n = std::make_shared<std::atomic<std::size_t>>(0);
  auto stream = host.build_input_stream(testing::kSineSource, StreamRoute::Fixed, {1, 48000, HostSampleFormat::F32},
                                        24000, std::make_unique<Counting>(n), std::make_unique<NoErrors>());
  ASSERT_TRUE(stream) << stream.error().text();
  // Built but not started, the stream must deliver nothing in 100 ms.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(n->load(), 0u);
  ASSERT_TRUE((*stream)->start());
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (n->load() < 4800 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(n->load(), 4800u);
  // Destroying the stream must end delivery before it returns: the count read just after is the
  // same 50 ms later.
  stream->reset();
  const std::size_t after = n->load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(n->load(), after);

  // An unknown source fails while the stream is built, not when it starts.
  auto missing = host.build_input_stream("korva-no-such-source", StreamRoute::Fixed,
                                         {1, 48000, HostSampleFormat::F32}, 24000, std::make_unique<Counting>(n),
                                         std::make_unique<NoErrors>());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, HostErrorKind::DeviceNotAvailable) << missing.error().text();
}

// The errors a stream reports, as they come.
struct Reports {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<HostError> errors;

  // Waits up to 10 s for at least n reports and returns false if they do not come.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return errors.size() >= n; });
  }
  // Returns a copy taken under the lock, so the caller can read it while reports still arrive.
  std::vector<HostError> seen() {
    std::lock_guard lock(mu);
    return errors;
  }
};
struct Reporting final : HostErrorCallback {
  explicit Reporting(std::shared_ptr<Reports> r) : r_(std::move(r)) {}
  // Appends under the mutex wait_for uses, then wakes it to recheck the count.
  void on_error(HostError e) override {
    std::lock_guard lock(r_->mu);
    r_->errors.push_back(std::move(e));
    r_->cv.notify_all();
  }
  std::shared_ptr<Reports> r_;
};

TEST(PulseAudioHost, AStreamOfTheDefaultHearsOfANewDefaultMicrophoneButNotOfAMonitor) {
  PulseAudioHost host;
  KORVA_REQUIRE_PULSE(host);
  linux_impl::x11::testing::DisplayLock default_source_ours;
  const std::string pid = std::to_string(::getpid());
  // The process id in each name keeps these sources apart from those of another run.
  testing::OwnMicrophone a("korva_test_default_a_" + pid);
  testing::OwnMicrophone b("korva_test_default_b_" + pid);
  ASSERT_TRUE(a.plugged() && b.plugged()) << "pactl could not load the remap sources";
  testing::DefaultSourceSwitch default_source;
  ASSERT_TRUE(default_source.set(a.name()));

  auto of_default = std::make_shared<Reports>();
  auto fixed = std::make_shared<Reports>();
  auto delivered = std::make_shared<std::atomic<std::size_t>>(0);
  // Both streams start on A; only the first follows the default, and the fixed one must hear
  // nothing of the changes.
  auto follows = host.build_input_stream(a.name(), StreamRoute::FollowsDefault, {1, 48000, HostSampleFormat::F32},
                                         24000, std::make_unique<Counting>(delivered),
                                         std::make_unique<Reporting>(of_default));
  ASSERT_TRUE(follows) << follows.error().text();
  auto stays = host.build_input_stream(a.name(), StreamRoute::Fixed, {1, 48000, HostSampleFormat::F32}, 24000,
                                       std::make_unique<Counting>(std::make_shared<std::atomic<std::size_t>>(0)),
                                       std::make_unique<Reporting>(fixed));
  ASSERT_TRUE(stays) << stays.error().text();
  ASSERT_TRUE((*follows)->start());
  ASSERT_TRUE((*stays)->start());

  // A monitor made the default. Changes that follow at once are read
  // together, so B waits until the stream's connection has had time to read
  // this one alone: were the monitor followed, its report would come now.
  ASSERT_TRUE(default_source.set(testing::kSineSource));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(of_default->seen().empty()) << "the stream of the default was told of a monitor";
  ASSERT_TRUE(default_source.set(b.name()));
  // B is a microphone, so the following stream must be told within wait_for's 10 s.
  ASSERT_TRUE(of_default->wait_for(1)) << "the stream of the default was not told that B is the default";

  // The stream stays on A and goes on delivering; rebuilding it is its
  // owner's call.
  const std::size_t before = delivered->load();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (delivered->load() < before + 4800 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(delivered->load(), before + 4800);

  // Told once, without a message; the fixed stream on A is told nothing.
  const auto told = of_default->seen();
  // wait_for already saw one report, so the message, evaluated only when the check fails, can read
  // a second one.
  ASSERT_EQ(told.size(), 1u) << told[1].text();
  EXPECT_EQ(told[0].kind, HostErrorKind::StreamInvalidated);
  EXPECT_FALSE(told[0].message);
  EXPECT_TRUE(fixed->seen().empty());
}

// A data callback that releases its own stream, as the engine may when a
// recorder is closed from inside its sink.
struct Releasing final : HostDataCallback {
  // Holds the stream this callback belongs to; resetting it destroys the stream from within its
  // own on_data.
  std::shared_ptr<std::unique_ptr<HostInputStream>> slot;
  std::shared_ptr<std::atomic<int>> calls;
  void on_data(const HostBuffer&) noexcept override {
    // Only the first delivery releases the stream; any later call would raise the count above 1.
    if (++*calls == 1) slot->reset();
  }
};

TEST(PulseAudioHost, AStreamReleasedFromInsideItsCallbackDoesNotWaitForItself) {
  PulseAudioHost host;
  KORVA_REQUIRE_PULSE(host);
  auto slot = std::make_shared<std::unique_ptr<HostInputStream>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto cb = std::make_unique<Releasing>();
  cb->slot = slot;
  cb->calls = calls;
  auto stream = host.build_input_stream(testing::kSineSource, StreamRoute::Fixed, {1, 48000, HostSampleFormat::F32},
                                        24000, std::move(cb), std::make_unique<NoErrors>());
  ASSERT_TRUE(stream) << stream.error().text();
  // start goes through the raw pointer because the stream now lives in slot, which the callback
  // empties.
  HostInputStream* raw = stream->get();
  *slot = std::move(*stream);
  ASSERT_TRUE(raw->start());
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (calls->load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(calls->load(), 1);
  // The stream ends on another thread and drops the callback with it.
  while (slot.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(slot.use_count(), 1);
  EXPECT_EQ(calls->load(), 1);
}

}  // namespace
}  // namespace korva::platform::linux_host
