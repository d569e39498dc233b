/*
 * Checks the language-code helpers through their results. normalize_language turns a tag of any
 * case, separator or padding into a canonical code, or into an empty string. system_language asks
 * the settings anew on each call and falls back to English. effective_user_language prefers a
 * saved code over the system's. The base-language helpers compare primary subtags and keep Chinese
 * scripts apart.
 */
#include "crosslang/language_tags.h"

#include <gtest/gtest.h>

#include "crosslang/memory_record.h"
#include "platform/sim/system_settings_sim.h"

namespace korva::crosslang {
namespace {

TEST(NormalizeLanguage, CanonicalCodes) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"en-US", "en"},     {"  EN_gb ", "en"},   {"pt_br", "pt-BR"}, {"pt-PT", "pt"},       {"zh-HK", "zh-TW"},
      {"zh-Hant-CN", "zh-TW"}, {"zh-Hans-CN", "zh"}, {"zh-mo", "zh-TW"}, {"nb-NO", "no"}, {"nn", "no"},
      {"fil", "fil"},      {"por-BR", "por"},    {"pt--br", "pt-BR"}, {"pt-Latn-BR", "pt-BR"}, {"en-", "en"},
      {"-en", ""},         {"english", ""},      {"e", ""},          {"12", ""},          {"123", ""},
      {"ñu", ""},          {"", ""},             {"\u00A0fr\u3000", "fr"}, {"es-419", "es"},
  };
  // The guillemets around the input make leading and trailing spaces visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(normalize_language(c.input), c.expected) << "input «" << c.input << "»";
}

TEST(SystemLanguage, AskedOnEveryCallAndFallsBackToEnglish) {
  platform::sim::SimSystemSettings system;
  EXPECT_EQ(system_language(system), "en");  // the system names none
  system.set_display_languages({"de-DE", "en-US"});
  EXPECT_EQ(system_language(system), "de");
  system.set_display_languages({"zh_TW"});
  EXPECT_EQ(system_language(system), "zh-TW");
  system.set_display_languages({"C", "fr"});  // the first is not a language
  EXPECT_EQ(system_language(system), "en");
  // Four calls above make four queries, so no answer is cached between these calls.
  EXPECT_EQ(system.display_queries(), 4);
}

TEST(EffectiveUserLanguage, SavedCodeElseSystem) {
  platform::sim::SimSystemSettings system;
  system.set_display_languages({"de-DE"});
  KorvaData data;
  EXPECT_EQ(effective_user_language(data, system), "de");
  data.user_language = "fr_CA";
  EXPECT_EQ(effective_user_language(data, system), "fr");
  // An empty saved code counts as none, so the system's language comes back.
  data.user_language = "";
  EXPECT_EQ(effective_user_language(data, system), "de");
}

TEST(BaseLanguage, PrimarySubtagInLowerCase) {
  EXPECT_EQ(base_language(" pt_BR "), "pt");
  EXPECT_EQ(base_language("ZH-Hant"), "zh");
  EXPECT_EQ(base_language("  "), "");
  EXPECT_EQ(base_language("fil"), "fil");
}

TEST(SameBaseLanguage, ChineseScriptsDifferOtherRegionsDoNot) {
  EXPECT_TRUE(same_base_language("pt-BR", "pt"));
  EXPECT_TRUE(same_base_language("en_US", "EN"));
  EXPECT_TRUE(same_base_language("zh-CN", "zh-Hans"));
  // Traditional Chinese normalises to zh-TW while simplified forms become zh, so these two do not
  // share a base.
  EXPECT_FALSE(same_base_language("zh", "zh-TW"));
  EXPECT_FALSE(same_base_language("en", ""));
  // A code that normalises to nothing matches nothing, not even itself.
  EXPECT_FALSE(same_base_language("123", "123"));
  EXPECT_FALSE(same_base_language("de", "nl"));
}

}  // namespace
}  // namespace korva::crosslang
