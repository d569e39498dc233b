// The audio output over a PulseAudio (or PipeWire-Pulse) server: its sinks are
// the output devices, named by their descriptions (what the sound settings of
// the desktop show); the default output is the server's default sink. Every
// call opens its own connection, so nothing stays open between sounds.
#pragma once

#include <optional>
#include <string>

#include "platform/audio_output.h"

namespace korva::platform::linux_host {

class PulseAudioOutput final : public AudioOutput {
 public:
  // No server: the client library's default (environment, runtime directory).
  explicit PulseAudioOutput(std::optional<std::string> server = std::nullopt);

  std::expected<std::vector<std::optional<std::string>>, std::string> output_devices() override;
  std::optional<bool> default_output_muted() override;
  bool set_default_output_muted(bool mute) override;
  std::expected<void, std::string> play(const std::optional<std::string>& device, const PlaybackSound& sound,
                                        float volume, std::chrono::milliseconds limit) override;

 private:
  std::optional<std::string> server_;
};

}  // namespace korva::platform::linux_host
