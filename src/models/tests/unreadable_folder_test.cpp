// A models folder the program may not read, through the headless harness run
// without privileges (tests run as root, whom permissions do not stop): the
// chosen model stays chosen, the reason can be asked for, and once the folder
// can be read again its model is found without a rescan.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gguf_write.h"
#include "live_harness.h"
#include "models/tests/temp_dir.h"
#include "testing/standin_models.h"
#include "unprivileged.h"

namespace korva::models {
namespace {

namespace fs = std::filesystem;
namespace gw = korva::gguf_write;
using nlohmann::json;

class UnreadableModelsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_UNPRIVILEGED_RUNS();
    fs::create_directories(models());
    gw::File model;
    model.set("general.architecture", gw::Value::string("parakeet"))
        .set("general.languages", gw::Value::strings({"en"}));
    ASSERT_TRUE(gw::write_file(models() / "mine.gguf", model));
    std::ofstream(data() / "settings_store.json")
        << json{{"settings", {{"selected_model", "mine"}, {"onboarding_completed", true}}}};
  }
  void TearDown() override {
    std::error_code ec;  // a skipped test made no folder
    fs::permissions(models(), fs::perms::owner_all, fs::perm_options::add, ec);
  }

  fs::path data() const { return tmp_.path() / "Data"; }
  fs::path models() const { return data() / "models"; }

  // Runs the harness over `lines` without privileges, so that the folder's
  // modes bind it; the answers by id.
  std::vector<json> run(const std::vector<std::string>& lines) {
    fs::path in = tmp_.path() / "in.txt", out = tmp_.path() / "out.txt";
    {
      std::ofstream f(in);
      for (const std::string& l : lines) f << l << "\n";
    }
    const std::string as_user = korva::testing::unprivileged_prefix();
    std::string cmd = fmt::format("{}env HOME='{}' XDG_CONFIG_HOME='{}/config' HF_HOME='{}/hf' '{}' --data-dir '{}' < '{}' > '{}' 2>/dev/null",
                                  as_user, tmp_.path().string(), tmp_.path().string(), tmp_.path().string(),
                                  KORVA_IPC_BIN, data().string(), in.string(), out.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<json> answers;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
      json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("id")) answers.push_back(j);
    }
    return answers;
  }
  static json value(const std::vector<json>& answers, int id) {
    for (const json& a : answers) {
      if (a["id"] == id) return a["value"];
    }
    ADD_FAILURE() << "no answer " << id;
    return nullptr;
  }

  TempDir tmp_;
};

TEST_F(UnreadableModelsFolder, KeepsTheChosenModelAndSaysWhyUntilItCanBeReadAgain) {
  const std::vector<std::string> lines = {R"({"id":1,"cmd":"get_current_model"})",
                                          R"({"id":2,"cmd":"get_models_folder_problem"})",
                                          R"({"id":3,"cmd":"rescan_local_models"})",
                                          R"({"id":4,"cmd":"get_current_model"})",
                                          R"({"id":5,"cmd":"get_available_models"})"};
  for (fs::perms locked : {fs::perms::none, fs::perms::owner_write | fs::perms::owner_exec,
                           fs::perms::owner_read | fs::perms::owner_write}) {
    SCOPED_TRACE(static_cast<int>(locked));
    fs::permissions(models(), locked);
    auto answers = run(lines);
    EXPECT_EQ(value(answers, 1), "mine");
    EXPECT_EQ(value(answers, 4), "mine") << "a rescan must not clear it either";
    json problem = value(answers, 2);
    ASSERT_TRUE(problem.is_string()) << problem;
    EXPECT_EQ(problem, fmt::format("The models folder {} cannot be read: Permission denied (os error 13)",
                                   models().string()));
    std::ifstream stored(data() / "settings_store.json");
    EXPECT_EQ(json::parse(stored, nullptr, false)["settings"]["selected_model"], "mine");
  }

  // Readable again: no reason, and the model is listed as on disk.
  fs::permissions(models(), fs::perms::owner_all);
  auto answers = run(lines);
  EXPECT_EQ(value(answers, 2), nullptr);
  EXPECT_EQ(value(answers, 4), "mine");
  bool listed = false;
  for (const json& m : value(answers, 5)) {
    if (m["id"] == "mine") listed = m["is_downloaded"] == true;
  }
  EXPECT_TRUE(listed);
}

// A korva started while its models folder could not be read, whose folder is
// then given its permissions back: the next take, or the Models page's next
// look, finds the selected model without the person asking for a rescan.
class ModelsFolderReadableAgain : public UnreadableModelsFolder {
 protected:
  void SetUp() override {
    UnreadableModelsFolder::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto model = transcribe_testing::script_model("hello there", "en");
    model.set("standin.caps.streaming", gw::Value::boolean(false));
    transcribe_testing::write_model(models() / "mine.gguf", model);
  }

