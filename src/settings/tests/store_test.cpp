#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/portable_data.h"
#include "settings/defaults.h"
#include "settings/json_form.h"
#include "settings/store.h"
#include "settings/tests/memory_store.h"
#include "settings/tests/test_support.h"

namespace korva::settings {
namespace {

using nlohmann::json;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_portable_data_dir_for_tests();
    sink_id_ = log::add_sink(sink_);
  }
  void TearDown() override {
    log::remove_sink(sink_id_);
    reset_portable_data_dir_for_tests();
  }

  testing::MemoryDocument& doc() { return stores_.doc(kSettingsStoreFile); }
  void put(const char* settings_text) { doc().put(kSettingsKey, json::parse(settings_text)); }
  json stored() { return doc().peek(kSettingsKey).value(); }

  std::vector<std::string> lines(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : sink_->lines()) {
      if (l.level == level && l.target == kSettingsTarget) out.push_back(l.message);
    }
    return out;
  }
  std::vector<std::string> warnings() const { return lines(log::Level::Warn); }

  AppSettings defaults() { return store_.default_settings(); }

  testing::Env env_;
  testing::MemoryStores stores_;
  SystemLanguages preferred_{{"en-US", "de-DE"}, std::nullopt};
  std::set<std::string, std::less<>> known_{"en", "de", "fr", "zh"};
  SettingsStore store_{stores_, env_.system, env_.keys,
                       LanguageFacts{[this]() -> const SystemLanguages& { return preferred_; },
                                     [this](std::string_view c) { return known_.contains(c); }}};
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

TEST_F(Store, FirstStartStoresTheDefaultsSilently) {
  AppSettings s = store_.get_settings();
  EXPECT_EQ(s, defaults());
  EXPECT_EQ(s.whats_new_last_seen_version, "0.11.1");
  EXPECT_EQ(s.settings_schema_version, 3u);
  // The record, and beside it the note that its limit and period wait for
  // the history's answer (see below).
  EXPECT_EQ(doc().sets(), 2);
  EXPECT_EQ(stored(), to_json_value(s, env_.keys));
  EXPECT_TRUE(sink_->lines().empty());
  // The stored object is complete and current: the next read sets nothing.
  EXPECT_EQ(store_.get_settings(), s);
  EXPECT_EQ(doc().sets(), 2);
  EXPECT_EQ(stores_.opened(), (std::vector<std::filesystem::path>{"settings_store.json", "settings_store.json"}));
}

TEST_F(Store, PortableModePutsTheFileInTheDataFolder) {
  record_portable_data_dir(std::filesystem::path("/portable/Data"));
  EXPECT_EQ(settings_store_path(), std::filesystem::path("/portable/Data/settings_store.json"));
  store_.write_settings(defaults());
  EXPECT_EQ(stores_.opened().back(), std::filesystem::path("/portable/Data/settings_store.json"));
  EXPECT_EQ(stores_.doc("/portable/Data/settings_store.json").sets(), 1);
}

TEST_F(Store, ValueThatIsNotAnObjectFallsBackToMigratedDefaults) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("hello")", "invalid type: string \"hello\", expected struct AppSettings"},
      {"5", "invalid type: integer `5`, expected struct AppSettings"},
      {"true", "invalid type: boolean `true`, expected struct AppSettings"},
      {"null", "invalid type: null, expected struct AppSettings"},
  };
  for (const auto& [value, error] : cases) {
    SCOPED_TRACE(value);
    sink_->clear();
    put(value);
    AppSettings s = store_.get_settings();
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Failed to parse stored settings (" + std::string(error) + "); salvaging valid fields",
                              "Stored settings are not a JSON object; falling back to defaults"}));
    AppSettings expected = defaults();
    expected.whats_new_last_seen_version = "";  // migrated as a store without keys
    EXPECT_EQ(s, expected);
    EXPECT_EQ(stored(), to_json_value(expected, env_.keys));
  }
}

