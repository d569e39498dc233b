// Launch at login: whether the desktop starts the program when the person logs
// in. The entry runs the executable without any argument.
#pragma once

#include <expected>
#include <string>

namespace korva::platform {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  // Creates (or rewrites) the entry; fails with the system's text.
  virtual std::expected<void, std::string> enable() = 0;
  // Removes the entry; one that is not there is no failure.
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

}  // namespace korva::platform
