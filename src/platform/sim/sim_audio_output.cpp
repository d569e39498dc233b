#include "platform/sim/sim_audio_output.h"

#include <system_error>

namespace korva::platform::sim {

void SimAudioOutput::set_devices(std::vector<std::optional<std::string>> devices) {
  std::lock_guard lock(mu_);
  devices_ = std::move(devices);
}
void SimAudioOutput::fail_listing(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  listing_error_ = std::move(error);
}
void SimAudioOutput::set_muted(bool muted) {
  std::lock_guard lock(mu_);
  muted_ = muted;
}
void SimAudioOutput::fail_mute_read(bool fail) {
  std::lock_guard lock(mu_);
  fail_mute_read_ = fail;
}
bool SimAudioOutput::muted() const {
  std::lock_guard lock(mu_);
  return muted_;
}
std::vector<bool> SimAudioOutput::mute_changes() const {
  std::lock_guard lock(mu_);
  return mute_changes_;
}
std::vector<SimAudioOutput::Play> SimAudioOutput::plays() const {
  std::lock_guard lock(mu_);
  return plays_;
}

std::expected<std::vector<std::optional<std::string>>, std::string> SimAudioOutput::output_devices() {
  std::lock_guard lock(mu_);
  if (listing_error_) return std::unexpected(*listing_error_);
  return devices_;
}
std::optional<bool> SimAudioOutput::default_output_muted() {
  std::lock_guard lock(mu_);
  if (fail_mute_read_) return std::nullopt;
  return muted_;
}
bool SimAudioOutput::set_default_output_muted(bool mute) {
  std::lock_guard lock(mu_);
  muted_ = mute;
  mute_changes_.push_back(mute);
  return true;
}
std::expected<void, std::string> SimAudioOutput::play_file(const std::optional<std::string>& device,
                                                           const std::filesystem::path& path, float volume) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected("No such file or directory (os error 2)");
  std::lock_guard lock(mu_);
  plays_.push_back({device, path, volume});
  return {};
}

}  // namespace korva::platform::sim