// A history limit or retention period that the record does not give (no
// record, settings that could not be read, the member missing or dropped) is
// no choice of the person's: the store notes it beside the record (where
// readers of the record alone never look) and stores the defaults, so the
// note alone tells the tale. Once the history is asked, defaults that would
// delete nothing apply as on a first start; otherwise the note holds the
// retention until the person chooses a limit or period; so does a file that
// could not be read, whatever the history holds. A record that gives both
// holds nothing.
TEST_F(Store, ARetentionNotReadFromTheRecordWaitsForTheHistoryAndThenForAChoice) {
  struct Case {
    const char* name;
    std::optional<const char*> stored;
    std::optional<std::filesystem::path> damaged;
    std::optional<SettingsReset> reset;
    std::uint64_t limit_in_force = 5;
  };
  const std::filesystem::path aside = "/data/settings_store.json.corrupt-20260101T120000Z";
  const Case cases[] = {
      {"record with both", R"({"history_limit": 50, "recording_retention_period": "never"})", std::nullopt,
       std::nullopt, 50},
      {"first start or deleted file", std::nullopt, std::nullopt, SettingsReset{}},
      {"record without the period", R"({"history_limit": 50})", std::nullopt, SettingsReset{}, 50},
      {"record without the limit", R"({"recording_retention_period": "never"})", std::nullopt, SettingsReset{}},
      {"limit written as text", R"({"history_limit": "50", "recording_retention_period": "never"})", std::nullopt,
       SettingsReset{}},
      {"period dropped", R"({"history_limit": 50, "recording_retention_period": 3})", std::nullopt, SettingsReset{},
       50},
      {"array that ends before them", "[3]", std::nullopt, SettingsReset{}},
      {"file set aside", std::nullopt, aside, SettingsReset{aside}},
      {"file left unread", std::nullopt, std::filesystem::path("/data/settings_store.json"),
       SettingsReset{std::filesystem::path("/data/settings_store.json")}},
      {"record that is not one", "42", std::nullopt, SettingsReset{}},
  };
  for (const Case& c : cases) {
    for (const bool would_delete : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (would_delete ? ", history that the defaults cut" : ", history they keep"));
      testing::MemoryStores stores;
      testing::MemoryDocument& file = stores.doc(kSettingsStoreFile);
      if (c.stored) file.put(kSettingsKey, json::parse(*c.stored));
      if (c.damaged) file.set_damaged(*c.damaged);
      SettingsStore store{stores, env_.system, env_.keys,
                          LanguageFacts{[this]() -> const SystemLanguages& { return preferred_; },
                                        [this](std::string_view code) { return known_.contains(code); }}};
      EXPECT_EQ(store.pending_reset(), c.reset);
      EXPECT_EQ(store.retention_chosen(), !c.reset);
      EXPECT_EQ(store.memory()->retention_chosen(), !c.reset);
      // The record is stored whole, the defaults standing in.
      EXPECT_EQ(file.peek(kSettingsKey)->size(), kAppSettingsKeys.size());
      EXPECT_EQ(file.peek(kSettingsKey)->at("history_limit"), c.limit_in_force);
      if (c.reset) {
        const json kept_at = c.reset->kept_at ? json(c.reset->kept_at->string()) : json(nullptr);
        EXPECT_EQ(file.peek(kSettingsResetKey), (json{{"kept_at", kept_at}}));
      } else {
        EXPECT_FALSE(file.peek(kSettingsResetKey));
      }

      std::optional<std::uint64_t> asked_with;
      const std::optional<SettingsReset> stands = store.settle_reset([&](const AppSettings& s) {
        asked_with = s.history_limit;
        return would_delete;
      });
      if (!c.reset) {
        EXPECT_EQ(stands, std::nullopt);
        EXPECT_EQ(asked_with, std::nullopt) << "the history is not asked";
        continue;
      }
      // A file that could not be read stands whatever the history holds.
      if (!c.reset->kept_at) {
        EXPECT_EQ(asked_with, c.limit_in_force);
      }
      if (!would_delete && !c.reset->kept_at) {
        // Nothing is lost to the defaults: they apply, now and later.
        EXPECT_EQ(stands, std::nullopt);
        EXPECT_FALSE(file.peek(kSettingsResetKey));
        EXPECT_TRUE(store.retention_chosen());
        EXPECT_TRUE(store.memory()->retention_chosen());
        (void)store.get_settings();
        EXPECT_FALSE(file.peek(kSettingsResetKey)) << "the next read notes nothing";
        continue;
      }
      EXPECT_EQ(stands, c.reset);
      EXPECT_FALSE(store.retention_chosen());
      // Other changes leave the hold; choosing the limit answers it.
      (void)store.update_settings([](AppSettings& s) { s.theme = Theme::Dark; });
      EXPECT_FALSE(store.retention_chosen());
      AppSettings chosen = store.choose_retention([](AppSettings& s) { s.history_limit = 50; });
      EXPECT_EQ(chosen.history_limit, 50u);
      EXPECT_EQ(store.pending_reset(), std::nullopt);
      EXPECT_FALSE(file.peek(kSettingsResetKey));
      EXPECT_EQ(file.peek(kSettingsKey)->at("history_limit"), 50);
      EXPECT_EQ(store.memory()->retention_chosen(), true);
      EXPECT_EQ(store.memory()->settings()->history_limit, 50u);
    }
  }
}

