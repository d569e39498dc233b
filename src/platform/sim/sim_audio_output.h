// A scriptable audio output for tests: named devices, a mute switch that
// records every change, and plays that are only recorded.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.h"

namespace korva::platform::sim {

class SimAudioOutput final : public AudioOutput {
 public:
  struct Play {
    std::optional<std::string> device;
    std::filesystem::path path;
    float volume = 0;
  };

  void set_devices(std::vector<std::optional<std::string>> devices);
  void fail_listing(std::optional<std::string> error);
  void set_muted(bool muted);
  void fail_mute_read(bool fail);
  bool muted() const;
  std::vector<bool> mute_changes() const;
  std::vector<Play> plays() const;

  std::expected<std::vector<std::optional<std::string>>, std::string> output_devices() override;
  std::optional<bool> default_output_muted() override;
  bool set_default_output_muted(bool mute) override;
  std::expected<void, std::string> play_file(const std::optional<std::string>& device,
                                             const std::filesystem::path& path, float volume) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::optional<std::string>> devices_;
  std::optional<std::string> listing_error_;
  bool muted_ = false;
  bool fail_mute_read_ = false;
  std::vector<bool> mute_changes_;
  std::vector<Play> plays_;
};

}  // namespace korva::platform::sim
