// The decisions of the start-up that depend on nothing but their inputs: the
// system-languages page script, the first-run post-processing defaults, and
// whether the main window is shown at start.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/audio_commands.h"
#include "settings/app_settings.h"

namespace korva::app {

// {"languages": [...], "chinese_script": ...|null}: at most three known
// language codes of the preferred languages in order (duplicates dropped),
// then "en" unless it is among them; the Chinese script of the first
// preferred tag that implies one.
nlohmann::ordered_json system_language_suggestion(std::span<const std::string> preferred,
                                                  const std::function<bool(std::string_view)>& is_known);

// "window.__KORVA_SYSTEM_LANGUAGES__ = <compact JSON>;"
std::string system_languages_init_script(const nlohmann::ordered_json& suggestion);

inline constexpr std::string_view kDefaultPostProcessProvider = "anthropic";
inline constexpr std::string_view kDefaultPostProcessModel = "claude-haiku-5-5";

// The first start with a conversation memory makes sure a usable
// post-processing provider is selected: a provider other than "anthropic" or
// "custom" without a (non-blank) key gives way to "anthropic", and a blank or
// missing "anthropic" model becomes kDefaultPostProcessModel. True when the
// record changed.
bool apply_post_process_defaults(settings::AppSettings& settings);

// The three consent values the first-show rule reads: the machine-wide, the
// user's and the user's desktop-programs switch.
struct MicrophoneConsent {
  audio::PermissionAccess machine = audio::PermissionAccess::Unknown;
  audio::PermissionAccess user = audio::PermissionAccess::Unknown;
  audio::PermissionAccess desktop_apps = audio::PermissionAccess::Unknown;
};

// Denied when the machine-wide or the desktop-programs switch says deny, or
// the desktop-programs switch says nothing and the user's says deny.
bool microphone_denied(const MicrophoneConsent& consent);

struct FirstShowInputs {
  bool cli_start_hidden = false;  // --start-hidden
  bool no_tray = false;           // --no-tray
  bool setting_start_hidden = false;
  bool show_tray_icon = true;
  bool model_downloaded = false;  // at least one model is on disk
  // Read only when a model is on disk.
  std::function<MicrophoneConsent()> read_consent;
};

struct FirstShow {
  bool show = false;
  // The microphone is denied while a model is on disk: shown for onboarding.
  bool consent_denied = false;
};

FirstShow decide_first_show(const FirstShowInputs& inputs);

}  // namespace korva::app