// The store of an older version, damaged: a text where a number belongs, a
// legacy push-to-talk flag and the former hidden overlay position.
constexpr const char* kDamaged =
    R"({"history_limit":"x","theme":"dark","push_to_talk":true,"overlay_position":"none"})";

TEST_F(Store, DamagedOldStoreIsSalvagedMigratedAndWrittenBackOnce) {
  put(kDamaged);
  AppSettings s = store_.get_settings();
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Failed to parse stored settings (invalid type: string \"x\", expected usize); "
                            "salvaging valid fields",
                            "Dropping invalid settings field 'history_limit', keeping its default"}));
  EXPECT_EQ(s.history_limit, 5u);
  EXPECT_EQ(s.theme, Theme::Dark);
  EXPECT_EQ(s.overlay_position, OverlayPosition::Bottom);
  EXPECT_EQ(s.overlay_style, OverlayStyle::None);
  EXPECT_EQ(s.shortcut_activation, ShortcutActivation::PushToTalk);
  EXPECT_FALSE(s.onboarding_completed);
  EXPECT_EQ(s.whats_new_last_seen_version, "");
  EXPECT_EQ(s.chinese_script, ChineseScript::AsTranscribed);
  EXPECT_EQ(s.settings_schema_version, 3u);
  EXPECT_EQ(s.bindings, default_bindings());

  // Written back once, with exactly the record's 67 keys in byte order; the
  // legacy key is gone. The dropped limit is noted beside it.
  EXPECT_EQ(doc().sets(), 2);
  EXPECT_TRUE(doc().peek(kSettingsResetKey));
  json back = stored();
  std::vector<std::string> keys;
  for (const auto& [k, v] : back.items()) keys.push_back(k);
  std::vector<std::string> sorted(kAppSettingsKeys.begin(), kAppSettingsKeys.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted);
  EXPECT_TRUE(back.dump().starts_with(R"({"airpods_mode":false,"always_on_microphone":false,"app_language":)"));
  EXPECT_EQ(back["overlay_position"], "bottom");
  EXPECT_EQ(back["overlay_style"], "none");

  // The next read is silent and stores nothing.
  sink_->clear();
  EXPECT_EQ(store_.get_settings(), s);
  EXPECT_TRUE(sink_->lines().empty());
  EXPECT_EQ(doc().sets(), 2);
}

TEST_F(Store, TwoBadMembersAreDroppedInKeyOrder) {
  put(R"({"vad_backend":"loud","audio_feedback":"yes","theme":"light"})");
  AppSettings s = store_.get_settings();
  std::vector<std::string> w = warnings();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1], "Dropping invalid settings field 'audio_feedback', keeping its default");
  EXPECT_EQ(w[2], "Dropping invalid settings field 'vad_backend', keeping its default");
  EXPECT_EQ(s.theme, Theme::Light);
  EXPECT_EQ(s.vad_backend, VadBackend::Silero);
}

