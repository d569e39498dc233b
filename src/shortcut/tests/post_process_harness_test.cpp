// The post-processing provider and prompt commands inside tools/korva-ipc on a
// fresh data folder, as the settings page calls them and reads back.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"

namespace korva::shortcut {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;

// Each test runs the harness program on data and config folders of its own under the temp
// directory, starting from nothing stored.
class PostProcessHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep the folder apart across concurrent runs and across
    // tests.
    dir_ = fs::temp_directory_path() / ("korva-post-process-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes anything an earlier run with the same name left behind, so settings start from their
    // defaults.
    fs::remove_all(dir_);
    // KORVA_IPC_HARNESS names the program to run.
    h_ = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  }
  // The harness is destroyed before its folder is removed. The error_code overload keeps a failed
  // removal from throwing in teardown.
  void TearDown() override {
    h_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Every request takes the next id, and sim() calls draw from the same counter, so no two
  // requests share an id.
  json call(const std::string& cmd, const json& args = json::object()) { return h_->call(next_id_++, cmd, args); }
  // The settings as the page reads them back. A refused read fails the test, but its value is
  // still returned.
  json settings() {
    json answer = call("get_app_settings");
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer["value"];
  }
  std::vector<std::string> prompt_ids() {
    std::vector<std::string> out;
    const json all = settings();
    for (const json& p : all["post_process_prompts"]) out.push_back(p["id"]);
    return out;
  }

  fs::path dir_;
  std::unique_ptr<LiveHarness> h_;
  int next_id_ = 1;
};

TEST_F(PostProcessHarness, PromptIdsStayUniqueAndTheLastPromptStays) {
  const std::string builtin = "default_improve_transcriptions";
  // A fresh data folder holds the built-in prompt alone.
  ASSERT_EQ(prompt_ids(), std::vector<std::string>{builtin});
  // With one prompt left, deletion is refused for an unknown id as well as for that prompt's own
  // id.
  for (const char* id : {"whatever", "default_improve_transcriptions"})
    EXPECT_EQ(call("delete_post_process_prompt", {{"id", id}})["error"], "Cannot delete the last prompt");

  // Two prompts added within one millisecond.
  ASSERT_EQ(h_->sim(next_id_++, "clock", {{"pin_wall_ms", 1700000000123}})["ok"], true);
  // With the wall clock pinned, both adds fall in the same millisecond. The first id is "prompt_"
  // plus that value, and the second gets one more so the ids differ.
  json first = call("add_post_process_prompt", {{"name", "A"}, {"prompt", "A: ${output}"}});
  json second = call("add_post_process_prompt", {{"name", "B"}, {"prompt", "B: ${output}"}});
  EXPECT_EQ(first["value"], (json{{"id", "prompt_1700000000123"}, {"name", "A"}, {"prompt", "A: ${output}"}}));
  EXPECT_EQ(second["value"]["id"], "prompt_1700000000124");
  // Unpins the clock so the rest of the test sees real time.
  ASSERT_EQ(h_->sim(next_id_++, "clock", {{"pin_wall_ms", nullptr}})["ok"], true);

  EXPECT_EQ(call("update_post_process_prompt", {{"id", "X"}, {"name", "n"}, {"prompt", "p"}})["error"],
            "Prompt with id 'X' not found");
  EXPECT_EQ(call("set_post_process_selected_prompt", {{"id", "prompt_1700000000124"}})["ok"], true);
  // Deleting a prompt that is not selected leaves the selection where it was.
  EXPECT_EQ(call("delete_post_process_prompt", {{"id", "prompt_1700000000123"}})["ok"], true);
  EXPECT_EQ(prompt_ids(), (std::vector<std::string>{builtin, "prompt_1700000000124"})) << "the other one stays";
  EXPECT_EQ(settings()["post_process_selected_prompt_id"], "prompt_1700000000124");

  // Deleting the selected prompt selects the first one left.
  EXPECT_EQ(call("delete_post_process_prompt", {{"id", "prompt_1700000000124"}})["ok"], true);
  // The selection moved to the built-in prompt, the only one left.
  EXPECT_EQ(prompt_ids(), std::vector<std::string>{builtin});
  EXPECT_EQ(settings()["post_process_selected_prompt_id"], builtin);
  // finish() ends the harness, which must report success.
  EXPECT_TRUE(h_->finish().success());
}

TEST_F(PostProcessHarness, OnlyTheCustomProviderTakesABaseUrl) {
  // The whole settings read, so the refusals below can be shown to change nothing at all.
  json before = settings();
  // OpenAI is refused by its display name, and "Custom" is unknown because ids match case by case.
  EXPECT_EQ(call("change_post_process_base_url_setting", {{"providerId", "openai"}, {"baseUrl", "http://evil"}})["error"],
            "Provider 'OpenAI' does not allow editing the base URL");
  EXPECT_EQ(call("change_post_process_base_url_setting", {{"providerId", "Custom"}, {"baseUrl", "http://h"}})["error"],
            "Provider 'Custom' not found");
  EXPECT_EQ(settings(), before);

  // An empty key is accepted for a built-in provider.
  EXPECT_EQ(call("change_post_process_api_key_setting", {{"providerId", "groq"}, {"apiKey", ""}})["ok"], true);
  EXPECT_EQ(call("change_post_process_base_url_setting", {{"providerId", "custom"}, {"baseUrl", " http://h/v1"}})["ok"],
            true);
  json after = settings();
  EXPECT_EQ(after["post_process_api_keys"]["groq"], "");
  // Only the custom provider's entry is checked, and its URL keeps its leading space.
  for (const json& p : after["post_process_providers"])
    if (p["id"] == "custom") {
      EXPECT_EQ(p["base_url"], " http://h/v1");
    }
  // The file is read only after the harness has finished.
  EXPECT_TRUE(h_->finish().success());
  // The empty key is stored as the empty text, not protected and not dropped.
  std::ifstream file(dir_ / "data" / "settings_store.json");
  // In the file, the key sits under the top-level "settings" object.
  EXPECT_EQ(json::parse(file)["settings"]["post_process_api_keys"]["groq"], "");
}

}  // namespace
}  // namespace korva::shortcut
