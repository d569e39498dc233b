// Whole-process tests of the settings commands through tools/korva-ipc: a real
// store file in a scratch data folder, read, repaired and saved by the running
// core.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness_run.h"
#include "settings/app_settings.h"
#include "unprivileged.h"

namespace korva::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using ipc::testing::HarnessRun;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SettingsHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korva-settings-ipc-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(store_file(), fs::perms::owner_read | fs::perms::owner_write, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path store_file() const { return data() / "settings_store.json"; }

  // Runs the harness over `input` (one call a line) until it exits. The key
  // that protects API keys lives in the scratch folder, not the user's.
  HarnessRun run(const std::string& input) {
    return ipc::testing::run_harness(KORVA_IPC_HARNESS, data(), dir_ / "config", input);
  }

  // The raw value text of the answer with `id` (the text after "value":).
  static std::string value_text(const HarnessRun& r, int id) {
    std::string prefix = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":";
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
      if (l.starts_with(prefix) && l.ends_with("}")) return l.substr(prefix.size(), l.size() - prefix.size() - 1);
    }
    return "no answer " + std::to_string(id) + " in: " + r.out;
  }

  static std::vector<std::string> lines_with(const std::string& text, std::string_view needle) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      if (l.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  // The warnings, but for the start's note that the stand-in system lists no
  // preferred languages.
  static std::vector<std::string> warnings(const std::string& text) {
    std::vector<std::string> out;
    for (std::string& l : lines_with(text, "WARN"))
      if (l.find("korva_app_lib::system_languages") == std::string::npos) out.push_back(std::move(l));
    return out;
  }

  static std::vector<std::string> keys_of(const std::string& object_text) {
    std::vector<std::string> keys;
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(object_text);
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
  }

  static std::vector<std::string> declared() { return {kAppSettingsKeys.begin(), kAppSettingsKeys.end()}; }
  static std::vector<std::string> byte_order() {
    std::vector<std::string> k = declared();
    std::sort(k.begin(), k.end());
    return k;
  }

  fs::path dir_;
};

TEST_F(SettingsHarness, FreshFolderAnswersDefaultsAndSavesThemOnExit) {
  HarnessRun r = run(R"({"id":1,"cmd":"get_default_settings"})"
              "\n"
              R"({"id":2,"cmd":"get_app_settings"})"
              "\n");
  ASSERT_TRUE(r.status.success()) << r.status.display() << r.err;
  std::string defaults = value_text(r, 1);
  EXPECT_TRUE(defaults.starts_with(R"({"settings_schema_version":3,"bindings":{)")) << defaults.substr(0, 200);
  EXPECT_EQ(keys_of(defaults), declared());
  EXPECT_NE(defaults.find(R"("audio_feedback_volume":1.0,)"), std::string::npos);
  EXPECT_NE(defaults.find(R"("whats_new_last_seen_version":"0.11.1",)"), std::string::npos);
  // A fresh folder holds the same record, but for the start's first-run
  // choice of a usable post-processing provider, and stores it; the save is
  // pending when input ends and is written on the way out.
  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(defaults);
  expected["post_process_provider_id"] = "anthropic";
  expected["post_process_models"]["anthropic"] = "claude-haiku-5-5";
  EXPECT_EQ(value_text(r, 2), expected.dump());
  json file = json::parse(read_file(store_file()));
  ASSERT_TRUE(file.contains("settings"));
  EXPECT_EQ(keys_of(file["settings"].dump()), byte_order());
  EXPECT_TRUE(warnings(r.err).empty()) << r.err;
}

TEST_F(SettingsHarness, DamagedOldStoreIsSalvagedMigratedAndWrittenBack) {
  std::ofstream(store_file())
      << R"({"settings":{"history_limit":"x","theme":"dark","push_to_talk":true,"overlay_position":"none"}})";
  HarnessRun r = run(R"({"id":1,"cmd":"get_app_settings"})"
              "\n"
              R"({"id":2,"cmd":"get_app_settings"})"
              "\n");
  ASSERT_TRUE(r.status.success()) << r.status.display() << r.err;
  EXPECT_EQ(lines_with(r.err, "Dropping invalid settings field"),
            std::vector<std::string>{"WARN korva_app_lib::settings: Dropping invalid settings field 'history_limit', "
                                     "keeping its default"});
  EXPECT_EQ(lines_with(r.err, "Failed to parse stored settings").size(), 1u) << r.err;

  json answer = json::parse(value_text(r, 1));
  EXPECT_EQ(answer["theme"], "dark");
  EXPECT_EQ(answer["history_limit"], 5);
  EXPECT_EQ(answer["shortcut_activation"], "push_to_talk");
  EXPECT_EQ(answer["overlay_position"], "bottom");
  EXPECT_EQ(answer["overlay_style"], "none");
  EXPECT_EQ(answer["settings_schema_version"], 3);
  EXPECT_EQ(answer["whats_new_last_seen_version"], "");
  EXPECT_EQ(value_text(r, 2), value_text(r, 1));

  // Written back: the 67 members in byte order, the legacy key gone.
  std::string text = read_file(store_file());
  json settings = json::parse(text)["settings"];
  EXPECT_EQ(keys_of(settings.dump()), byte_order());
  EXPECT_EQ(settings["theme"], "dark");
  EXPECT_EQ(settings["overlay_style"], "none");
  EXPECT_EQ(settings["shortcut_activation"], "push_to_talk");
  EXPECT_FALSE(settings.contains("push_to_talk"));

  // The next process finds a clean store and repairs nothing.
  HarnessRun again = run(R"({"id":1,"cmd":"get_app_settings"})"
                  "\n");
  EXPECT_TRUE(warnings(again.err).empty()) << again.err;
  EXPECT_EQ(value_text(again, 1), value_text(r, 1));
  EXPECT_EQ(read_file(store_file()), text);
}

TEST_F(SettingsHarness, StoreFileThatCannotBeReadIsNeverReplaced) {
  if (korva::testing::rerun_unprivileged()) return;  // file modes do not bind root
  const std::string original = R"({"settings":{"theme":"dark"}})";
  std::ofstream(store_file()) << original;
  fs::permissions(store_file(), fs::perms::none);
  HarnessRun r = run(R"({"id":1,"cmd":"get_app_settings"})"
              "\n");
  ASSERT_TRUE(r.status.success()) << r.status.display() << r.err;
  EXPECT_EQ(json::parse(value_text(r, 1))["theme"], "system");
  fs::permissions(store_file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(store_file()), original);
}

}  // namespace
}  // namespace korva::settings
