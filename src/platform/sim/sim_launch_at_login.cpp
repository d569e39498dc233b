/*
 * Simulates the start-at-login setting with a mutex-guarded flag, a log of every enable or disable
 * call, and an optional scripted failure.
 */
#include "platform/sim/sim_launch_at_login.h"

namespace korva::platform::sim {

void SimLaunchAtLogin::set_failure(std::optional<std::string> failure) {
  std::lock_guard lock(mu_);
  failure_ = std::move(failure);
}

bool SimLaunchAtLogin::enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

std::vector<bool> SimLaunchAtLogin::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::expected<void, std::string> SimLaunchAtLogin::set(bool on) {
  std::lock_guard lock(mu_);
  // The call is logged before the failure check, so a failed call still shows in calls() and
  // leaves the flag unchanged.
  calls_.push_back(on);
  if (failure_) return std::unexpected(*failure_);
  enabled_ = on;
  return {};
}

std::expected<void, std::string> SimLaunchAtLogin::enable() { return set(true); }
std::expected<void, std::string> SimLaunchAtLogin::disable() { return set(false); }

std::expected<bool, std::string> SimLaunchAtLogin::is_enabled() {
  std::lock_guard lock(mu_);
  return enabled_;
}

}  // namespace korva::platform::sim
