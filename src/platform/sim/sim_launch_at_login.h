// A stand-in for the start at login: a flag, the calls that set it, and a
// failure a test can script.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/launch_at_login.h"

namespace korva::platform::sim {

class SimLaunchAtLogin final : public LaunchAtLogin {
 public:
  // Every later enable or disable fails with `failure`; none makes them succeed again.
  void set_failure(std::optional<std::string> failure);
  bool enabled() const;
  // The calls so far, true for enable, false for disable.
  std::vector<bool> calls() const;

  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

 private:
  std::expected<void, std::string> set(bool on);

  mutable std::mutex mu_;
  bool enabled_ = false;
  std::vector<bool> calls_;
  std::optional<std::string> failure_;
};

}  // namespace korva::platform::sim