// A version-0 store: written before the schema marker existed, with a device
// index and a chosen model, and without the later keys.
TEST_F(Store, VersionZeroStoreIsMigrated) {
  put(R"({"selected_model":"small","selected_language":"zh-Hant","app_language":"fr",
          "transcribe_gpu_device":1,"transcribe_accelerator":"gpu","push_to_talk":false,
          "bindings":{"transcribe":{"id":"transcribe","name":"Transcribe","description":"d",
                                    "default_binding":"ctrl+space","current_binding":"f8"}}})");
  AppSettings s = store_.get_settings();
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(s.onboarding_completed);
  EXPECT_EQ(s.whats_new_last_seen_version, "");
  EXPECT_EQ(s.shortcut_activation, ShortcutActivation::Toggle);
  // Spoken languages come from the selected language (already "zh-Hant" at
  // that step), the interface language and the system's languages.
  EXPECT_EQ(s.spoken_languages, (std::vector<std::string>{"zh", "fr", "en"}));
  EXPECT_EQ(s.chinese_script, ChineseScript::TraditionalTw);
  EXPECT_EQ(s.selected_language, "zh");
  EXPECT_EQ(s.transcribe_accelerator, TranscribeAcceleratorSetting::Auto);
  EXPECT_EQ(s.transcribe_gpu_device, std::nullopt);
  EXPECT_EQ(s.settings_schema_version, 3u);
  EXPECT_EQ(s.overlay_style, OverlayStyle::Live);
  // The changed binding stays, the missing ones arrive.
  EXPECT_EQ(s.bindings.at("transcribe").current_binding, "f8");
  EXPECT_EQ(s.bindings.size(), default_bindings().size());
  EXPECT_EQ(lines(log::Level::Debug).size(), default_bindings().size() - 1);
  EXPECT_EQ(stored(), to_json_value(s, env_.keys));
  EXPECT_EQ(stored()["settings_schema_version"], 3);

  int sets = doc().sets();
  EXPECT_EQ(store_.get_settings(), s);
  EXPECT_EQ(doc().sets(), sets);
}

