// fetch_post_process_models through tools/korva-ipc, as the settings page
// calls it: the settings store names the providers, the loopback server
// plays them.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness_run.h"
#include "online_fixture.h"

namespace korva::online {
namespace {

namespace fs = std::filesystem;
using testing::OnlineTest;
using testing::Reply;

// Each test gets its own directory under the temp path, named by process id, with a data directory
// that holds the seeded settings store. The harness then runs as a separate process against that
// directory.
class ModelListHarness : public OnlineTest {
 protected:
  void SetUp() override {
    OnlineTest::SetUp();
    dir_ = fs::temp_directory_path() / fmt::format("korva-online-ipc-{}", ::getpid());
    // Clearing first keeps a directory left by an earlier run with the same pid from leaking its
    // settings into this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing in TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    OnlineTest::TearDown();
  }
  void seed(const nlohmann::json& settings) {
    // The settings are wrapped under a "settings" key, which is the store file's shape.
    std::ofstream(dir_ / "data" / "settings_store.json") << nlohmann::json{{"settings", settings}}.dump();
  }
  // The answers of a run by id.
  std::map<int, nlohmann::ordered_json> run(const std::string& input) {
    // The input holds one JSON command per line. The output holds one JSON object per line, and
    // stderr carries the logs.
    run_ = ipc::testing::run_harness(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config", input);
    EXPECT_TRUE(run_.status.success()) << run_.err;
    std::map<int, nlohmann::ordered_json> answers;
    std::istringstream lines(run_.out);
    for (std::string l; std::getline(lines, l);) {
      auto j = nlohmann::ordered_json::parse(l);
      // Lines without a numeric id are skipped. A later line with the same id overwrites the
      // earlier one.
      if (j.contains("id") && j["id"].is_number()) answers[j["id"].get<int>()] = j;
    }
    return answers;
  }
  // Only the "custom" provider allows its base URL to be edited.
  static nlohmann::json provider_json(std::string id, std::string base_url) {
    return {{"id", id},          {"label", id},
            {"base_url", base_url}, {"allow_base_url_edit", id == "custom"},
            {"models_endpoint", "/models"}, {"supports_structured_output", false},
            {"api_format", "openai"}};
  }

  fs::path dir_;
  ipc::testing::HarnessRun run_;
};

TEST_F(ModelListHarness, ListsModelsAndReportsFailuresAsThePageSeesThem) {
  const std::string key = "sk-or-SECRET-77";
  // The list mixes a string id, a bare name, a numeric id with a name, an entry with neither, and
  // a plain string. The expected ["a","b","c"] shows a string id is used first, else the name, and
  // everything else is dropped.
  script("/v1/models", {Reply::json(200, R"({"data":[{"id":"a"},{"name":"b"},{"id":5,"name":"c"},{"other":1},"d"]})")});
  // openrouter's base ends in "/", and the seen target "/or/models" shows the slash is not
  // doubled.
  script("/or/models", {Reply::text(401, "nope")});
  seed({{"post_process_providers",
         {provider_json("custom", server_.url("/v1")), provider_json("openrouter", server_.url("/or/"))}},
        {"post_process_api_keys", {{"openrouter", key}}}});

  // Commands 3 and 4 name an unknown provider and leave out providerId. Both fail before any
  // request, so only two requests reach the server.
  auto answers = run(R"({"id":1,"cmd":"fetch_post_process_models","args":{"providerId":"custom"}})" "\n"
                     R"({"id":2,"cmd":"fetch_post_process_models","args":{"providerId":"openrouter"}})" "\n"
                     R"({"id":3,"cmd":"fetch_post_process_models","args":{"providerId":"zzz"}})" "\n"
                     R"({"id":4,"cmd":"fetch_post_process_models","args":{}})" "\n");
  EXPECT_EQ(answers[1].dump(), R"({"id":1,"ok":true,"value":["a","b","c"]})");
  EXPECT_EQ(answers[2].dump(), R"({"id":2,"ok":false,"error":"Model list request failed (401 Unauthorized): nope"})");
  EXPECT_EQ(answers[3].dump(), R"({"id":3,"ok":false,"error":"Provider 'zzz' not found"})");
  EXPECT_EQ(answers[4]["error"],
            "invalid args `providerId` for command `fetch_post_process_models`: command fetch_post_process_models "
            "missing required key providerId");

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The two requests may arrive in either order, so each is picked by its target.
  const auto& custom = seen[0].target == "/v1/models" ? seen[0] : seen[1];
  const auto& openrouter = seen[0].target == "/v1/models" ? seen[1] : seen[0];
  EXPECT_EQ(custom.target, "/v1/models");
  EXPECT_EQ(custom.method, "GET");
  EXPECT_EQ(custom.header("user-agent"), "korva/0.1");
  EXPECT_EQ(custom.header("x-title"), "korva");
  EXPECT_EQ(custom.header("content-type"), "application/json");
  // The custom provider has no stored key, so its request carries no Authorization header.
  EXPECT_FALSE(custom.header("authorization"));
  EXPECT_EQ(openrouter.target, "/or/models");
  EXPECT_EQ(openrouter.header("authorization"), "Bearer " + key);

  // The log names the URL being fetched, while the key appears in neither stderr nor stdout.
  EXPECT_NE(run_.err.find("Fetching models from: " + server_.url("/v1/models")), std::string::npos) << run_.err;
  EXPECT_EQ(run_.err.find(key), std::string::npos);
  EXPECT_EQ(run_.out.find(key), std::string::npos);
}

}  // namespace
}  // namespace korva::online
