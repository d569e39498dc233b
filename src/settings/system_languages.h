// Defaults taken from the operating system: the interface language, the
// person's preferred languages (read once per process), the Chinese script they
// imply, the light system theme, and the languages the built-in speech models
// know.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_settings.h"
#include "settings/enums.h"

namespace korva::settings {

inline constexpr std::string_view kSystemLanguagesTarget = "korva_app_lib::system_languages";

struct SystemLanguages {
  std::vector<std::string> languages;
  // Set exactly when `languages` holds the display languages instead of the
  // preferred ones, saying why.
  std::optional<std::string> warning;
  friend bool operator==(const SystemLanguages&, const SystemLanguages&) = default;
};

// The first display language with "_" written as "-", or "en" when there is none.
std::string default_app_language(platform::SystemSettings& system);

// The preferred languages, falling back to the display languages with a warning.
SystemLanguages windows_preferred_languages(platform::SystemSettings& system);

// SYSTEM_LANGUAGES: the preferred languages of this process, read from `system`
// by the first caller and the same for every later caller.
const SystemLanguages& system_languages(platform::SystemSettings& system);

// The script of the first language tag that implies one; AsTranscribed when none does.
ChineseScript default_chinese_script(std::span<const std::string> languages);

// Whether the system uses its light theme: the system's own setting, else the
// main window's theme (`main_window_light`, nullopt when there is no main
// window or its theme cannot be read), else false.
bool system_uses_light_theme(platform::SystemSettings& system,
                             const std::function<std::optional<bool>()>& main_window_light);

// What the known-language set takes from one model of the built-in catalog.
struct CatalogModelLanguages {
  std::string role;                    // "asr" for speech recognition
  std::vector<std::string> languages;  // language tags as the catalog writes them
};

// The primary codes of the languages of every speech-recognition model.
std::set<std::string, std::less<>> known_language_set(std::span<const CatalogModelLanguages> models);

// The process-wide known-language set, built from `catalog_models` by the first
// caller; later callers get the same set. Codes compare whole, byte for byte.
bool is_known_language(std::string_view code,
                       const std::function<std::vector<CatalogModelLanguages>()>& catalog_models);

}  // namespace korva::settings