// A version-2 store: complete but for the version, which is all that changes.
TEST_F(Store, VersionTwoStoreOnlyGetsTheNewVersion) {
  AppSettings v2 = defaults();
  v2.settings_schema_version = 2;
  v2.onboarding_completed = true;
  v2.spoken_languages = {"de"};
  v2.transcribe_accelerator = TranscribeAcceleratorSetting::Gpu;
  v2.transcribe_gpu_device = "vulkan:1";
  doc().put(kSettingsKey, to_json_value(v2, env_.keys));
  AppSettings s = store_.get_settings();
  AppSettings expected = v2;
  expected.settings_schema_version = 3;
  EXPECT_EQ(s, expected);
  EXPECT_EQ(doc().sets(), 1);
  EXPECT_EQ(stored(), to_json_value(expected, env_.keys));
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(Store, OutdatedBuiltInProviderIsStoredAgainAfterTheWriteBack) {
  AppSettings old = defaults();
  old.post_process_providers[0].supports_structured_output = false;  // openai
  old.post_process_models.erase("groq");
  json value = to_json_value(old, env_.keys);
  value.erase("whats_new_last_seen_version");
  doc().put(kSettingsKey, value);
  AppSettings s = store_.get_settings();
  EXPECT_TRUE(s.post_process_providers[0].supports_structured_output);
  EXPECT_EQ(s.post_process_models.at("groq"), "");
  EXPECT_EQ(doc().sets(), 2);  // the write-back, then the providers
  EXPECT_EQ(stored(), to_json_value(s, env_.keys));
}

TEST_F(Store, UnknownMemberStaysUntilTheNextWrite) {
  json value = to_json_value(defaults(), env_.keys);
  value["from_the_future"] = 1;
  doc().put(kSettingsKey, value);
  AppSettings s = store_.get_settings();
  EXPECT_EQ(s, defaults());
  EXPECT_EQ(doc().sets(), 0);
  EXPECT_TRUE(stored().contains("from_the_future"));
  store_.write_settings(s);
  EXPECT_FALSE(stored().contains("from_the_future"));
}

TEST_F(Store, ArrayReadsByPositionAndIsReplacedByAnObject) {
  AppSettings want = defaults();
  want.theme = Theme::Dark;
  json array = json::array();
  nlohmann::ordered_json response = to_response_json(want);
  for (const auto& [key, value] : response.items()) array.push_back(json::parse(value.dump()));
  doc().put(kSettingsKey, array);
  AppSettings s = store_.get_settings();
  EXPECT_EQ(s.theme, Theme::Dark);
  // The migrations see no keys.
  EXPECT_EQ(s.whats_new_last_seen_version, "");
  EXPECT_TRUE(stored().is_object());
  EXPECT_TRUE(warnings().empty());

  array.push_back(1);
  doc().put(kSettingsKey, array);
  sink_->clear();
  s = store_.get_settings();
  EXPECT_EQ(s.theme, Theme::System);
  EXPECT_EQ(warnings().at(0),
            "Failed to parse stored settings (invalid length 68, expected fewer elements in array); salvaging "
            "valid fields");
  EXPECT_EQ(warnings().at(1), "Stored settings are not a JSON object; falling back to defaults");
}

TEST_F(Store, StoreThatCannotBeOpenedIsNeverWritten) {
  put(R"({"theme":"dark"})");
  stores_.refuse("unreadable: Permission denied");
  AppSettings s = store_.get_settings();
  EXPECT_EQ(s, defaults());
  store_.write_settings(s);
  store_.update_settings([](AppSettings& r) { r.theme = Theme::Light; });
  EXPECT_EQ(lines(log::Level::Error),
            std::vector<std::string>(4, "Failed to initialize store: unreadable: Permission denied"));
  EXPECT_EQ(doc().sets(), 0);
  EXPECT_EQ(stored(), json::parse(R"({"theme":"dark"})"));
}

TEST_F(Store, PlainApiKeyFromAnOlderVersionIsProtectedAtOnce) {
  json value = to_json_value(defaults(), env_.keys);
  value["post_process_api_keys"]["openai"] = "sk-plain";
  doc().put(kSettingsKey, value);
  AppSettings s = store_.get_settings();
  EXPECT_EQ(s.post_process_api_keys.entries.at("openai"), "sk-plain");
  EXPECT_EQ(doc().sets(), 1);
  std::string held = stored()["post_process_api_keys"]["openai"];
  EXPECT_TRUE(held.starts_with(kProtectedKeyMarker)) << held;
  EXPECT_EQ(stored().dump().find("sk-plain"), std::string::npos);
  // Protected keys read back without further writes.
  EXPECT_EQ(store_.get_settings().post_process_api_keys.entries.at("openai"), "sk-plain");
  EXPECT_EQ(doc().sets(), 1);
}

TEST_F(Store, ConcurrentChangesAndWriteBacksLoseNothing) {
  store_.get_settings();
  // Widen the gap between each read and its store.
  doc().set_delay(std::chrono::microseconds(200));
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        store_.update_settings([&](AppSettings& s) {
          s.custom_words.push_back(std::to_string(t) + ":" + std::to_string(i));
        });
      }
    });
  }
  // A reader whose stores (here: of an unchanged record) race with the changes.
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    while (!stop) {
      AppSettings seen = store_.get_settings();
      store_.update_settings([](AppSettings&) {});
    }
  });
  for (auto& th : threads) th.join();
  stop = true;
  reader.join();
  AppSettings s = store_.get_settings();
  EXPECT_EQ(s.custom_words.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(Store, LoggedReadHidesEveryKey) {
  store_.update_settings([](AppSettings& s) {
    s.post_process_api_keys.entries["openai"] = "sk-very-secret";
    s.post_process_api_keys.entries["groq"] = "g";
  });
  AppSettings s = store_.get_settings_logged();
  EXPECT_EQ(s.post_process_api_keys.entries.at("openai"), "sk-very-secret");
  std::vector<std::string> debug = lines(log::Level::Debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_TRUE(debug[0].starts_with("Loaded settings: AppSettings { settings_schema_version: 3, bindings: {"));
  EXPECT_NE(debug[0].find(R"(post_process_api_keys: {"anthropic": "", "bedrock_mantle": "", "cerebras": "", )"
                          R"("custom": "", "groq": "[REDACTED]", "openai": "[REDACTED]", )"),
            std::string::npos);
  EXPECT_EQ(debug[0].find("sk-very-secret"), std::string::npos);
  EXPECT_EQ(debug[0].find('\n'), std::string::npos);
}

}  // namespace
}  // namespace korva::settings
