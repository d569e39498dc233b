/*
 * Tests apply_settings_migrations one step at a time. Each case starts from the defaults for an
 * en-US system and builds the JSON object a complete record would store. It then removes or
 * rewrites single members so the object looks like an older store. Migrate runs the migrations
 * with a chosen preferred-language list and a fixed set of known codes, and keeps the changed and
 * write_back flags for the checks. A last test covers merge_default_bindings, which adds missing
 * default shortcuts and logs each addition.
 */
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "settings/defaults.h"
#include "settings/migrations.h"
#include "settings/tests/test_support.h"

namespace korva::settings {
namespace {

using nlohmann::json;

// Languages the speech models know in these tests.
const std::set<std::string, std::less<>> kKnown{"en", "de", "fr", "it", "ja", "zh", "yue", "fi"};

// Holds the preferred languages and the latest outcome, so one Migrate can run several times and
// each run overwrites outcome. The record is taken by value and returned migrated.
struct Migrate {
  std::vector<std::string> preferred;
  MigrationOutcome outcome;
  AppSettings run(AppSettings s, const json& stored) {
    // The migrations treat a language code as known only if it is in kKnown.
    MigrationEnv env{preferred, [](std::string_view code) { return kKnown.contains(code); }};
    outcome = apply_settings_migrations(s, stored, env);
    return s;
  }
};

// The stored object of a record that is complete and current.
json complete(const AppSettings& s) {
  // The object the record would store, built with the keys of a scratch test Env.
  testing::Env env;
  return to_json_value(s, env.keys);
}

AppSettings base_record() {
  testing::Env env;
  // Defaults for a system whose preferred languages are en-US; each test then changes only the
  // members it needs.
  return get_default_settings(env.system, {{"en-US"}, std::nullopt});
}

TEST(Migrations, CompleteCurrentStoreIsLeftAlone) {
  AppSettings s = base_record();
  s.onboarding_completed = true;
  s.spoken_languages = {"fi"};
  Migrate m;
  EXPECT_EQ(m.run(s, complete(s)), s);
  EXPECT_FALSE(m.outcome.changed);
  EXPECT_FALSE(m.outcome.write_back);
}

TEST(Migrations, MissingOnboardingFollowsTheSelectedModel) {
  AppSettings s = base_record();
  s.spoken_languages = {"en"};
  json stored = complete(s);
  stored.erase("onboarding_completed");
  Migrate m;
  // With onboarding_completed absent, the flag follows selected_model: the default model gives
  // false and whisper-small gives true.
  EXPECT_FALSE(m.run(s, stored).onboarding_completed);
  EXPECT_TRUE(m.outcome.changed);
  s.selected_model = "whisper-small";
  EXPECT_TRUE(m.run(s, stored).onboarding_completed);
  // Present, the flag is kept whatever the model.
  s.onboarding_completed = false;
  EXPECT_FALSE(m.run(s, complete(s)).onboarding_completed);
  EXPECT_FALSE(m.outcome.changed);
}

TEST(Migrations, MissingWhatsNewBecomesEmptyOnce) {
  AppSettings s = base_record();
  json stored = complete(s);
  stored.erase("whats_new_last_seen_version");
  Migrate m;
  AppSettings out = m.run(s, stored);
  EXPECT_EQ(out.whats_new_last_seen_version, "");
  EXPECT_TRUE(m.outcome.write_back);
  // The written-back object makes the next run a no-op.
  m.run(out, complete(out));
  EXPECT_FALSE(m.outcome.write_back);
}

TEST(Migrations, ActivationFromTheLegacyPushToTalkKey) {
  struct Case {
    json push_to_talk;
    ShortcutActivation expected;
    bool changed;
  };
  // Only a JSON boolean in the legacy push_to_talk key counts: true gives PushToTalk and false
  // gives Toggle. Text, numbers and null leave the default HoldOrToggle and are no change.
  const Case cases[] = {
      {true, ShortcutActivation::PushToTalk, true},
      {false, ShortcutActivation::Toggle, true},
      {"true", ShortcutActivation::HoldOrToggle, false},
      {1, ShortcutActivation::HoldOrToggle, false},
      {nullptr, ShortcutActivation::HoldOrToggle, false},
  };
  for (const Case& c : cases) {
    AppSettings s = base_record();
    json stored = complete(s);
    stored.erase("shortcut_activation");
    stored["push_to_talk"] = c.push_to_talk;
    Migrate m;
    EXPECT_EQ(m.run(s, stored).shortcut_activation, c.expected) << c.push_to_talk;
    EXPECT_EQ(m.outcome.changed, c.changed) << c.push_to_talk;
  }
  // A present activation wins over the legacy key.
  AppSettings s = base_record();
  json stored = complete(s);
  stored["push_to_talk"] = true;
  Migrate m;
  // shortcut_activation is still present, so push_to_talk true is ignored and the default stays.
  EXPECT_EQ(m.run(s, stored).shortcut_activation, ShortcutActivation::HoldOrToggle);
}

struct SpokenCase {
  const char* selected;
  const char* app;
  const char* stored_script;  // nullptr: member absent
  std::vector<std::string> preferred;
  std::vector<std::string> expected;
};

TEST(Migrations, SpokenLanguagesOfAnOnboardedPerson) {
  // Expected lists give the exact order the migration builds. In row one, with auto selected, the
  // list starts with app language en and takes de and fr but not it. In row two it starts with the
  // selected ja and ends with en. A simplified stored script puts zh first, and an unknown app
  // language such as pt-BR falls back to en.
  const SpokenCase cases[] = {
      {"auto", "en", "as_transcribed", {"de-DE", "fr-FR", "it-IT"}, {"en", "de", "fr"}},
      {"ja", "de", "as_transcribed", {"de-DE", "fr-FR"}, {"ja", "de", "fr", "en"}},
      {"auto", "en", "simplified", {}, {"zh", "en"}},
      // A Chinese selected language gives no extra hint.
      {"zh-TW", "en", "traditional_tw", {"fr"}, {"zh", "en", "fr"}},
      // A non-text stored script is no hint; unknown codes are skipped silently.
      {"auto", "xx", nullptr, {"EN-gb", "tlh", "it"}, {"en", "it"}},
      {"auto", "pt-BR", "as_transcribed", {}, {"en"}},
  };
  for (const SpokenCase& c : cases) {
    SCOPED_TRACE(c.selected + std::string("/") + c.app);
    AppSettings s = base_record();
    s.onboarding_completed = true;
    s.selected_language = c.selected;
    s.app_language = c.app;
    json stored = complete(s);
    // Overrides the serialised script so the migration sees exactly the stored member the row
    // names.
    if (c.stored_script) {
      stored["chinese_script"] = c.stored_script;
    } else {
      stored["chinese_script"] = 5;
    }
    Migrate m{c.preferred};
    EXPECT_EQ(m.run(s, stored).spoken_languages, c.expected);
    // Every row fills the empty list, so each counts as a change.
    EXPECT_TRUE(m.outcome.changed);
  }
  // Not onboarded, or a list already there: untouched.
  AppSettings s = base_record();
  // Not onboarded: the preferred de goes unused and the list stays empty.
  Migrate m{{"de"}};
  EXPECT_TRUE(m.run(s, complete(s)).spoken_languages.empty());
  s.onboarding_completed = true;
  s.spoken_languages = {"fi"};
  EXPECT_EQ(m.run(s, complete(s)).spoken_languages, (std::vector<std::string>{"fi"}));
}

TEST(Migrations, ChineseScriptFromTheSelectedLanguageWhenMissing) {
  struct Case {
    const char* selected;
    ChineseScript script;
    const char* selected_after;
  };
  // Only the exact tags zh-Hans and zh-Hant are recognised; each sets its script and shortens
  // selected_language to zh. Lowercase zh-hant and other languages get AsTranscribed, which
  // replaces the TraditionalHk held in the record.
  const Case cases[] = {{"zh-Hans", ChineseScript::Simplified, "zh"},
                        {"zh-Hant", ChineseScript::TraditionalTw, "zh"},
                        {"zh-hant", ChineseScript::AsTranscribed, "zh-hant"},
                        {"de", ChineseScript::AsTranscribed, "de"}};
  for (const Case& c : cases) {
    AppSettings s = base_record();
    s.selected_language = c.selected;
    s.chinese_script = ChineseScript::TraditionalHk;  // e.g. from the system's languages
    json stored = complete(s);
    stored.erase("chinese_script");
    // zh-HK is preferred, yet zh-Hant still gives TraditionalTw, so this step ignores the system
    // list.
    Migrate m{{"zh-HK"}};
    AppSettings out = m.run(s, stored);
    EXPECT_EQ(out.chinese_script, c.script) << c.selected;
    EXPECT_EQ(out.selected_language, c.selected_after);
    EXPECT_TRUE(m.outcome.changed);
  }
}

TEST(Migrations, LegacyTraditionalIsRefined) {
  struct Case {
    std::vector<std::string> spoken;
    std::vector<std::string> preferred;
    ChineseScript expected;
  };
  // Refining the legacy "traditional" value: spoken yue gives TraditionalHk even with zh-TW
  // preferred. Otherwise whichever of zh-TW or zh-HK comes first among the preferred languages
  // decides, and zh-CN is passed over. With neither present the result stays TraditionalTw.
  const Case cases[] = {
      {{"yue", "en"}, {"zh-TW"}, ChineseScript::TraditionalHk},
      {{"en"}, {"en-US", "zh-HK"}, ChineseScript::TraditionalHk},
      {{"en"}, {"en-US", "zh-TW", "zh-HK"}, ChineseScript::TraditionalTw},
      {{"en"}, {"en-US", "zh-CN", "zh-HK"}, ChineseScript::TraditionalHk},
      {{"en"}, {"en-US"}, ChineseScript::TraditionalTw},
  };
  for (const Case& c : cases) {
    AppSettings s = base_record();
    s.onboarding_completed = true;
    s.spoken_languages = c.spoken;
    s.chinese_script = ChineseScript::TraditionalTw;  // how the reader reads "traditional"
    json stored = complete(s);
    // The legacy name lives only in the stored text, which is what the migration inspects.
    stored["chinese_script"] = "traditional";
    Migrate m{c.preferred};
    // The last preferred tag differs between rows, so it identifies a failing case.
    EXPECT_EQ(m.run(s, stored).chinese_script, c.expected) << c.preferred.back();
    EXPECT_TRUE(m.outcome.changed);
  }
}

struct VersionCase {
  const char* name;
  json version;  // null: member absent
  json device;   // null: member absent
  TranscribeAcceleratorSetting accelerator;
  std::optional<std::string> record_device;
  TranscribeAcceleratorSetting expected_accelerator;
  std::optional<std::string> expected_device;
  bool changed;
};

TEST(Migrations, SchemaVersionAndGpuDevice) {
  using A = TranscribeAcceleratorSetting;
  // Each row gives the stored version and device, the record's accelerator and device, and then
  // the expected accelerator, device and changed flag. Worked rows: version 0 with device index 2
  // and Cpu ends with Auto and no device. Version 2 keeps vulkan:1. Version 3 is left alone unless
  // Gpu has no device, which falls back to Auto. Version 9 is untouched. A fraction, text or
  // negative version counts as 0.
  const VersionCase cases[] = {
      {"v0 with a device index", 0, 2, A::Cpu, std::nullopt, A::Auto, std::nullopt, true},
      {"no version, device index", nullptr, 2, A::Cpu, std::nullopt, A::Auto, std::nullopt, true},
      {"v0 device 0 gpu", 0, 0, A::Gpu, std::nullopt, A::Auto, std::nullopt, true},
      {"v0 negative device", 0, -3, A::Cpu, std::nullopt, A::Cpu, std::nullopt, true},
      {"v0 device as text", 0, "vulkan:0", A::Cpu, "vulkan:0", A::Cpu, std::nullopt, true},
      {"v1 device text", 1, "vulkan:0", A::Gpu, "vulkan:0", A::Auto, std::nullopt, true},
      {"v1 device index", 1, 4, A::Cpu, std::nullopt, A::Cpu, std::nullopt, true},
      {"v2 keeps the device", 2, "vulkan:1", A::Gpu, "vulkan:1", A::Gpu, "vulkan:1", true},
      {"v3 untouched", 3, "vulkan:1", A::Gpu, "vulkan:1", A::Gpu, "vulkan:1", false},
      {"v3 gpu without device", 3, nullptr, A::Gpu, std::nullopt, A::Auto, std::nullopt, true},
      {"fraction counts as 0", 3.0, 7, A::Cpu, std::nullopt, A::Auto, std::nullopt, true},
      {"text counts as 0", "3", "x", A::Cpu, "x", A::Cpu, std::nullopt, true},
      {"negative counts as 0", -1, nullptr, A::Cpu, std::nullopt, A::Cpu, std::nullopt, true},
      {"higher version left", 9, "d", A::Cpu, "d", A::Cpu, "d", false},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings s = base_record();
    // The record's own version is 3 unless the row gives an unsigned integer, so rows like 3.0
    // show that the stored JSON decides.
    s.settings_schema_version = c.version.is_number_unsigned() ? c.version.get<std::uint32_t>() : 3;
    s.transcribe_accelerator = c.accelerator;
    s.transcribe_gpu_device = c.record_device;
    json stored = complete(s);
    if (c.version.is_null()) {
      stored.erase("settings_schema_version");
    } else {
      stored["settings_schema_version"] = c.version;
    }
    if (c.device.is_null()) {
      stored.erase("transcribe_gpu_device");
    } else {
      stored["transcribe_gpu_device"] = c.device;
    }
    Migrate m;
    AppSettings out = m.run(s, stored);
    EXPECT_EQ(out.transcribe_accelerator, c.expected_accelerator);
    EXPECT_EQ(out.transcribe_gpu_device, c.expected_device);
    EXPECT_EQ(m.outcome.changed, c.changed);
    // A stored version above 3 is kept; every other row ends at 3.
    if (c.version.is_number_unsigned() && c.version.get<std::uint64_t>() > 3) {
      EXPECT_EQ(out.settings_schema_version, 9u);
    } else {
      EXPECT_EQ(out.settings_schema_version, 3u);
    }
  }
}

TEST(Migrations, OverlayStyleFromTheFormerPosition) {
  struct Case {
    json position;  // null: member absent
    bool style_present;
    OverlayStyle expected;
    bool write_back;
  };
  // When overlay_style is absent it comes from the stored position: none gives None, and top or a
  // missing position gives Live. A present style keeps Minimal and needs no write.
  const Case cases[] = {
      {"none", false, OverlayStyle::None, true},
      {"top", false, OverlayStyle::Live, true},
      {nullptr, false, OverlayStyle::Live, true},
      {"none", true, OverlayStyle::Minimal, false},
  };
  for (const Case& c : cases) {
    AppSettings s = base_record();
    s.overlay_style = OverlayStyle::Minimal;
    json stored = complete(s);
    if (!c.style_present) stored.erase("overlay_style");
    if (c.position.is_null()) {
      stored.erase("overlay_position");
    } else {
      stored["overlay_position"] = c.position;
    }
    Migrate m;
    EXPECT_EQ(m.run(s, stored).overlay_style, c.expected) << c.position;
    EXPECT_EQ(m.outcome.write_back, c.write_back) << c.position;
    // The style alone is no change of the record's content.
    EXPECT_FALSE(m.outcome.changed);
  }
}

TEST(Migrations, ValueThatIsNotAnObjectHoldsNoKeys) {
  // Each non-object stored value is read as holding no members. Every step that triggers on an
  // absent member runs, and activation keeps its default because there is no boolean push_to_talk.
  for (json stored : {json("x"), json(5), json(true), json(nullptr), json::array({1, 2})}) {
    AppSettings s = base_record();
    s.selected_model = "m";
    s.selected_language = "zh-Hans";
    s.transcribe_gpu_device = "vulkan:0";
    Migrate m;
    AppSettings out = m.run(s, stored);
    EXPECT_TRUE(out.onboarding_completed);                           // step 1
    EXPECT_EQ(out.whats_new_last_seen_version, "");                  // step 2
    EXPECT_EQ(out.shortcut_activation, ShortcutActivation::HoldOrToggle);  // step 3 not
    EXPECT_EQ(out.chinese_script, ChineseScript::Simplified);        // step 5
    EXPECT_EQ(out.selected_language, "zh");
    EXPECT_EQ(out.transcribe_gpu_device, std::nullopt);              // step 7, V = 0
    EXPECT_EQ(out.transcribe_accelerator, TranscribeAcceleratorSetting::Auto);
    EXPECT_EQ(out.overlay_style, OverlayStyle::Live);                // step 9
    EXPECT_TRUE(m.outcome.write_back);
  }
}

TEST(MergeBindings, AddsOnlyWhatIsMissing) {
  // Captures log lines in memory; the sink is removed before the lines are read so later output
  // cannot mix in.
  auto sink = std::make_shared<log::MemorySink>();
  int id = log::add_sink(sink);
  AppSettings s = base_record();
  s.bindings.erase("cancel");
  s.bindings.at("transcribe").current_binding = "f9";
  s.bindings.emplace("custom", ShortcutBinding{"custom", "C", "D", "a", "b"});
  // Returns true when something was added. cancel comes back from the defaults, while the user's
  // f9 for transcribe and the custom binding are kept. A second merge adds nothing and returns
  // false.
  EXPECT_TRUE(merge_default_bindings(s));
  EXPECT_EQ(s.bindings.at("cancel"), default_bindings().at("cancel"));
  EXPECT_EQ(s.bindings.at("transcribe").current_binding, "f9");
  EXPECT_TRUE(s.bindings.contains("custom"));
  EXPECT_FALSE(merge_default_bindings(s));
  log::remove_sink(id);
  std::vector<std::string> lines;
  for (const auto& l : sink->lines()) {
    if (l.target == kSettingsTarget) lines.push_back(l.message);
  }
  // Only the one added binding is logged under kSettingsTarget.
  EXPECT_EQ(lines, std::vector<std::string>{"Adding missing binding: cancel"});

  AppSettings empty = base_record();
  empty.bindings.clear();
  // With no bindings at all, the merge restores the full default set.
  EXPECT_TRUE(merge_default_bindings(empty));
  EXPECT_EQ(empty.bindings, default_bindings());
}

}  // namespace
}  // namespace korva::settings
