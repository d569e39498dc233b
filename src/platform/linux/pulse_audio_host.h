// The audio host over a PulseAudio (or PipeWire-Pulse) server: its sources are
// the capture endpoints (monitors of sinks marked as such), its default source
// is the default endpoint, and every input stream runs on a mainloop thread of
// its own that hands the recorded fragments to the data callback.
#pragma once

#include <optional>
#include <string>

#include "platform/audio_host.h"

namespace korva::platform::linux_host {

// The host error kind of a PulseAudio error number.
HostErrorKind pulse_error_kind(int pa_error);
// "{context}: {server text} (pa error {n})" with the kind of the number.
HostError pulse_error(std::string_view context, int pa_error);

class PulseAudioHost final : public AudioHost {
 public:
  // No server: the client library's default (environment, runtime directory).
  explicit PulseAudioHost(std::optional<std::string> server = std::nullopt);

  std::string_view backend_name() const override { return "PulseAudio"; }
  std::string_view id_prefix() const override { return "pulse"; }
  std::expected<std::vector<HostEndpoint>, HostError> capture_endpoints() override;
  std::expected<std::optional<std::string>, HostError> default_capture_endpoint() override;
  std::expected<HostInputConfig, HostError> input_config(const std::string& endpoint_id) override;
  // A stream of the default is connected to the source that stood for it and
  // stays there; this connection's notices of the server's default and
  // sources tell it what their changes mean to it.
  std::expected<std::unique_ptr<HostInputStream>, HostError> build_input_stream(
      const std::string& endpoint_id, StreamRoute route, const HostInputConfig& config,
      std::uint32_t buffer_frames, std::unique_ptr<HostDataCallback> data,
      std::unique_ptr<HostErrorCallback> error) override;

 private:
  std::optional<std::string> server_;
};

}  // namespace korva::platform::linux_host
