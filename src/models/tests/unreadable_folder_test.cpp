// A models folder the program may not read, through the headless harness run
// without privileges (tests run as root, whom permissions do not stop): the
// chosen model stays chosen, and the reason can be asked for.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gguf_write.h"
#include "models/tests/temp_dir.h"

namespace korva::models {
namespace {

namespace fs = std::filesystem;
namespace gw = korva::gguf_write;
using nlohmann::json;

class UnreadableModelsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(models());
    gw::File model;
    model.set("general.architecture", gw::Value::string("parakeet"))
        .set("general.languages", gw::Value::strings({"en"}));
    ASSERT_TRUE(gw::write_file(models() / "mine.gguf", model));
    std::ofstream(data() / "settings_store.json")
        << json{{"settings", {{"selected_model", "mine"}, {"onboarding_completed", true}}}};
  }
  void TearDown() override { fs::permissions(models(), fs::perms::owner_all, fs::perm_options::add); }

  fs::path data() const { return tmp_.path() / "Data"; }
  fs::path models() const { return data() / "models"; }

  // Runs the harness over `lines` without privileges; the answers by id. As
  // root it runs as the same user stripped of every capability, so that the
  // folder's modes bind it and it still reaches a build tree that only root
  // may enter (a clone in a private temporary folder), which another user
  // could not.
  std::vector<json> run(const std::vector<std::string>& lines) {
    fs::path in = tmp_.path() / "in.txt", out = tmp_.path() / "out.txt";
    {
      std::ofstream f(in);
      for (const std::string& l : lines) f << l << "\n";
    }
    const std::string as_user =
        ::geteuid() == 0 ? std::string("setpriv --bounding-set=-all --inh-caps=-all -- ") : std::string();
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

}  // namespace
}  // namespace korva::models
