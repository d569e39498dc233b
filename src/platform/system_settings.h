// The person's system preferences that settings defaults and the tray read:
// interface languages and the light or dark system theme.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace korva::platform {

class SystemSettings {
 public:
  virtual ~SystemSettings() = default;

  // The user-interface languages as language names ("en-US"), in preference
  // order. Empty when the system tells none or cannot be asked.
  virtual std::vector<std::string> display_languages() = 0;

  // The preferred languages as language tags, in order (possibly empty), or a
  // text saying why they could not be read.
  virtual std::expected<std::vector<std::string>, std::string> preferred_languages() = 0;

  // The system's own theme setting: true for light, false for dark; nullopt
  // when the system holds no readable setting.
  virtual std::optional<bool> light_theme() = 0;
};

}  // namespace korva::platform
