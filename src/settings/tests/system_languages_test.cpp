/*
 * Tests the settings' language and theme helpers against a scripted, simulated system. They cover
 * how the app language, the preferred-language list with its fallback warning, the Chinese script
 * and the known speech-model languages are derived from locale tags, and how the light theme is
 * chosen. SimSystemSettings counts its queries, so tests can check which system reads took place.
 * system_languages caches its first result for the whole process, so AreReadOncePerProcess holds
 * only if no earlier test in the same process has read it.
 */
#include <gtest/gtest.h>

#include "platform/sim/system_settings_sim.h"
#include "settings/defaults.h"
#include "settings/language_codes.h"
#include "settings/system_languages.h"

namespace korva::settings {
namespace {

using platform::sim::SimSystemSettings;

// A fresh simulated system gives "en". Otherwise the first display language is used with
// underscores turned into hyphens and nothing else changed, so case and surrounding spaces stay.
TEST(DefaultAppLanguage, FirstDisplayLanguageWithHyphens) {
  SimSystemSettings system;
  EXPECT_EQ(default_app_language(system), "en");
  system.set_display_languages({"zh_Hant_TW", "en-US"});
  EXPECT_EQ(default_app_language(system), "zh-Hant-TW");
  system.set_display_languages({" fr_fr "});
  EXPECT_EQ(default_app_language(system), " fr-fr ");
}

TEST(PreferredLanguages, FallBackToDisplayLanguagesWithAWarning) {
  SimSystemSettings system;
  system.set_display_languages({"de-DE"});

  system.set_preferred_languages({"fi-FI", "en-GB"});
  EXPECT_EQ(windows_preferred_languages(system), (SystemLanguages{{"fi-FI", "en-GB"}, std::nullopt}));
  // No display query is made: display languages are read only when the preferred list is empty or
  // cannot be read.
  EXPECT_EQ(system.display_queries(), 0);

  system.set_preferred_languages({});
  EXPECT_EQ(windows_preferred_languages(system),
            (SystemLanguages{{"de-DE"}, "The system listed no preferred languages; using the display languages"}));

  system.fail_preferred_languages("class not registered");
  system.set_display_languages({});
  SystemLanguages failed = windows_preferred_languages(system);
  EXPECT_EQ(failed,
            (SystemLanguages{{},
                             "Couldn't read the system's preferred languages (class not registered); using the "
                             "display languages"}));
  // With both lists empty, the language list is empty and the script falls back to AsTranscribed.
  EXPECT_EQ(default_chinese_script(failed.languages), ChineseScript::AsTranscribed);
}

TEST(PreferredLanguages, AreReadOncePerProcess) {
  SimSystemSettings first;
  first.set_preferred_languages({"en-US", "zh-TW"});
  SimSystemSettings later;
  later.set_preferred_languages({"zh-HK"});
  const SystemLanguages& a = system_languages(first);
  const SystemLanguages& b = system_languages(later);
  // Same address: the second call returns the object cached by the first, without asking the later
  // system.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(b.languages, (std::vector<std::string>{"en-US", "zh-TW"}));
  EXPECT_EQ(later.preferred_queries(), 0);
  // The default script comes from the cached list, where zh-TW, not en-US, yields TraditionalTw.
  EXPECT_EQ(get_default_settings(later).chinese_script, ChineseScript::TraditionalTw);
}

struct ScriptCase {
  const char* tag;
  std::optional<ChineseScript> script;
};

TEST(ChineseScriptFromLocale, SubtagRule) {
  using CS = ChineseScript;
  // Case and underscores don't matter, and an explicit Hans or Hant subtag wins over the region.
  // HK and MO give the Hong Kong form, TW or a bare Hant give Taiwan, and other zh tags give
  // Simplified. yue defaults to Hong Kong even with CN. Only the zh and yue primaries count, so
  // zho and hk-zh give none.
  const ScriptCase cases[] = {
      {"zh", CS::Simplified},
      {"zh-CN", CS::Simplified},
      {"zh-TW", CS::TraditionalTw},
      {"zh_tw", CS::TraditionalTw},
      {"zh-Hant", CS::TraditionalTw},
      {"zh-Hant-HK", CS::TraditionalHk},
      {"zh-HK", CS::TraditionalHk},
      {"zh-MO", CS::TraditionalHk},
      {"zh-Hans-HK", CS::Simplified},
      {"zh-Hans-TW", CS::Simplified},
      {"ZH-HANT-TW", CS::TraditionalTw},
      {"zh-hantx", CS::Simplified},  // subtags compare whole
      {"zh-SG", CS::Simplified},
      {"yue", CS::TraditionalHk},
      {"yue-Hans", CS::Simplified},
      {"yue-TW", CS::TraditionalTw},
      {"yue-Hant-TW", CS::TraditionalTw},
      {"yue-CN", CS::TraditionalHk},
      {"en-US", std::nullopt},
      {"zho", std::nullopt},
      {"", std::nullopt},
      {"hk-zh", std::nullopt},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(chinese_script_from_locale(c.tag), c.script) << c.tag;
}

TEST(LanguageCodes, PrimaryAndCanonical) {
  const std::pair<const char*, const char*> primary[] = {
      {"en-us", "en"}, {"pt_br", "pt"}, {"no", "nb"}, {"no-NO", "nb"}, {"tl", "fil"}, {"iw", "he"},
      {"jw", "jv"},    {"EN-US", "EN"}, {"", ""},     {"-x", ""},      {"yue", "yue"},
  };
  // Keeps the text before the first hyphen or underscore, case included, and maps the legacy codes
  // no, tl, iw and jw. An empty primary, as in "-x", gives an empty string.
  for (auto [in, out] : primary) EXPECT_EQ(primary_language_code(in), out) << in;
  const std::pair<const char*, const char*> canonical[] = {
      {"EN-US", "en"}, {"NO", "nb"}, {"Zh_Hant", "zh"}, {"", ""}, {"Jw", "jv"},
  };
  // canonical_language_code also lowercases, so "Jw" reaches the jv mapping.
  for (auto [in, out] : canonical) EXPECT_EQ(canonical_language_code(in), out) << in;
}

TEST(KnownLanguages, SpeechModelLanguagesByPrimaryCode) {
  std::vector<CatalogModelLanguages> models{
      {"asr", {"en", "yue", "no", "tl", "JW", "pt-BR"}},
      {"asr", {"en", "fi"}},
      {"langid", {"xx"}},
      {"vad", {"vv"}},
      {"ASR", {"ww"}},
  };
  // Only entries of kind "asr", compared case-sensitively, contribute, each as its canonical
  // primary code: no becomes nb, JW becomes jv, pt-BR becomes pt, and the duplicate en collapses.
  auto set = known_language_set(models);
  EXPECT_EQ(set, (std::set<std::string, std::less<>>{"en", "yue", "nb", "fil", "jv", "pt", "fi"}));

  int builds = 0;
  auto catalog = [&] {
    ++builds;
    return models;
  };
  for (const char* yes : {"en", "yue", "nb", "fil", "jv"}) EXPECT_TRUE(is_known_language(yes, catalog)) << yes;
  for (const char* no : {"EN", "en-us", "no", "tl", "jw", "xx", "ww", ""}) {
    EXPECT_FALSE(is_known_language(no, catalog)) << no;
  }
  // Across the thirteen lookups the catalog function runs once. Lookups compare exactly, so EN,
  // en-us and the uncanonical no or tl are unknown.
  EXPECT_EQ(builds, 1);
}

TEST(LightTheme, SystemSettingThenMainWindowThenDark) {
  SimSystemSettings system;
  int window_asks = 0;
  auto window = [&](std::optional<bool> light) {
    return [&window_asks, light] {
      ++window_asks;
      return light;
    };
  };
  system.set_light_theme(true);
  EXPECT_TRUE(system_uses_light_theme(system, window(false)));
  system.set_light_theme(false);
  EXPECT_FALSE(system_uses_light_theme(system, window(true)));
  // A set system value decides alone, and the window callback is never asked.
  EXPECT_EQ(window_asks, 0);
  system.set_light_theme(std::nullopt);
  EXPECT_TRUE(system_uses_light_theme(system, window(true)));
  EXPECT_FALSE(system_uses_light_theme(system, window(false)));
  // Without a system value the main window decides; no answer, or no callback at all, means dark.
  EXPECT_FALSE(system_uses_light_theme(system, window(std::nullopt)));
  EXPECT_FALSE(system_uses_light_theme(system, nullptr));
}

}  // namespace
}  // namespace korva::settings
