// System preferences on Linux: languages from the locale environment
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); the theme from GTK_THEME, else from
// the desktop's own preference where a run with windows can read it.
#pragma once

#include <functional>

#include "platform/system_settings.h"

namespace korva::platform::linux_impl {

class LinuxSystemSettings final : public SystemSettings {
 public:
  // Reads variables through `getenv` (nullopt = unset); the process
  // environment by default.
  using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
  // The desktop's light (true) or dark preference, none when it tells none.
  // Any thread.
  using DesktopTheme = std::function<std::optional<bool>()>;
  explicit LinuxSystemSettings(DesktopTheme desktop_theme = {});
  explicit LinuxSystemSettings(EnvLookup getenv, DesktopTheme desktop_theme = {});

  std::vector<std::string> display_languages() override;
  std::expected<std::vector<std::string>, std::string> preferred_languages() override;
  std::optional<bool> light_theme() override;

 private:
  EnvLookup getenv_;
  DesktopTheme desktop_theme_;
};

// "fr_FR.UTF-8@euro" -> "fr-FR"; "C", "POSIX" and empty names give "".
std::string language_tag_from_locale(std::string_view locale);

}  // namespace korva::platform::linux_impl
