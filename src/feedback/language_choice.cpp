/*
 * Saves the chosen language in the settings, refreshes the tray, then emits "settings-changed"
 * with the setting name and new value. It returns success every time and ignores the emit result.
 */
#include "feedback/language_choice.h"

#include <nlohmann/json.hpp>

#include "feedback/tray.h"
#include "settings/app_state.h"

namespace korva::feedback {

std::expected<void, std::string> change_language(const shell::App& app, const std::string& code) {
  settings::update_settings(app, [&](settings::AppSettings& s) { s.selected_language = code; });
  sync_tray(app);
  shell::Payload payload = shell::Payload::object();
  payload["setting"] = "selected_language";
  payload["value"] = code;
  (void)app.emit("settings-changed", payload);
  return {};
}

}  // namespace korva::feedback
