// The capture backend over an audio host: lists the host's capture endpoints
// as InputDevice records, resolves a configured id (or the system default) to
// an endpoint in its own format, and builds and starts a half-second-buffered
// stream whose buffers reach the engine's audio callback as sample slices.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/backend.h"
#include "capture/recorder_error.h"
#include "platform/audio_host.h"
#include "platform/microphone_consent.h"

namespace korva::capture {

// Context phrases of the listing.
inline constexpr std::string_view kEnumerateContext = "Failed to enumerate audio endpoints";
inline constexpr std::string_view kHostTarget = "pelto_recorder::backend::host";

// A listed device and the endpoint it stands for; an empty endpoint follows
// the system default.
struct EndpointPair {
  InputDevice info;
  std::string endpoint;
};

std::expected<std::vector<EndpointPair>, BackendFailure> enumerate_capture_endpoints(
    platform::AudioHost& host, bool include_channels);

// The engine's kind for a host format; none for the DSD formats.
std::optional<SampleKind> sample_kind_of(platform::HostSampleFormat format);

class HostCaptureBackend final : public CaptureBackend {
 public:
  // Without a consent store the microphone's consent is undetermined.
  explicit HostCaptureBackend(std::shared_ptr<platform::AudioHost> host,
                              std::shared_ptr<platform::MicrophoneConsentStore> consent = nullptr);

  std::expected<std::vector<InputDevice>, BackendFailure> list_input_devices() override;
  std::expected<std::unique_ptr<OpenedDevice>, BackendFailure> open(
      const std::optional<std::string>& device_id) override;
  ConsentState microphone_consent() override;
  bool consent_check_at_open() override { return false; }

 private:
  std::shared_ptr<platform::AudioHost> host_;
  std::shared_ptr<platform::MicrophoneConsentStore> consent_;
};

// The machine's microphones through the process-wide backend; a failed
// listing carries neither device nor elapsed time.
std::expected<std::vector<InputDevice>, RecorderError> list_input_devices();
std::expected<std::vector<InputDevice>, RecorderError> list_input_devices(CaptureBackend& backend);

}  // namespace korva::capture
