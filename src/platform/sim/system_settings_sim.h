// A scriptable stand-in for the system preferences: tests set what the system
// reports and count how often it was asked.
#pragma once

#include <mutex>

#include "platform/system_settings.h"

namespace korva::platform::sim {

class SimSystemSettings final : public SystemSettings {
 public:
  struct State {
    std::vector<std::string> display_languages;
    // A value, or the failure text the system reports.
    std::expected<std::vector<std::string>, std::string> preferred_languages;
    std::optional<bool> light_theme;
  };

  SimSystemSettings() = default;
  explicit SimSystemSettings(State state) : state_(std::move(state)) {}

  void set_display_languages(std::vector<std::string> languages);
  void set_preferred_languages(std::vector<std::string> languages);
  void fail_preferred_languages(std::string failure);
  void set_light_theme(std::optional<bool> light);

  int display_queries() const;
  int preferred_queries() const;

  std::vector<std::string> display_languages() override;
  std::expected<std::vector<std::string>, std::string> preferred_languages() override;
  std::optional<bool> light_theme() override;

 private:
  mutable std::mutex mu_;
  State state_;
  int display_queries_ = 0;
  int preferred_queries_ = 0;
};

}  // namespace korva::platform::sim
