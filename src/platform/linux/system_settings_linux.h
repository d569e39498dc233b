// System preferences on Linux: languages from the locale environment
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) and the theme from GTK_THEME.
#pragma once

#include <functional>

#include "platform/system_settings.h"

namespace korva::platform::linux_impl {

class LinuxSystemSettings final : public SystemSettings {
 public:
  // Reads variables through `getenv` (nullopt = unset); the process
  // environment by default.
  using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
  LinuxSystemSettings();
  explicit LinuxSystemSettings(EnvLookup getenv);

  std::vector<std::string> display_languages() override;
  std::expected<std::vector<std::string>, std::string> preferred_languages() override;
  std::optional<bool> light_theme() override;

 private:
  EnvLookup getenv_;
};

// "fr_FR.UTF-8@euro" -> "fr-FR"; "C", "POSIX" and empty names give "".
std::string language_tag_from_locale(std::string_view locale);

}  // namespace korva::platform::linux_impl
