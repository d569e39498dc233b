// Launch at login on a freedesktop.org desktop: an autostart entry
// "korva.desktop" in the user's autostart folder ($XDG_CONFIG_HOME/autostart,
// by default ~/.config/autostart) that runs the executable without arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/launch_at_login.h"

namespace korva::platform::linux_impl {

// The autostart folder from the environment, or none when neither an
// absolute XDG_CONFIG_HOME nor HOME is set.
std::optional<std::filesystem::path> autostart_dir_from_env();

// The desktop entry's Exec value for `executable`: the path in double quotes,
// with the characters the entry format gives a meaning escaped.
std::string desktop_exec_value(const std::filesystem::path& executable);

class XdgAutostart final : public LaunchAtLogin {
 public:
  // The running executable in the folder of the environment.
  XdgAutostart();
  // For tests: the folder (none: no folder is known) and the executable.
  XdgAutostart(std::optional<std::filesystem::path> dir, std::filesystem::path executable);

  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

  // Where the entry goes; none when no folder is known.
  std::optional<std::filesystem::path> entry_path() const;

 private:
  std::optional<std::filesystem::path> dir_;
  std::filesystem::path executable_;
};

}  // namespace korva::platform::linux_impl
