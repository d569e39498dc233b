/*
 * Start-up decisions that only read their inputs and the settings. They build the language
 * suggestion handed to the page as a script, fill post-process defaults, judge microphone denial
 * and decide whether the first window shows.
 */
#include "app/startup_rules.h"

#include <algorithm>

#include "base/text.h"
#include "settings/language_codes.h"

namespace korva::app {

// Keeps up to three known, distinct codes in preference order, then appends "en" when it is
// missing, so the list holds at most four. For example, {"fr","xx"} with "xx" unknown gives
// ["fr","en"].
nlohmann::ordered_json system_language_suggestion(std::span<const std::string> preferred,
                                                  const std::function<bool(std::string_view)>& is_known) {
  std::vector<std::string> codes;
  for (const std::string& tag : preferred) {
    std::string code = settings::canonical_language_code(tag);
    if (codes.size() >= 3) break;
    if (!is_known(code) || std::ranges::find(codes, code) != codes.end()) continue;
    codes.push_back(std::move(code));
  }
  if (std::ranges::find(codes, "en") == codes.end()) codes.emplace_back("en");

  // Stays JSON null unless some preferred tag yields a Chinese script, and the first such tag
  // wins.
  nlohmann::ordered_json script = nullptr;
  for (const std::string& tag : preferred) {
    if (auto s = settings::chinese_script_from_locale(tag)) {
      script = std::string(settings::stored_name(*s));
      break;
    }
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["languages"] = codes;
  out["chinese_script"] = std::move(script);
  return out;
}

std::string system_languages_init_script(const nlohmann::ordered_json& suggestion) {
  return "window.__KORVA_SYSTEM_LANGUAGES__ = " + suggestion.dump() + ";";
}

// Any provider other than the default or "custom" that has no non-blank key falls back to the
// default provider. operator[] creates the default provider's model entry if absent, and a blank
// model is then filled.
bool apply_post_process_defaults(settings::AppSettings& s) {
  bool changed = false;
  const std::string& provider = s.post_process_provider_id;
  auto key = s.post_process_api_keys.entries.find(provider);
  bool has_key = key != s.post_process_api_keys.entries.end() && !text::is_blank(key->second);
  if (provider != kDefaultPostProcessProvider && provider != "custom" && !has_key) {
    s.post_process_provider_id = std::string(kDefaultPostProcessProvider);
    changed = true;
  }
  std::string& model = s.post_process_models[std::string(kDefaultPostProcessProvider)];
  if (text::is_blank(model)) {
    model = std::string(kDefaultPostProcessModel);
    changed = true;
  }
  return changed;
}

bool microphone_denied(const MicrophoneConsent& c) {
  using audio::PermissionAccess;
  // An Unknown desktop-apps answer defers to the user setting, while a machine or desktop-apps
  // denial decides on its own.
  return c.machine == PermissionAccess::Denied || c.desktop_apps == PermissionAccess::Denied ||
         (c.desktop_apps == PermissionAccess::Unknown && c.user == PermissionAccess::Denied);
}

FirstShow decide_first_show(const FirstShowInputs& in) {
  // A denied microphone after a model download returns {true, true} whatever was asked. Otherwise
  // the first field is false only with a tray icon, a hidden wish and no_tray false.
  if (in.model_downloaded && in.read_consent && microphone_denied(in.read_consent())) return {true, true};
  bool hidden_wish = in.cli_start_hidden || in.setting_start_hidden;
  return {!in.show_tray_icon || !hidden_wish || in.no_tray, false};
}

}  // namespace korva::app
