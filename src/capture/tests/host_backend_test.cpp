/*
 * Tests the capture backend that sits on a host audio interface, here a simulated host whose
 * devices, default device and injected failures each test sets up before calling the backend. The
 * fixture shares one simulated host with a HostCaptureBackend, so devices registered through add()
 * are visible to later listing and open calls. The tests follow the backend's path from listing
 * endpoints, to opening one by id or by default, to building a stream with an audio callback and
 * an error callback. They check how host errors become recorder errors or backend failures, and
 * they read back from the simulated host the buffer size, start count and running streams it saw.
 */
#include "capture/host_backend.h"
#include "capture/permission.h"

#include <gtest/gtest.h>

#include "capture/transport.h"
#include "platform/sim/sim_audio_host.h"

namespace korva::capture {
namespace {

using platform::HostError;
using platform::HostErrorKind;
using platform::HostInputConfig;
using platform::HostSampleFormat;
using platform::sim::SimAudioHost;
using platform::sim::SimDevice;

struct HostBackendFixture : ::testing::Test {
  // Builds a SimDevice from the arguments and registers it with whatever host the member currently
  // points at; unless told otherwise the device is neither the default nor a monitor.
  void add(std::string id, std::string name, HostInputConfig config, bool is_default = false,
           bool monitor = false) {
    SimDevice d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.config = config;
    d.is_default = is_default;
    d.is_monitor = monitor;
    host->add_device(d);
  }
  // Declared before backend because members are initialised in declaration order and backend is
  // constructed from host; in the other order backend would receive an empty pointer.
  std::shared_ptr<SimAudioHost> host = std::make_shared<SimAudioHost>();
  HostCaptureBackend backend{host};
};

// The test expects occurrence to count earlier endpoints with exactly the same name: a is 0, b is
// 1, c ("usb mic") starts a new count at 0, and d is 2. Listed ids gain the "sim:" prefix, and
// channels come from each device's configuration.
TEST_F(HostBackendFixture, ListsEndpointsWithOccurrenceDefaultAndChannels) {
  add("a", "USB Mic", {1, 48000, HostSampleFormat::I16});
  add("b", "USB Mic", {2, 44100, HostSampleFormat::F32}, true);
  add("c", "usb mic", {2, 44100, HostSampleFormat::F32});
  add("d", "USB Mic", {4, 16000, HostSampleFormat::I32}, false, true);
  // Only c's configuration read fails, and the listing is still expected to succeed with all four
  // entries; c simply has no channel count.
  host->fail_config("c", HostError{HostErrorKind::DeviceBusy, std::nullopt});
  auto listed = backend.list_input_devices();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  const auto& l = *listed;
  EXPECT_EQ(l[0].id, "sim:a");
  EXPECT_EQ(l[0].backend, "Simulated");
  EXPECT_TRUE(l[0].id_is_stable);
  EXPECT_EQ((std::vector<std::uint32_t>{l[0].occurrence, l[1].occurrence, l[2].occurrence, l[3].occurrence}),
            (std::vector<std::uint32_t>{0, 1, 0, 2}));  // letter case makes another name
  EXPECT_EQ((std::vector<bool>{l[0].is_default, l[1].is_default, l[2].is_default, l[3].is_default}),
            (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(l[1].channels, std::optional<std::uint16_t>(2));
  EXPECT_EQ(l[2].channels, std::nullopt);  // its configuration could not be read
  EXPECT_TRUE(l[3].is_monitor);
  // The open path reads no configurations.
  auto pairs = enumerate_capture_endpoints(*host, false);
  ASSERT_TRUE(pairs);
  for (const auto& p : *pairs) EXPECT_EQ(p.info.channels, std::nullopt);
}

// An empty host lists as an empty success, and a single device that was not added as the default
// is not promoted to default.
TEST_F(HostBackendFixture, ListingWithoutDefaultOrWithoutEndpoints) {
  auto empty = backend.list_input_devices();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  add("a", "Mic", {1, 48000, HostSampleFormat::I16});
  auto listed = backend.list_input_devices();
  ASSERT_TRUE(listed);
  EXPECT_FALSE((*listed)[0].is_default);
}

TEST_F(HostBackendFixture, AFailedListingBecomesARecorderErrorWithoutDevice) {
  struct Case {
    HostErrorKind kind;
    RecorderErrorKind want;
  };
  // Each host error kind is paired with the recorder error kind it should become: HostUnavailable
  // becomes Backend, PermissionDenied stays PermissionDenied.
  const Case cases[] = {{HostErrorKind::HostUnavailable, RecorderErrorKind::Backend},
                        {HostErrorKind::PermissionDenied, RecorderErrorKind::PermissionDenied}};
  for (const auto& c : cases) {
    host->fail_listing(HostError{c.kind, "server says no"});
    // The free list_input_devices turns a failed listing into a RecorderError with no device and
    // no elapsed time, whose detail carries the fixed prefix followed by the host's own message.
    auto r = list_input_devices(backend);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.want);
    EXPECT_FALSE(r.error().device());
    EXPECT_FALSE(r.error().elapsed());
    EXPECT_NE(r.error().detail()->find("Failed to enumerate audio endpoints: server says no"),
              std::string::npos);
    // For a denied permission the privacy hint must come first in the detail, ahead of the
    // enumeration text.
    if (c.want == RecorderErrorKind::PermissionDenied) {
      EXPECT_TRUE(r.error().detail()->starts_with(kPrivacyHint));
    }
  }
}

// Two devices share the raw id "a", so opening "sim:a" must resolve to the first one added (1
// channel), not "Twin". Opening with no id picks the device flagged as default and reports its
// configuration as a CaptureFormat.
TEST_F(HostBackendFixture, OpensByIdOrByDefault) {
  add("a", "Mic", {1, 48000, HostSampleFormat::I16});
  add("a", "Twin", {2, 8000, HostSampleFormat::I16});
  add("b", "Default Mic", {2, 44100, HostSampleFormat::F32}, true);

  auto by_id = backend.open(std::string("sim:a"));
  ASSERT_TRUE(by_id);
  EXPECT_EQ((*by_id)->info().name, "Mic");  // the first in listing order
  EXPECT_EQ((*by_id)->info().channels, std::optional<std::uint16_t>(1));

  auto by_default = backend.open(std::nullopt);
  ASSERT_TRUE(by_default);
  EXPECT_EQ((*by_default)->info().id, "sim:b");
  EXPECT_TRUE((*by_default)->info().is_default);
  EXPECT_EQ((*by_default)->capture_format(), (CaptureFormat{44100, 2, SampleKind::F32}));
  EXPECT_EQ((*by_default)->info().channels, std::optional<std::uint16_t>(2));
}

TEST_F(HostBackendFixture, OpenFailures) {
  add("a", "Mic", {1, 48000, HostSampleFormat::DsdU16});
  add("b", "Other", {1, 48000, HostSampleFormat::I16});
  host->fail_config("b", HostError{HostErrorKind::UnsupportedConfig,
                                   "Device audio format could not be mapped to a supported format"});
  struct Case {
    std::optional<std::string> id;
    BackendFailure want;
  };
  // Ids are matched exactly: "sim:A" differs by case, and a bare "a" lacks the prefix, so both are
  // NotFound. With no id and no default device the search fails too. DsdU16 has no supported
  // mapping, and b's failed configuration read gets the "Failed to fetch preferred config: "
  // prefix.
  const Case cases[] = {
      {"sim:A", {"No input device with ID sim:A", BackendFailureKind::NotFound}},
      {"a", {"No input device with ID a", BackendFailureKind::NotFound}},
      {std::nullopt, {"No input device found", BackendFailureKind::NotFound}},
      {"sim:a", {"Unsupported sample format: DsdU16", BackendFailureKind::UnsupportedFormat}},
      {"sim:b",
       {"Failed to fetch preferred config: Device audio format could not be mapped to a supported "
        "format",
        BackendFailureKind::UnsupportedFormat}},
  };
  for (const auto& c : cases) {
    auto r = backend.open(c.id);
    ASSERT_FALSE(r) << c.want.detail;
    EXPECT_EQ(r.error(), c.want);
  }
}

// The listing fails, yet opening by default still reaches the host's default device. The test
// expects the device info built for it to match what a listing would give: stable id, occurrence
// 0, backend "Simulated" and channels from its configuration.
TEST_F(HostBackendFixture, ADefaultOutsideTheListIsFollowed) {
  add("a", "Mic", {1, 48000, HostSampleFormat::I16});
  host->set_default("a");
  host->fail_listing(HostError{HostErrorKind::BackendError, "list unreadable"});
  auto r = backend.open(std::nullopt);
  ASSERT_TRUE(r);
  const InputDevice& d = (*r)->info();
  EXPECT_EQ(d.id, "sim:a");
  EXPECT_TRUE(d.is_default);
  EXPECT_TRUE(d.id_is_stable);
  EXPECT_EQ(d.occurrence, 0u);
  EXPECT_EQ(d.backend, "Simulated");
  EXPECT_EQ(d.channels, std::optional<std::uint16_t>(1));
}

// Stores every slice in a vector it shares with the test, so the test can still read it after the
// callback has been moved into the stream. The pointer's use count also shows whether anyone else
// still holds the callback.
class CountingCallback final : public AudioCallback {
 public:
  explicit CountingCallback(std::shared_ptr<std::vector<SampleSlice>> seen) : seen_(std::move(seen)) {}
  void on_audio(const SampleSlice& s) noexcept override { seen_->push_back(s); }
  std::shared_ptr<std::vector<SampleSlice>> seen_;
};

// Collects stream failures into a vector the test keeps a second owner of, for the same reasons as
// CountingCallback.
class CollectingErrors final : public StreamErrorCallback {
 public:
  explicit CollectingErrors(std::shared_ptr<std::vector<BackendFailure>> f) : f_(std::move(f)) {}
  void on_error(BackendFailure failure) override { f_->push_back(std::move(failure)); }
  std::shared_ptr<std::vector<BackendFailure>> f_;
};

// The stream's buffer is expected to hold half a second of frames, rounded down: 48000 gives
// 24000, and 11025 gives 5512 (5512.5 truncated).
TEST_F(HostBackendFixture, BuildsAHalfSecondStreamAndStartsIt) {
  const std::pair<std::uint32_t, std::uint32_t> rates[] = {{48000, 24000}, {44100, 22050}, {11025, 5512}};
  for (auto [rate, frames] : rates) {
    // A fresh host per rate keeps starts() and running_streams() counting only this stream.
    // Because add() uses the member host, it now registers on the new host, while the fixture's
    // backend still points at the old one; that is why a local backend b is built.
    host = std::make_shared<SimAudioHost>();
    HostCaptureBackend b(host);
    add("a", "Mic", {2, rate, HostSampleFormat::I24}, true);
    auto opened = b.open(std::nullopt);
    ASSERT_TRUE(opened);
    auto seen = std::make_shared<std::vector<SampleSlice>>();
    auto errors = std::make_shared<std::vector<BackendFailure>>();
    auto stream = OpenedDevice::build_stream(std::move(*opened), std::make_unique<CountingCallback>(seen),
                                             std::make_unique<CollectingErrors>(errors));
    ASSERT_TRUE(stream);
    EXPECT_EQ(host->last_buffer_frames(), std::optional<std::uint32_t>(frames));
    EXPECT_EQ(host->starts(), 1u);
    // One pump is expected to reach the callback as a single slice in the device's own I24 form
    // carrying 20 samples.
    host->pump("a", 10, 10);
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ((*seen)[0].kind, SampleKind::I24);
    EXPECT_EQ((*seen)[0].len, 20u);
    // A StreamInvalidated host error must arrive synchronously at the error callback as an
    // Invalidated failure.
    host->inject_error("a", HostError{HostErrorKind::StreamInvalidated, std::nullopt});
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ((*errors)[0].kind, BackendFailureKind::Invalidated);
    // Destroying the stream handle is expected to stop the host stream, leaving no running stream
    // on "a".
    stream->reset();
    EXPECT_EQ(host->running_streams("a"), 0u);
  }
}

// When the host refuses to build the stream, the failure is Busy with the "Failed to build input
// stream: " prefix. A use count of 1 on each shared vector proves that both callbacks were
// destroyed rather than kept by the backend or the host.
TEST_F(HostBackendFixture, AFailedBuildReleasesBothCallbacks) {
  add("a", "Mic", {1, 48000, HostSampleFormat::F32}, true);
  host->fail_build("a", HostError{HostErrorKind::DeviceBusy, "exclusive"});
  auto opened = backend.open(std::nullopt);
  ASSERT_TRUE(opened);
  auto seen = std::make_shared<std::vector<SampleSlice>>();
  auto errors = std::make_shared<std::vector<BackendFailure>>();
  auto stream = OpenedDevice::build_stream(std::move(*opened), std::make_unique<CountingCallback>(seen),
                                           std::make_unique<CollectingErrors>(errors));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, BackendFailureKind::Busy);
  EXPECT_TRUE(stream.error().detail.starts_with("Failed to build input stream: exclusive"));
  EXPECT_EQ(seen.use_count(), 1);
  EXPECT_EQ(errors.use_count(), 1);
}

// Two streams run on device a, one opened by default and one opened by explicit id. Moving the
// default to the monitor m is ignored; moving it to b invalidates only the stream opened by
// default.
TEST_F(HostBackendFixture, OnlyAStreamOpenedForTheDefaultHearsThatTheDefaultMovedOn) {
  add("a", "Mic A", {1, 48000, HostSampleFormat::F32}, true);
  add("b", "Mic B", {1, 48000, HostSampleFormat::F32});
  add("m", "Monitor", {1, 48000, HostSampleFormat::F32}, false, true);
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void, and this lambda returns the stream.
  auto build = [&](std::optional<std::string> id, std::shared_ptr<std::vector<BackendFailure>> errors) {
    auto opened = backend.open(id);
    EXPECT_TRUE(opened);
    auto seen = std::make_shared<std::vector<SampleSlice>>();
    auto stream = OpenedDevice::build_stream(std::move(*opened), std::make_unique<CountingCallback>(seen),
                                             std::make_unique<CollectingErrors>(std::move(errors)));
    EXPECT_TRUE(stream);
    return std::move(*stream);
  };
  auto of_default = std::make_shared<std::vector<BackendFailure>>();
  auto chosen = std::make_shared<std::vector<BackendFailure>>();
  auto default_stream = build(std::nullopt, of_default);
  auto chosen_stream = build("sim:a", chosen);
  // Both streams are expected to run on the same device at once.
  ASSERT_EQ(host->running_streams("a"), 2u);

  host->set_default("m");  // never followed onto
  EXPECT_TRUE(of_default->empty());
  host->set_default("b");
  ASSERT_EQ(of_default->size(), 1u);
  EXPECT_EQ((*of_default)[0].kind, BackendFailureKind::Invalidated);
  EXPECT_TRUE(chosen->empty());
}

}  // namespace
}  // namespace korva::capture
