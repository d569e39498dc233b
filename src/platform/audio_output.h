// The audio output seam: the playback devices, the mute switch of the system's
// default output device and playing one decoded sound on a device.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korva::platform {

// A decoded sound: mono 32-bit float samples at `sample_rate`. `name` says what
// it is (for instance the file it came from); the sound server may show it.
struct PlaybackSound {
  std::span<const float> samples;
  std::uint32_t sample_rate = 0;
  std::string name;

  std::chrono::nanoseconds length() const {
    if (sample_rate == 0) return std::chrono::nanoseconds(0);
    const std::uint64_t n = samples.size();
    return std::chrono::seconds(n / sample_rate) +
           std::chrono::nanoseconds(n % sample_rate * 1'000'000'000ULL / sample_rate);
  }
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // The output devices by their names, in the host's order; a device whose name
  // cannot be read is none. Fails with the host's error text when the listing
  // cannot be made.
  virtual std::expected<std::vector<std::optional<std::string>>, std::string> output_devices() = 0;
  // The default output device's mute state; none when it cannot be read.
  virtual std::optional<bool> default_output_muted() = 0;
  // Mutes or unmutes the default output device; false when that failed.
  virtual bool set_default_output_muted(bool mute) = 0;
  // Plays `sound` once on the device of that name (the first of that name in
  // the listing's order; none: the default device) at `volume`, a linear gain
  // applied as it is (0 is silent, above 1 amplifies), and returns when the
  // device has played it. Opens the device for this sound only and closes it
  // again. Waits at most `limit` for the sound's end: a device that stops taking
  // audio ends the play with an error once it has passed.
  virtual std::expected<void, std::string> play(const std::optional<std::string>& device,
                                                const PlaybackSound& sound, float volume,
                                                std::chrono::milliseconds limit) = 0;
};

}  // namespace korva::platform
