// The audio output seam: the playback devices, the mute switch of the system's
// default output device and playing a sound file on a named device.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korva::platform {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // The output devices in the host's order; a device whose name cannot be read
  // is none. Fails with the host's error text when the enumeration cannot start.
  virtual std::expected<std::vector<std::optional<std::string>>, std::string> output_devices() = 0;
  // The default output device's mute state; none when it cannot be read.
  virtual std::optional<bool> default_output_muted() = 0;
  // Mutes or unmutes the default output device; false when that failed.
  virtual bool set_default_output_muted(bool mute) = 0;
  // Plays a sound file on the named device (none: the default device) at
  // `volume` and returns when it has finished.
  virtual std::expected<void, std::string> play_file(const std::optional<std::string>& device,
                                                     const std::filesystem::path& path, float volume) = 0;
};

}  // namespace korva::platform
