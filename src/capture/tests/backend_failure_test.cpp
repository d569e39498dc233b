/*
 * Tests how backend failures are classified and turned into recorder errors. It checks the
 * host-kind to failure-kind table, the text rules that reclassify and explain a failure, the
 * parsing of an os error code from text, failures built from host errors with or without context,
 * how three consent scopes combine into one state, and the privacy hint. The last tests map
 * failures to recorder errors at setup and for a running stream, using a fake clock advanced three
 * seconds and a scripted backend that counts consent reads.
 */
#include "capture/backend_failure.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/channel.h"
#include "base/clock.h"
#include "capture/backend_errors.h"
#include "capture/engine_shared.h"
#include "capture/permission.h"
#include "platform/sim/sim_microphone_consent.h"

namespace korva::capture {
namespace {

using platform::ConsentScope;
using platform::HostError;
using platform::HostErrorKind;
using K = BackendFailureKind;

TEST(BackendFailure, InitialKindFromHostKind) {
  // Several host kinds collapse into Other; each remaining host kind has a failure kind of its
  // own.
  const std::pair<HostErrorKind, K> table[] = {
      {HostErrorKind::DeviceBusy, K::Busy},
      {HostErrorKind::DeviceChanged, K::Rerouted},
      {HostErrorKind::DeviceNotAvailable, K::NotFound},
      {HostErrorKind::HostUnavailable, K::Other},
      {HostErrorKind::InvalidInput, K::Other},
      {HostErrorKind::PermissionDenied, K::Denied},
      {HostErrorKind::RealtimeDenied, K::RealtimeRefused},
      {HostErrorKind::ResourceExhausted, K::Other},
      {HostErrorKind::StreamInvalidated, K::Invalidated},
      {HostErrorKind::UnsupportedConfig, K::UnsupportedFormat},
      {HostErrorKind::UnsupportedOperation, K::Other},
      {HostErrorKind::Xrun, K::Xrun},
      {HostErrorKind::BackendError, K::Other},
      {HostErrorKind::Other, K::Other},
  };
  for (auto [host, kind] : table) {
    // The host kind is printed as an int so a failing row can be told apart.
    EXPECT_EQ(initial_failure_kind(host), kind) << static_cast<int>(host);
  }
}

TEST(BackendFailure, ClassificationTable) {
  // An input kind and detail, and the kind and detail classify_backend_failure should return.
  struct Case {
    K kind;
    const char* detail;
    K want_kind;
    const char* want_detail;
  };
  // Rules shown below: a permission text in any letter case or the access-denied code gives Denied
  // whatever the input kind; known codes append an explanation and turn only Other into
  // Invalidated, while Busy, NotFound and Denied keep their kind; a fallback OS message is
  // replaced by its explanation while a leading context survives; positive and unknown codes
  // change nothing.
  const Case cases[] = {
      // Permission texts in any letter case, or the access-denied code.
      {K::Other, "Failed to build input stream: ACCESS IS DENIED.", K::Denied,
       "Failed to build input stream: ACCESS IS DENIED."},
      {K::Busy, "oops 0x80070005", K::Denied, "oops 0x80070005"},
      {K::NotFound, "Zugriff verweigert (os error -2147024891)", K::Denied,
       "Zugriff verweigert (os error -2147024891)"},
      // The permission rule wins over the not-found rule.
      {K::Other, "no input device found; permission denied", K::Denied,
       "no input device found; permission denied"},
      {K::Other, "No input device found", K::NotFound, "No input device found"},
      {K::Other, "Failed to fetch preferred config: CoreAudio went away", K::NotFound,
       "Failed to fetch preferred config: CoreAudio went away"},
      {K::Other, "Failed to fetch preferred config: nope", K::Other,
       "Failed to fetch preferred config: nope"},
      // Denied stays Denied and is still explained.
      {K::Denied, "Element not found. (os error -2147023728)", K::Denied,
       "Element not found. (os error -2147023728): the audio endpoint is gone (the Windows Audio "
       "service restarted?) (ERROR_NOT_FOUND, 0x80070490)"},
      // Other with the endpoint-gone or service codes becomes Invalidated.
      {K::Other, "Element not found. (os error -2147023728)", K::Invalidated,
       "Element not found. (os error -2147023728): the audio endpoint is gone (the Windows Audio "
       "service restarted?) (ERROR_NOT_FOUND, 0x80070490)"},
      {K::Other, "x (os error -2004287472)", K::Invalidated,
       "x (os error -2004287472): the Windows Audio service is not running "
       "(AUDCLNT_E_SERVICE_NOT_RUNNING, 0x88890010)"},
      {K::Busy, "Element not found. (os error -2147023728)", K::Busy,
       "Element not found. (os error -2147023728): the audio endpoint is gone (the Windows Audio "
       "service restarted?) (ERROR_NOT_FOUND, 0x80070490)"},
      {K::NotFound, "gone (os error -2004287484)", K::NotFound,
       "gone (os error -2004287484): the device was removed or disabled "
       "(AUDCLNT_E_DEVICE_INVALIDATED, 0x88890004)"},
      {K::Invalidated, "r (os error -2004287450)", K::Invalidated,
       "r (os error -2004287450): the stream's resources were invalidated "
       "(AUDCLNT_E_RESOURCES_INVALIDATED, 0x88890026)"},
      // The fallback message is replaced by the explanation; context stays.
      {K::Other, "OS Error -2004287478 (FormatMessageW() returned error 317) (os error -2004287478)",
       K::Other, "another application has exclusive use of the device (AUDCLNT_E_DEVICE_IN_USE, 0x8889000A)"},
      {K::Other,
       "Failed to build input stream: OS Error -2004287478 (FormatMessageW() returned error 317) "
       "(os error -2004287478)",
       K::Other,
       "Failed to build input stream: another application has exclusive use of the device "
       "(AUDCLNT_E_DEVICE_IN_USE, 0x8889000A)"},
      // Codes that are positive or unknown explain nothing.
      {K::Other, "no (os error 1168)", K::Other, "no (os error 1168)"},
      {K::Busy, "x (os error -2147467259)", K::Busy, "x (os error -2147467259)"},
  };
  for (const auto& c : cases) {
    // The detail is compared whole, so an added explanation must match word for word.
    BackendFailure f = classify_backend_failure(c.kind, c.detail);
    EXPECT_EQ(f.kind, c.want_kind) << c.detail;
    EXPECT_EQ(f.detail, c.want_detail) << c.detail;
  }
}

TEST(BackendFailure, OsErrorCode) {
  // Only a negative code inside int32 that closes the text counts: a plus sign, zero, positive
  // codes, trailing text or a space, an empty or non-digit number and overflow all give nullopt,
  // INT32_MIN is accepted, and with two codes the final one wins.
  const std::pair<const char*, std::optional<std::int32_t>> table[] = {
      {"x (os error -2004287484)", -2004287484},
      {"x (os error +-5)", std::nullopt},
      {"x (os error +5)", std::nullopt},
      {"x (os error -2147483648)", INT32_MIN},
      {"x (os error 0)", std::nullopt},
      {"x (os error 1168)", std::nullopt},
      {"x (os error -5) ", std::nullopt},
      {"x (os error )", std::nullopt},
      {"x (os error -)", std::nullopt},
      {"x (os error -99999999999)", std::nullopt},
      {"x (os error -1a)", std::nullopt},
      {"a (os error -1) b (os error -2)", -2},
      {"(os error -7) then words", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (auto [text, code] : table) EXPECT_EQ(os_error_code(text), code) << text;
}

TEST(BackendFailure, FromHostAndWithContext) {
  // RealtimeDenied and Xrun get a fixed sentence; a message given with RealtimeDenied is ignored.
  BackendFailure rt = backend_failure_from_host(HostError{HostErrorKind::RealtimeDenied, "ignored"});
  EXPECT_EQ(rt, (BackendFailure{"Real-time scheduling was refused for the audio thread", K::RealtimeRefused}));
  BackendFailure xrun = backend_failure_from_host(HostError{HostErrorKind::Xrun, std::nullopt});
  EXPECT_EQ(xrun, (BackendFailure{"A buffer overrun or underrun occurred", K::Xrun}));
  // Without a message the kind's sentence stands for it.
  BackendFailure busy = backend_failure_from_host(HostError{HostErrorKind::DeviceBusy, std::nullopt});
  // The host kind sets the failure kind when nothing in the text overrides it.
  EXPECT_EQ(busy.kind, K::Busy);
  EXPECT_EQ(busy.detail,
            "The requested device is temporarily busy. Another application or stream may be using it.");
  // The permission sentence itself reads as a denial.
  BackendFailure perm = backend_failure_from_host(HostError{HostErrorKind::Other, "Access is denied. (os error -2147024891)"});
  // The message alone turns an Other host error into Denied through the text rules.
  EXPECT_EQ(perm.kind, K::Denied);

  // The context leads the detail, joined to the host message by a colon and space.
  BackendFailure ctx = backend_failure_with_context(
      kFetchConfigContext,
      HostError{HostErrorKind::UnsupportedConfig,
                "Device audio format could not be mapped to a supported format"});
  EXPECT_EQ(ctx.kind, K::UnsupportedFormat);
  EXPECT_EQ(ctx.detail,
            "Failed to fetch preferred config: Device audio format could not be mapped to a "
            "supported format");
}

// ------------------------------------------------------------ consent

TEST(MicrophoneConsent, Combinations) {
  using V = std::optional<std::string>;
  // Raw values of the machine, user and desktop-apps scopes; nullopt means the value is unset.
  struct Case {
    V machine, user, desktop;
    ConsentState want;
  };
  // Deny in any scope gives Denied; only exactly Allow in all three gives Allowed; an unset scope,
  // lower-case deny or a trailing space leaves Undetermined.
  const Case cases[] = {
      {"Deny", "Allow", "Allow", ConsentState::Denied},
      {"Allow", "Allow", "Allow", ConsentState::Allowed},
      {"Allow", "Allow", std::nullopt, ConsentState::Undetermined},
      {"Allow", "deny", "Allow", ConsentState::Undetermined},
      {"Allow", "Allow ", "Allow", ConsentState::Undetermined},
      {std::nullopt, std::nullopt, "Deny", ConsentState::Denied},
      {"allow", "Deny", "x", ConsentState::Denied},
  };
  for (const auto& c : cases) {
    // A fresh store per case, so reads() counts only that case's reads.
    platform::sim::SimMicrophoneConsentStore store;
    store.set(ConsentScope::Machine, c.machine);
    store.set(ConsentScope::User, c.user);
    store.set(ConsentScope::UserDesktopApps, c.desktop);
    EXPECT_EQ(microphone_consent(store), c.want);
    EXPECT_EQ(store.reads(), 3);  // all three are always read
  }
}

TEST(MicrophoneConsent, PrivacyHint) {
  // It leads to what refuses a microphone here, not to another system's settings.
  EXPECT_NE(kPrivacyHint.find("sound server"), std::string_view::npos);
  EXPECT_EQ(kPrivacyHint.find("Settings >"), std::string_view::npos);
  // With no detail the hint becomes the whole detail; with one, the hint is prefixed as hint,
  // colon, detail.
  RecorderError bare = with_privacy_hint(RecorderError(RecorderErrorKind::PermissionDenied));
  EXPECT_EQ(bare.detail(), std::optional<std::string>(std::string(kPrivacyHint)));
  RecorderError x(RecorderErrorKind::PermissionDenied);
  x.set_detail("x");
  EXPECT_EQ(*with_privacy_hint(x).detail(), std::string(kPrivacyHint) + ": x");
}

// ------------------------------------------------------------ into recorder errors

class ScriptedBackend final : public CaptureBackend {
 public:
  std::expected<std::vector<InputDevice>, BackendFailure> list_input_devices() override { return {}; }
  // Opening always fails; only the consent members matter to these tests.
  std::expected<std::unique_ptr<OpenedDevice>, BackendFailure> open(const std::optional<std::string>&) override {
    return std::unexpected(BackendFailure{"unused", K::Other});
  }
  ConsentState microphone_consent() override {
    ++consent_reads;
    return capture::microphone_consent(store);
  }
  bool consent_check_at_open() override { return check_at_open; }

  platform::sim::SimMicrophoneConsentStore store;
  bool check_at_open = false;
  // Counts microphone_consent calls, so the tests can see when consent is consulted.
  int consent_reads = 0;
};

TEST(RecorderErrorFromBackend, SetUpAndListing) {
  InputDevice mic;
  mic.name = "Mic";
  mic.backend = "WASAPI";
  // Only NotFound, Busy and Denied get kinds of their own at setup; every other kind becomes
  // Backend.
  const std::pair<K, RecorderErrorKind> table[] = {
      {K::NotFound, RecorderErrorKind::DeviceUnavailable}, {K::Busy, RecorderErrorKind::DeviceBusy},
      {K::Denied, RecorderErrorKind::PermissionDenied},   {K::UnsupportedFormat, RecorderErrorKind::Backend},
      {K::Invalidated, RecorderErrorKind::Backend},       {K::Rerouted, RecorderErrorKind::Backend},
      {K::Xrun, RecorderErrorKind::Backend},              {K::RealtimeRefused, RecorderErrorKind::Backend},
      {K::Other, RecorderErrorKind::Backend},
  };
  for (auto [from, to] : table) {
    RecorderError e = recorder_error_from_backend(BackendFailure{"why", from}, mic);
    EXPECT_EQ(e.kind(), to);
    EXPECT_EQ(e.device(), std::optional<InputDevice>(mic));
    // Setup errors carry no elapsed time.
    EXPECT_FALSE(e.elapsed());
    EXPECT_EQ(*e.detail(), to == RecorderErrorKind::PermissionDenied
                               ? std::string(kPrivacyHint) + ": why"
                               : std::string("why"));
  }
  // A nullopt device stands for a failure while listing, shown with the generic backend prefix.
  RecorderError listing = recorder_error_from_backend(BackendFailure{"enum failed", K::Other}, std::nullopt);
  EXPECT_FALSE(listing.device());
  EXPECT_EQ(listing.display(), "the audio backend reported an error: enum failed");
}

TEST(RecorderErrorFromBackend, RunningStream) {
  using namespace std::chrono_literals;
  auto clock = std::make_shared<FakeClock>();
  auto [tx, rx] = channel<DeviceMessage>();
  EngineShared shared(tx, clock);
  InputDevice mic;
  mic.name = "Mic";
  mic.backend = "WASAPI";
  shared.record_opened_device(mic);
  shared.record_stream_started(clock->now());
  clock->advance(3s);

  ScriptedBackend backend;
  // While running, Rerouted reads as an invalidated stream with the device name and elapsed time,
  // Busy becomes Backend, and neither consults consent.
  RecorderError rerouted = recorder_error_from_running_stream(BackendFailure{"moved", K::Rerouted}, shared, backend);
  EXPECT_EQ(rerouted.display(), "Mic (WASAPI) stream was invalidated 3.0 s into the stream: moved");
  EXPECT_EQ(recorder_error_from_running_stream(BackendFailure{"x", K::Busy}, shared, backend).kind(),
            RecorderErrorKind::Backend);
  EXPECT_EQ(backend.consent_reads, 0);

  // A Denied failure is PermissionDenied without reading the consent store.
  RecorderError denied = recorder_error_from_running_stream(BackendFailure{"no", K::Denied}, shared, backend);
  EXPECT_EQ(denied.kind(), RecorderErrorKind::PermissionDenied);
  EXPECT_EQ(*denied.detail(), std::string(kPrivacyHint) + ": no");
  EXPECT_EQ(backend.consent_reads, 0);

  // A lost device while the store denies the microphone is a denial.
  backend.store.set(ConsentScope::Machine, "Deny");
  // A NotFound failure reads consent once, and a Deny in the store turns it into PermissionDenied.
  RecorderError lost = recorder_error_from_running_stream(BackendFailure{"gone", K::NotFound}, shared, backend);
  EXPECT_EQ(lost.kind(), RecorderErrorKind::PermissionDenied);
  EXPECT_EQ(*lost.detail(), std::string(kPrivacyHint) + ": gone");
  EXPECT_EQ(backend.consent_reads, 1);

  backend.store.set(ConsentScope::Machine, "Allow");
  backend.store.set(ConsentScope::User, "Allow");
  // The desktop scope is still unset, so consent is Undetermined, which is not a denial, and the
  // loss stays a disconnect.
  lost = recorder_error_from_running_stream(BackendFailure{"gone", K::NotFound}, shared, backend);
  EXPECT_EQ(lost.display(), "Mic (WASAPI) disconnected 3.0 s into the stream: gone");

  // A backend that checks consent at open is not asked again here.
  backend.store.set(ConsentScope::Machine, "Deny");
  backend.check_at_open = true;
  // With consent checked at open the store is not read again, so the count stays at 2 and the kind
  // is DeviceLost despite the Deny.
  lost = recorder_error_from_running_stream(BackendFailure{"gone", K::NotFound}, shared, backend);
  EXPECT_EQ(lost.kind(), RecorderErrorKind::DeviceLost);
  EXPECT_EQ(backend.consent_reads, 2);
}

}  // namespace
}  // namespace korva::capture
