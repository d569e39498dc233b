/*
 * Keeps one State under mu_ that the setters replace and the SystemSettings overrides return by
 * copy. display_languages and preferred_languages count each call for display_queries and
 * preferred_queries; light_theme is not counted.
 */
#include "platform/sim/system_settings_sim.h"

namespace korva::platform::sim {

void SimSystemSettings::set_display_languages(std::vector<std::string> languages) {
  std::lock_guard lock(mu_);
  state_.display_languages = std::move(languages);
}

void SimSystemSettings::set_preferred_languages(std::vector<std::string> languages) {
  std::lock_guard lock(mu_);
  state_.preferred_languages = std::move(languages);
}

void SimSystemSettings::fail_preferred_languages(std::string failure) {
  std::lock_guard lock(mu_);
  // The failure replaces the list; a later set_preferred_languages makes reads succeed again.
  state_.preferred_languages = std::unexpected(std::move(failure));
}

void SimSystemSettings::set_light_theme(std::optional<bool> light) {
  std::lock_guard lock(mu_);
  state_.light_theme = light;
}

int SimSystemSettings::display_queries() const {
  std::lock_guard lock(mu_);
  return display_queries_;
}

int SimSystemSettings::preferred_queries() const {
  std::lock_guard lock(mu_);
  return preferred_queries_;
}

std::vector<std::string> SimSystemSettings::display_languages() {
  std::lock_guard lock(mu_);
  // Counted before the copy is returned, so a call counts even when the list is empty.
  ++display_queries_;
  return state_.display_languages;
}

std::expected<std::vector<std::string>, std::string> SimSystemSettings::preferred_languages() {
  std::lock_guard lock(mu_);
  ++preferred_queries_;
  return state_.preferred_languages;
}

std::optional<bool> SimSystemSettings::light_theme() {
  std::lock_guard lock(mu_);
  return state_.light_theme;
}

}  // namespace korva::platform::sim
