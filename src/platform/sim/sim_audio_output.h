// A scriptable audio output for tests: named devices, a default device that can
// be missing, a listing that can fail, a mute switch that records every change,
// and plays that are recorded and last the sound's length on the output's
// clock, or, while the output is stalled, until the caller's limit passes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/audio_output.h"

namespace korva::platform::sim {

// The error text of a play that the stalled output never finished.
inline constexpr std::string_view kSimStalledText = "the output device stopped taking audio";

class SimAudioOutput final : public AudioOutput {
 public:
  struct Play {
    std::optional<std::string> device;  // none: the default device
    std::string name;                   // the sound's name (its file)
    float volume = 0;
    std::size_t samples = 0;
    std::uint32_t sample_rate = 0;
    float peak = 0;  // largest magnitude of the sound after the gain
  };

  // No clock: the real one.
  explicit SimAudioOutput(std::shared_ptr<Clock> clock = nullptr);

  void set_devices(std::vector<std::optional<std::string>> devices);
  void fail_listing(std::optional<std::string> error);
  // Whether the system has a default output device (it has at first).
  void set_has_default(bool has_default);
  // A stalled output takes no audio: plays end only at their limit, with an error.
  void set_stalled(bool stalled);
  void set_muted(bool muted);
  void fail_mute_read(bool fail);
  bool muted() const;
  std::vector<bool> mute_changes() const;
  std::vector<Play> plays() const;
  // Plays that have begun but not yet returned.
  int playing() const;

  std::expected<std::vector<std::optional<std::string>>, std::string> output_devices() override;
  std::optional<bool> default_output_muted() override;
  bool set_default_output_muted(bool mute) override;
  std::expected<void, std::string> play(const std::optional<std::string>& device, const PlaybackSound& sound,
                                        float volume, std::chrono::milliseconds limit) override;

 private:
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::vector<std::optional<std::string>> devices_;
  std::optional<std::string> listing_error_;
  bool has_default_ = true;
  bool stalled_ = false;
  bool muted_ = false;
  bool fail_mute_read_ = false;
  int playing_ = 0;
  std::vector<bool> mute_changes_;
  std::vector<Play> plays_;
};

}  // namespace korva::platform::sim
