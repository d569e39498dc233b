/*
 * Derives defaults from the operating system's settings: the interface language tag, the preferred
 * languages with a fallback to the display languages, the Chinese script those tags imply, the
 * light theme, and the primary codes known to speech-recognition catalog models. The preferred
 * languages and the known-language set each sit in a function-local static OnceCell. The first
 * caller's `system` or catalog therefore fixes the value for the whole process, and later
 * arguments are ignored.
 */
#include "settings/system_languages.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/once.h"
#include "settings/language_codes.h"

namespace korva::settings {

std::string default_app_language(platform::SystemSettings& system) {
  std::vector<std::string> display = system.display_languages();
  if (display.empty()) return "en";
  std::string tag = std::move(display.front());
  // Platform tags written with underscores, such as "en_US", come back as "en-US".
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

SystemLanguages windows_preferred_languages(platform::SystemSettings& system) {
  auto preferred = system.preferred_languages();
  // A failed read and an empty list both fall back to the display languages, and the warning says
  // which case happened.
  if (!preferred) {
    return SystemLanguages{
        system.display_languages(),
        fmt::format("Couldn't read the system's preferred languages ({}); using the display languages",
                    preferred.error())};
  }
  if (preferred->empty()) {
    return SystemLanguages{system.display_languages(),
                           "The system listed no preferred languages; using the display languages"};
  }
  return SystemLanguages{std::move(*preferred), std::nullopt};
}

const SystemLanguages& system_languages(platform::SystemSettings& system) {
  // Static, so a later call with a different `system` still gets the languages read by the first
  // call.
  static OnceCell<SystemLanguages> cell;
  return cell.get_or_init([&system] { return windows_preferred_languages(system); });
}

ChineseScript default_chinese_script(std::span<const std::string> languages) {
  // Tag order decides the result: the first tag that implies a script wins, even when a later tag
  // implies another one.
  for (const std::string& tag : languages) {
    if (auto script = chinese_script_from_locale(tag)) return *script;
  }
  return ChineseScript::AsTranscribed;
}

bool system_uses_light_theme(platform::SystemSettings& system,
                             const std::function<std::optional<bool>()>& main_window_light) {
  // The system's own answer wins over the main window's; only nullopt falls through to the next
  // source.
  if (auto light = system.light_theme()) return *light;
  if (main_window_light) {
    if (auto light = main_window_light()) return *light;
  }
  return false;
}

std::set<std::string, std::less<>> known_language_set(std::span<const CatalogModelLanguages> models) {
  std::set<std::string, std::less<>> codes;
  for (const CatalogModelLanguages& model : models) {
    // Models with any role other than "asr" add no languages.
    if (model.role != "asr") continue;
    for (const std::string& tag : model.languages) {
      std::string lower = tag;
      // ASCII-only lowercasing, independent of the C locale, so "EN-US" and "en-us" give the same
      // primary code; the set also drops duplicate codes.
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      codes.insert(primary_language_code(lower));
    }
  }
  return codes;
}

bool is_known_language(std::string_view code,
                       const std::function<std::vector<CatalogModelLanguages>()>& catalog_models) {
  static OnceCell<std::set<std::string, std::less<>>> cell;
  // `catalog_models` is called only on the very first lookup. An empty function gives an empty
  // set, and every lookup then answers false for the rest of the process.
  const auto& set = cell.get_or_init([&catalog_models] {
    std::vector<CatalogModelLanguages> models = catalog_models ? catalog_models()
                                                               : std::vector<CatalogModelLanguages>{};
    return known_language_set(models);
  });
  // The looked-up code is not lowercased, so it matches only if it has the same form the set
  // stored.
  return set.contains(code);
}

}  // namespace korva::settings
