/*
 * Checks the tables that turn a failure kind and an optional detail into an English or French
 * sentence, the split of a failure text into kind and detail, the French test of an interface
 * language code, the comparison of language tags, and the lookup of a provider's configured model.
 * Most tests are case tables whose label is streamed with each failure, so a broken row names
 * itself. One test builds a real App with managed settings in a temporary directory, because
 * ui_speaks_french reads the setting from that app rather than taking a code.
 */
#include "popup/user_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/sim/system_settings_sim.h"
#include "popup/configured_model.h"
#include "popup/language.h"
#include "settings/app_state.h"

namespace korva::popup {
namespace {

// One row: a label, the language, the failure kind, an optional detail and the exact sentence
// expected.
struct MessageCase {
  const char* what;
  bool french;
  std::string kind;
  std::optional<std::string> detail;
  std::string expected;
};

// Only api_error appends its detail, trimmed and in parentheses, and drops it when it is blank or
// absent; other known kinds ignore the detail. Unknown, empty or wrongly cased kinds get the
// generic sentence.
TEST(UserMessage, KindAndDetailDecideTheSentence) {
  const MessageCase cases[] = {
      {"api_error keeps its trimmed detail", false, "api_error", "  quota exceeded  ",
       "The translation service refused the request. (quota exceeded)"},
      {"api_error in French", true, "api_error", "quota exceeded",
       "Le service de traduction a refusé la demande. (quota exceeded)"},
      {"api_error with a blank detail", false, "api_error", " \t ", "The translation service refused the request."},
      {"api_error without a detail", false, "api_error", std::nullopt,
       "The translation service refused the request."},
      {"another kind ignores its detail", false, "timeout", "after 30 s",
       "No answer from the translation service. Check your connection."},
      {"a failed modifier release", false, "release Control", std::nullopt, "Something went wrong. Try again."},
      {"kinds are case-sensitive", false, "Timeout", std::nullopt, "Something went wrong. Try again."},
      {"an empty kind", true, "", std::nullopt, "Quelque chose s'est mal passé. Réessaie."},
      {"plain blank before the question mark", true, "paste_failed", std::nullopt,
       "Impossible de coller la traduction (méthode de collage désactivée ?)."},
      {"plain apostrophes", true, "missing_api_key", std::nullopt,
       "Ajoute ta clé API dans les réglages de korva (Anthropic par défaut)."},
      {"a feature-set kind", false, "window_changed", std::nullopt,
       "The window changed while you picked the language: nothing was replaced."},
      {"a kind no action produces", true, "unsupported_platform", std::nullopt, "Pas encore disponible sur ce système."},
      {"the last feature-set kind in French", true, "secure_field", std::nullopt,
       "korva ne touche pas aux champs de mot de passe."},
  };
  for (const MessageCase& c : cases) {
    // Turns the row's owned optional string into the optional view that user_message takes; the
    // view points into the row, which outlives the call.
    std::optional<std::string_view> detail;
    if (c.detail) detail = *c.detail;
    EXPECT_EQ(user_message(c.french, c.kind, detail), c.expected) << c.what;
  }
}

// Walks every FailureKind below Other: each name must be unique, parse back to its kind, differ
// from the fallback sentence in both languages and differ between the two languages. There are 28
// such kinds, and Other alone has the empty name that an empty string parses to.
TEST(UserMessage, EveryKnownKindHasItsOwnRowInBothLanguages) {
  const std::string fallback_en = user_message(false, "no such kind");
  const std::string fallback_fr = user_message(true, "no such kind");
  std::set<std::string> names;
  for (int i = 0; i < static_cast<int>(FailureKind::Other); ++i) {
    const auto kind = static_cast<FailureKind>(i);
    const std::string name(failure_kind_name(kind));
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(failure_kind(name), kind) << name;
    EXPECT_NE(user_message(false, name), fallback_en) << name;
    EXPECT_NE(user_message(true, name), fallback_fr) << name;
    EXPECT_NE(user_message(false, name), user_message(true, name)) << name;
    // French elides only before a vowel sound: "de korva", never "d'korva".
    EXPECT_EQ(user_message(true, name).find("'korva"), std::string::npos) << name;
  }
  EXPECT_EQ(names.size(), 28u);
  EXPECT_EQ(failure_kind(""), FailureKind::Other);
  EXPECT_EQ(failure_kind_name(FailureKind::Other), "");
}

// The kind is the text before the first colon and the detail what follows it with the leading
// blank dropped, so "bad: request" keeps its second colon; without a colon there is no detail, and
// a leading colon gives an empty kind.
TEST(UserMessage, FailureTextSplitsAtTheFirstColon) {
  EXPECT_EQ(kind_of_failure("api_error: bad: request"), "api_error");
  EXPECT_EQ(detail_of_failure("api_error: bad: request"), "bad: request");
  EXPECT_EQ(kind_of_failure("nothing_selected"), "nothing_selected");
  EXPECT_EQ(detail_of_failure("nothing_selected"), std::nullopt);
  EXPECT_EQ(kind_of_failure(":x"), "");
}

TEST(UserMessage, SuffixesInBothLanguages) {
  EXPECT_EQ(supplied_text_suffix(false), "Here is what you said, to copy.");
  EXPECT_EQ(supplied_text_suffix(true), "Voici ce que tu as dit, à copier.");
  EXPECT_EQ(text_unchanged_suffix(false), "Your text was not changed.");
  EXPECT_EQ(text_unchanged_suffix(true), "Ton texte n'a pas été modifié.");
}

// The rows show a trimmed, case-insensitive test for a leading "fr": "français" and " FR " pass,
// while "f", "de-fr", blanks and the empty code fail.
TEST(SpeaksFrench, InterfaceLanguageCodes) {
  const std::pair<const char*, bool> cases[] = {
      {"fr", true}, {"FR-ca", true}, {" FR ", true}, {"fr-CA", true}, {"français", true},
      {"f", false}, {"", false},     {"de-fr", false}, {"en", false}, {"  ", false},
  };
  for (auto [code, french] : cases) EXPECT_EQ(speaks_french(code), french) << '"' << code << '"';
}

// The two updates must flip the answer from true to false, so a value read once and kept would
// fail the second check.
TEST(SpeaksFrench, TheApplicationsSettingIsReadOnEveryCall) {
  const auto dir = std::filesystem::temp_directory_path() / ("korva-popup-texts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  shell::AppOptions options;
  options.app_data_dir = dir;
  shell::App app = shell::App::create(options);
  settings::ApiKeyProtection keys{dir / "config" / "user.key"};
  settings::manage_settings(app, std::make_shared<platform::sim::SimSystemSettings>(), keys, {});
  settings::update_settings(app, [](settings::AppSettings& s) { s.app_language = "FR-ca"; });
  EXPECT_TRUE(ui_speaks_french(app));
  settings::update_settings(app, [](settings::AppSettings& s) { s.app_language = "de-fr"; });
  EXPECT_FALSE(ui_speaks_french(app));
  // The app is shut down before its directory is removed.
  app.shutdown();
  std::filesystem::remove_all(dir);
}

// Tags compare trimmed and case-insensitive. For most languages only the base counts, so "en-US"
// matches "en_GB" and "fr" matches "fr-CA". For zh the whole tag must match, so "zh-TW" differs
// from "zh-CN", "zh" and even "zh_TW". Each pair is checked both ways round.
TEST(SameLanguage, TagsOfOneLanguage) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"en-US", "en_GB", true}, {" EN ", "en", true},     {"zh-tw", "ZH-TW", true},  {"", "", true},
      {"fr", "fr-CA", true},    {"zh-TW", "zh-CN", false}, {"zh", "zh-Hans", false}, {"zh-TW", "zh_TW", false},
      {"pt", "es", false},      {"zh", "zh-TW", false},    {"en", "", false},        {" zh-TW", "zh-tw ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_language(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(same_language(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// The provider key must match exactly, case included; the model is returned trimmed, and a blank,
// empty or missing entry gives no model.
TEST(ConfiguredModel, TrimmedModelOfTheProvider) {
  settings::AppSettings s;
  s.post_process_models = {{"anthropic", "  claude-x  "}, {"openai", "   "}, {"groq", ""}};
  EXPECT_EQ(configured_model(s, "anthropic"), "claude-x");
  EXPECT_EQ(configured_model(s, "openai"), std::nullopt);
  EXPECT_EQ(configured_model(s, "groq"), std::nullopt);
  EXPECT_EQ(configured_model(s, "custom"), std::nullopt);
  EXPECT_EQ(configured_model(s, "Anthropic"), std::nullopt);
  s.post_process_models.clear();
  EXPECT_EQ(configured_model(s, "anthropic"), std::nullopt);
}

}  // namespace
}  // namespace korva::popup
