/*
 * Simulates an audio output for tests: setters script the device list, the default, the mute state
 * and the stall under one mutex, and the AudioOutput calls read that state and record what was
 * asked of them. play checks the device, records the play, then sleeps on the output's clock
 * outside the lock, counted in `playing` meanwhile.
 */
#include "platform/sim/sim_audio_output.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace korva::platform::sim {

SimAudioOutput::SimAudioOutput(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : real_clock()) {}

void SimAudioOutput::set_devices(std::vector<std::optional<std::string>> devices) {
  std::lock_guard lock(mu_);
  devices_ = std::move(devices);
}
void SimAudioOutput::fail_listing(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  listing_error_ = std::move(error);
}
void SimAudioOutput::set_has_default(bool has_default) {
  std::lock_guard lock(mu_);
  has_default_ = has_default;
}
void SimAudioOutput::set_stalled(bool stalled) {
  std::lock_guard lock(mu_);
  stalled_ = stalled;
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
int SimAudioOutput::playing() const {
  std::lock_guard lock(mu_);
  return playing_;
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
  // Every call is recorded, even one that leaves the state unchanged, and it never fails.
  mute_changes_.push_back(mute);
  return true;
}

std::expected<void, std::string> SimAudioOutput::play(const std::optional<std::string>& device,
                                                      const PlaybackSound& sound, float volume,
                                                      std::chrono::milliseconds limit) {
  bool stalled = false;
  {
    std::lock_guard lock(mu_);
    // A named device must be listed; no device means the default, which must exist.
    if (device) {
      if (std::find(devices_.begin(), devices_.end(), device) == devices_.end())
        return std::unexpected(fmt::format("no output device is named '{}'", *device));
    } else if (!has_default_) {
      return std::unexpected(std::string("no default output device is available"));
    }
    float peak = 0;
    // The peak is taken after gain: a sample of -0.8 at volume 0.5 gives 0.4.
    for (float x : sound.samples) peak = std::max(peak, std::fabs(x * volume));
    plays_.push_back({device, sound.name, volume, sound.samples.size(), sound.sample_rate, peak});
    // The stall is read once, at the start; changing it later neither ends nor stalls this play.
    stalled = stalled_;
    ++playing_;
  }
  // Sleeping outside the lock lets other calls and concurrent plays proceed; a stalled play lasts
  // the caller's limit instead of the sound's length.
  clock_->sleep_for(stalled ? std::chrono::nanoseconds(limit) : sound.length());
  std::lock_guard lock(mu_);
  --playing_;
  if (stalled) return std::unexpected(std::string(kSimStalledText));
  return {};
}

}  // namespace korva::platform::sim
