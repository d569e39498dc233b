// The application's own commands through tools/korva-ipc: the log level and
// the unload time-out as the pages send them, the update-check event, the
// folders handed to the opener and the answers fixed on this desktop.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;

class AppCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder named by process id and test name, so stored settings never
    // carry over between tests.
    dir_ = fs::temp_directory_path() / ("korva-appcmd-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Cleared first in case an earlier run with the same process id left it behind.
    fs::remove_all(dir_);
    fs::create_directories(data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  // Every run starts with --start-hidden; env is handed to the harness as extra variables.
  std::unique_ptr<LiveHarness> start(std::map<std::string, std::string> env = {}) {
    return std::make_unique<LiveHarness>(KORVA_IPC_BIN, data(), dir_ / "config", std::move(env),
                                         std::vector<std::string>{"--start-hidden"});
  }
  // Reads one field of the whole record that get_app_settings answers.
  static json setting(LiveHarness& h, int id, const std::string& key) {
    return h.call(id, "get_app_settings")["value"][key];
  }

  fs::path dir_;
};

TEST_F(AppCommands, SetLogLevelTakesNamesInAnyCaseAndNumbersOneToFive) {
  auto h = start();
  struct Case {
    json level;
    const char* stored;
    int file_level;
  };
  // A name is stored lower-cased; a number n selects file level 6 − n, so 2 stores debug (level 4)
  // and 5 stores error (level 1), the reverse of the file order error 1, warn 2, debug 4, trace 5.
  const Case accepted[] = {{"WARN", "warn", 2}, {2, "debug", 4}, {"Trace", "trace", 5}, {5, "error", 1}};
  // Each request takes the next id, three per accepted case.
  int id = 1;
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.level.dump());
    json answer = h->call(id++, "set_log_level", {{"level", c.level}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"], nullptr);
    EXPECT_EQ(h->sim(id++, "log_levels")["value"]["file_level"], c.file_level);
    EXPECT_EQ(setting(*h, id++, "log_level"), c.stored);
  }

  const std::string prefix = "invalid args `level` for command `set_log_level`: ";
  const std::string names = "expected one of `trace`, `debug`, `info`, `warn`, `error`";
  // Leading blanks are not trimmed, 0 and anything above 5 are out of range, and negative numbers,
  // floats and booleans are the wrong type.
  const std::pair<json, std::string> refused[] = {
      {" info", "unknown variant ` info`, " + names},
      {0, "invalid value: integer `0`, expected 1-5"},
      {6, "invalid value: integer `6`, expected 1-5"},
      {7, "invalid value: integer `7`, expected 1-5"},
      {-1, "invalid type: integer `-1`, expected a string or integer representing log level"},
      {2.0, "invalid type: floating point `2.0`, expected a string or integer representing log level"},
      {true, "invalid type: boolean `true`, expected a string or integer representing log level"},
  };
  for (const auto& [level, reason] : refused) {
    SCOPED_TRACE(level.dump());
    json answer = h->call(id++, "set_log_level", {{"level", level}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], prefix + reason);
  }
  // Nothing of a refused call took effect.
  EXPECT_EQ(h->sim(id++, "log_levels")["value"]["file_level"], 1);
  EXPECT_EQ(setting(*h, id++, "log_level"), "error");
  EXPECT_EQ(h->finish().code, 0);
}

TEST_F(AppCommands, UnloadTimeoutTakesOnlyTheEightStoredNames) {
  auto h = start();
  // sec15 is one of the eight names; the refused spellings differ from stored names only in case
  // or punctuation, and each error lists all eight.
  ASSERT_EQ(h->call(1, "set_model_unload_timeout", {{"timeout", "sec15"}})["ok"], true);
  EXPECT_EQ(setting(*h, 2, "model_unload_timeout"), "sec15");
  for (const char* bad : {"MIN5", "min_5", "Never"}) {
    json answer = h->call(3, "set_model_unload_timeout", {{"timeout", bad}});
    EXPECT_EQ(answer["error"], std::string("invalid args `timeout` for command `set_model_unload_timeout`: unknown variant `") +
                                   bad + "`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, "
                                         "`hour1`, `sec15`");
  }
  // The refused calls left the earlier value in place.
  EXPECT_EQ(setting(*h, 4, "model_unload_timeout"), "sec15");
  ASSERT_EQ(h->call(5, "complete_onboarding")["ok"], true);
  EXPECT_EQ(setting(*h, 6, "onboarding_completed"), true);
  EXPECT_EQ(h->finish().code, 0);
}

TEST_F(AppCommands, UpdateCheckIsAnnouncedOnlyWhenEnabledAndNotLocked) {
  {
    auto h = start();
    // While checks are enabled, this call announces one check-for-updates event.
    ASSERT_EQ(h->call(1, "trigger_update_check")["ok"], true);
    EXPECT_EQ(h->call(2, "is_update_checks_locked")["value"], false);
    ASSERT_EQ(h->call(3, "change_update_checks_setting", {{"enabled", false}})["ok"], true);
    // Once disabled, the call answers null and the event count stays at one.
    ASSERT_EQ(h->call(4, "trigger_update_check")["value"], nullptr);
    EXPECT_EQ(h->events("check-for-updates").size(), 1u) << "only the call while enabled";
    EXPECT_EQ(h->finish().code, 0);
  }
  fs::remove_all(data());  // checks enabled again, as at a first start
  fs::create_directories(data());
  {
    // KORVA_DISABLE_UPDATER locks checks: the stored setting still reads true, yet the call
    // announces nothing and the lock is reported.
    auto h = start({{"KORVA_DISABLE_UPDATER", "1"}});
    ASSERT_EQ(setting(*h, 1, "update_checks_enabled"), true);
    ASSERT_EQ(h->call(2, "trigger_update_check")["value"], nullptr);
    EXPECT_EQ(h->call(3, "is_update_checks_locked")["value"], true);
    EXPECT_TRUE(h->events("check-for-updates").empty());
    EXPECT_EQ(h->finish().code, 0);
  }
}

TEST_F(AppCommands, FoldersGoToTheOpenerAndItsFailuresAreNamed) {
  auto h = start();
  EXPECT_EQ(h->call(1, "get_app_dir_path")["value"], data().string());
  EXPECT_EQ(h->call(2, "get_log_dir_path")["value"], (data() / "logs").string());
  EXPECT_FALSE(fs::exists(data() / "logs")) << "asking for the path creates nothing";

  ASSERT_EQ(h->call(3, "open_recordings_folder")["ok"], true);
  ASSERT_EQ(h->call(4, "open_log_dir")["ok"], true);
  ASSERT_EQ(h->call(5, "open_app_data_dir")["ok"], true);
  // The opener records each request in order: recordings, logs, then the data folder itself.
  EXPECT_EQ(h->sim(6, "opener")["value"],
            (json{{{"action", "open_path"}, {"target", (data() / "recordings").string()}},
                  {{"action", "open_path"}, {"target", (data() / "logs").string()}},
                  {{"action", "open_path"}, {"target", data().string()}}}));

  // From here the opener fails with this text, and each command prefixes it with its own folder
  // name.
  ASSERT_EQ(h->sim(7, "opener", {{"fail", "no file manager"}})["ok"], true);
  EXPECT_EQ(h->call(8, "open_recordings_folder")["error"], "Failed to open recordings folder: no file manager");
  EXPECT_EQ(h->call(9, "open_log_dir")["error"], "Failed to open log directory: no file manager");
  EXPECT_EQ(h->call(10, "open_app_data_dir")["error"], "Failed to open app data directory: no file manager");
  EXPECT_EQ(h->finish().code, 0);
}

TEST_F(AppCommands, AnswersFixedOnThisDesktop) {
  auto h = start();
  EXPECT_EQ(h->call(1, "is_portable")["value"], false);
  EXPECT_EQ(h->call(2, "check_apple_intelligence_available")["value"], false);
  EXPECT_EQ(h->call(3, "get_retired_models")["value"], json::array());
  // The lower-case microphone reset is accepted and answers null; the variant names are
  // case-sensitive.
  EXPECT_EQ(h->call(4, "reset_macos_permission", {{"permission", "microphone"}})["value"], nullptr);
  EXPECT_EQ(h->call(5, "reset_macos_permission", {{"permission", "Microphone"}})["error"],
            "invalid args `permission` for command `reset_macos_permission`: unknown variant `Microphone`, expected "
            "`accessibility` or `microphone`");
  EXPECT_EQ(h->call(6, "open_microphone_privacy_settings")["error"],
            "This platform has no microphone privacy settings page");
  // The run started hidden, so this call is what makes main visible.
  ASSERT_EQ(h->call(7, "show_main_window_command")["ok"], true);
  json windows = h->sim(8, "windows")["value"];
  for (const json& w : windows) {
    if (w["label"] == "main") {
      EXPECT_EQ(w["visible"], true);
    }
  }
  EXPECT_EQ(h->finish().code, 0);
}

}  // namespace
}  // namespace korva::app