  // The harness, started while the folder cannot be read, as a user its mode
  // binds (see run), with its shortcuts and key simulation started.
  std::unique_ptr<ipc::testing::LiveHarness> start_unreadable() {
    fs::permissions(models(), fs::perms::none);
    const fs::path launcher = korva::testing::unprivileged_launcher(tmp_.path(), KORVA_IPC_HARNESS);
    const std::string home = tmp_.path().string();
    auto h = std::make_unique<ipc::testing::LiveHarness>(launcher.string(), data(), tmp_.path() / "config",
                                                         std::map<std::string, std::string>{
                                                             {"HOME", home}, {"HF_HOME", home + "/hf"}});
    EXPECT_EQ(h->call(id(), "initialize_shortcuts")["ok"], true) << h->err();
    EXPECT_EQ(h->call(id(), "initialize_input_simulator")["ok"], true) << h->err();
    return h;
  }
  int id() { return next_id_++; }

  // Whether "mine" is listed as on disk.
  bool listed(ipc::testing::LiveHarness& h) {
    const json answer = h.call(id(), "get_available_models");
    for (const json& m : answer["value"])
      if (m["id"] == "mine") return m["is_downloaded"] == true;
    return false;
  }
  // Ctrl+Space pressed and released, a little after the last tap so that the
  // coordinator does not take it for a bounce.
  void tap(ipc::testing::LiveHarness& h) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    auto key = [](int vk, bool down) { return json{{"vk", vk}, {"down", down}}; };
    json r = h.sim(id(), "keys", {{"events", {key(0xA2, true), key(0x20, true), key(0x20, false), key(0xA2, false)}}});
    ASSERT_EQ(r["ok"], true) << r << h.err();
  }
  // Reads the harness's output until `done` holds (10 s at most).
  void await(ipc::testing::LiveHarness& h, const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      h.sim(id(), "microphone", {{"pump", 320}});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The details of the ModelLoadFailed notices raised so far.
  static std::vector<json> load_failures(ipc::testing::LiveHarness& h) {
    std::vector<json> out;
    for (const json& e : h.events("notices-changed")) {
      const json& r = e["payload"]["raised"];
      if (r.is_object() && r["code"] == "ModelLoadFailed") out.push_back(r["detail"]);
    }
    return out;
  }
  static std::vector<std::string> phases(ipc::testing::LiveHarness& h) {
    std::vector<std::string> out;
    for (const json& e : h.events("recording-state-event")) out.push_back(e["payload"]["phase"]);
    return out;
  }

  int next_id_ = 1;
};

TEST_F(ModelsFolderReadableAgain, TheNextTakeLoadsTheModel) {
  auto h = start_unreadable();
  const std::string reason =
      fmt::format("The models folder {} cannot be read: Permission denied (os error 13)", models().string());
  // While it cannot be read, a take gives the folder's reason and records nothing.
  tap(*h);
  await(*h, [&] { return !load_failures(*h).empty(); });
  EXPECT_EQ(load_failures(*h), std::vector<json>{reason}) << h->err();
  EXPECT_TRUE(phases(*h).empty());

  fs::permissions(models(), fs::perms::owner_all);
  tap(*h);
  await(*h, [&] { return phases(*h).size() >= 2; });
  EXPECT_EQ(phases(*h), (std::vector<std::string>{"started", "locked"})) << h->err();
  bool loaded = false;
  await(*h, [&] {
    for (const json& e : h->events("model-state-changed"))
      if (e["payload"]["event_type"] == "loading_completed" && e["payload"]["model_id"] == "mine") loaded = true;
    return loaded;
  });
  EXPECT_TRUE(loaded) << h->err();
  tap(*h);
  await(*h, [&] { return !h->events("transcription-complete-event").empty(); });
  ASSERT_EQ(h->events("transcription-complete-event").size(), 1u) << h->err();
  EXPECT_NE(h->events("transcription-complete-event")[0]["payload"]["outcome"], "failed") << h->err();
  EXPECT_EQ(load_failures(*h).size(), 1u) << "only the take before the folder was readable failed";
  EXPECT_TRUE(listed(*h));
  EXPECT_TRUE(h->finish().success());
}

TEST_F(ModelsFolderReadableAgain, TheModelsPageListsTheModelAgain) {
  auto h = start_unreadable();
  EXPECT_FALSE(listed(*h));
  EXPECT_TRUE(h->call(id(), "get_models_folder_problem")["value"].is_string());

  fs::permissions(models(), fs::perms::owner_all);
  const std::size_t updates = h->events("models-updated").size();
  EXPECT_TRUE(listed(*h)) << h->err();
  EXPECT_EQ(h->call(id(), "get_models_folder_problem")["value"], nullptr);
  // The pages that listed the models before hear of it.
  EXPECT_EQ(h->events("models-updated").size(), updates + 1);
  EXPECT_EQ(h->call(id(), "get_current_model")["value"], "mine");
  EXPECT_TRUE(h->finish().success());
}

}  // namespace
}  // namespace korva::models
