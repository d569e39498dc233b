// The start-up's pure decisions: the languages page script, the first-run
// post-processing defaults and whether the main window is shown at start.
#include <gtest/gtest.h>

#include <set>

#include "app/startup_rules.h"

namespace korva::app {
namespace {

using audio::PermissionAccess;

// Plays the part of the known-language check. The transparent comparator lets contains take a
// string_view without building a std::string.
bool known(std::string_view code) {
  static const std::set<std::string, std::less<>> codes{"en", "fr", "de", "it", "es", "zh", "ja", "nb"};
  return codes.contains(code);
}

TEST(SystemLanguages, SuggestionFromThePreferredLanguages) {
  struct Case {
    std::vector<std::string> preferred;
    std::string json;
  };
  // Known codes are reduced to their base language and unknown ones are dropped. At most three are
  // taken from the list, then "en" is added if absent. In the first case fr, de and it are kept,
  // es is cut, and en is appended. In the fourth, en is already among the three.
  for (const Case& c : std::vector<Case>{
           {{"fr-FR", "de-DE", "it-IT", "es-ES"}, R"({"languages":["fr","de","it","en"],"chinese_script":null})"},
           {{"zh-TW", "en-US"}, R"({"languages":["zh","en"],"chinese_script":"traditional_tw"})"},
           {{"en-US", "en-GB"}, R"({"languages":["en"],"chinese_script":null})"},
           {{"en-US", "fr-FR", "de-DE", "it-IT"}, R"({"languages":["en","fr","de"],"chinese_script":null})"},
           {{}, R"({"languages":["en"],"chinese_script":null})"},
           {{"xx-YY", "tlh"}, R"({"languages":["en"],"chinese_script":null})"},
           {{"ja-JP", "zh-HK"}, R"({"languages":["ja","zh","en"],"chinese_script":"traditional_hk"})"},
           // Legacy and upper-case forms are canonical before the comparison.
           {{"NO", "nb-NO", "FR_ca"}, R"({"languages":["nb","fr","en"],"chinese_script":null})"},
           // The script comes from the whole list, past the third code.
           {{"fr", "de", "it", "zh-CN"}, R"({"languages":["fr","de","it","en"],"chinese_script":"simplified"})"},
       }) {
    // dump() gives compact JSON, so the comparison also fixes key order and spacing.
    EXPECT_EQ(system_language_suggestion(c.preferred, known).dump(), c.json) << c.preferred.size();
  }
}

TEST(SystemLanguages, PageScriptWrapsTheCompactJson) {
  std::vector<std::string> preferred{"fr-FR", "de-DE", "it-IT", "es-ES"};
  // The script assigns the same compact JSON to a window global.
  EXPECT_EQ(system_languages_init_script(system_language_suggestion(preferred, known)),
            R"(window.__KORVA_SYSTEM_LANGUAGES__ = {"languages":["fr","de","it","en"],"chinese_script":null};)");
}

TEST(PostProcessDefaults, OnlyAProviderWithoutAKeyGivesWay) {
  struct Case {
    std::string name;
    std::string provider;
    std::map<std::string, std::string> keys;
    std::map<std::string, std::string> models;
    bool changed;
    std::string provider_after;
    std::string anthropic_model_after;
  };
  // A blank key, including the full-width space, counts as missing and switches the provider to
  // anthropic. An existing anthropic model is kept, while a blank one gets the default. "key kept"
  // still reports a change because the anthropic model was filled in. Provider names are compared
  // case-sensitively.
  for (const Case& c : std::vector<Case>{
           {"blank key", "openai", {{"openai", "  \u3000"}}, {}, true, "anthropic", "claude-haiku-5-5"},
           {"no key entry", "groq", {}, {{"anthropic", "mine"}}, true, "anthropic", "mine"},
           {"key kept", "groq", {{"groq", "gsk"}}, {}, true, "groq", "claude-haiku-5-5"},
           {"custom stays", "custom", {}, {{"anthropic", " spaced "}}, false, "custom", " spaced "},
           {"anthropic blank model", "anthropic", {}, {{"anthropic", "\t"}}, true, "anthropic", "claude-haiku-5-5"},
           {"nothing to do", "anthropic", {}, {{"anthropic", "claude-x"}}, false, "anthropic", "claude-x"},
           {"case matters", "Anthropic", {}, {{"anthropic", "m"}}, true, "anthropic", "m"},
       }) {
    settings::AppSettings s;
    s.post_process_provider_id = c.provider;
    s.post_process_api_keys.entries = c.keys;
    s.post_process_models = c.models;
    // Set in every case to show that only the anthropic model is ever touched.
    s.post_process_models["openai"] = "gpt";
    EXPECT_EQ(apply_post_process_defaults(s), c.changed) << c.name;
    EXPECT_EQ(s.post_process_provider_id, c.provider_after) << c.name;
    EXPECT_EQ(s.post_process_models["anthropic"], c.anthropic_model_after) << c.name;
    EXPECT_EQ(s.post_process_models["openai"], "gpt") << "other models are left alone: " << c.name;
    // The keys are never changed, whatever the case.
    EXPECT_EQ(s.post_process_api_keys.entries, c.keys) << c.name;
  }
}

TEST(FirstShow, ConsentCombination) {
  constexpr auto A = PermissionAccess::Allowed, D = PermissionAccess::Denied, U = PermissionAccess::Unknown;
  struct Case {
    MicrophoneConsent consent;
    bool denied;
  };
  // Fields are machine, user, desktop_apps. A denial on the machine switch wins. After that, the
  // desktop programs' switch decides unless it is Unknown, in which case the user's switch
  // decides.
  for (const Case& c : std::vector<Case>{
           {{D, A, A}, true},   // the machine-wide switch
           {{U, U, D}, true},   // the desktop programs' switch
           {{U, D, U}, true},   // the user's, when the desktop programs' says nothing
           {{U, D, A}, false},  // the desktop programs' allow wins over the user's deny
           {{A, A, A}, false},
           {{U, U, U}, false},
       }) {
    EXPECT_EQ(microphone_denied(c.consent), c.denied)
        << static_cast<int>(c.consent.machine) << static_cast<int>(c.consent.user)
        << static_cast<int>(c.consent.desktop_apps);
  }
}

TEST(FirstShow, TheTableOfStarts) {
  constexpr auto D = PermissionAccess::Denied, U = PermissionAccess::Unknown;
  struct Case {
    std::string name;
    FirstShowInputs in;
    MicrophoneConsent consent;
    FirstShow expected;
    bool consent_read;
  };
  // Parameters follow the field order of FirstShowInputs as assigned below.
  auto in = [](bool cli_hidden, bool no_tray, bool setting_hidden, bool tray_icon, bool model) {
    FirstShowInputs i;
    i.cli_start_hidden = cli_hidden;
    i.no_tray = no_tray;
    i.setting_start_hidden = setting_hidden;
    i.show_tray_icon = tray_icon;
    i.model_downloaded = model;
    return i;
  };
  // Each case is a copy so read_consent can be set on it. Consent is read only when a model is
  // downloaded. Without a tray icon, or with --no-tray, a hidden start still shows the window. A
  // denial with a model shows the window even when a hidden start was asked for.
  for (Case c : std::vector<Case>{
           {"plain start", in(false, false, false, true, false), {}, {true, false}, false},
           {"start hidden with tray", in(false, false, true, true, false), {}, {false, false}, false},
           {"--start-hidden with tray", in(true, false, false, true, false), {}, {false, false}, false},
           {"start hidden, --no-tray", in(false, true, true, true, false), {}, {true, false}, false},
           {"no tray icon, --start-hidden", in(true, false, false, false, false), {}, {true, false}, false},
           {"denied with a model", in(true, false, true, true, true), {D, U, U}, {true, true}, true},
           {"allowed with a model", in(true, false, false, true, true), {U, U, U}, {false, false}, true},
           {"denied without a model", in(true, false, true, true, false), {D, D, D}, {false, false}, false},
       }) {
    bool read = false;
    // Records whether decide_first_show asked for consent at all.
    c.in.read_consent = [&] {
      read = true;
      return c.consent;
    };
    FirstShow got = decide_first_show(c.in);
    EXPECT_EQ(got.show, c.expected.show) << c.name;
    EXPECT_EQ(got.consent_denied, c.expected.consent_denied) << c.name;
    EXPECT_EQ(read, c.consent_read) << c.name;
  }
}

}  // namespace
}  // namespace korva::app
