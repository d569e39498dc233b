// Whole-process reads through tools/korva-ipc: a scene loaded by the harness's
// control lines, read as the read action reads, answered and logged.
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness_run.h"

namespace korva::crosslang {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ScreenHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adding the process id and the test name keeps concurrent runs and separate tests out of each
    // other's directories.
    dir_ = fs::temp_directory_path() / ("korva-screen-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left from an earlier run under the same name before the data directory is
    // made.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override { fs::remove_all(dir_); }

  ipc::testing::HarnessRun run(const std::vector<std::string>& lines) {
    std::string input;
    for (const std::string& l : lines) input += l + "\n";
    // The harness gets the data and config directories and all control lines on its input, one per
    // line.
    auto r = ipc::testing::run_harness(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config", input);
    EXPECT_TRUE(r.status.success()) << r.status.display() << r.err;
    return r;
  }

  // The answer with `id`, as JSON.
  static json answer(const ipc::testing::HarnessRun& r, int id) {
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
      // Parsing without exceptions turns a non-JSON output line into a discarded value, which is
      // not an object and is skipped.
      json j = json::parse(l, nullptr, false);
      if (j.is_object() && j.value("id", json()) == id) return j;
    }
    // A missing answer fails the test but returns null, so later checks report mismatches instead
    // of crashing.
    ADD_FAILURE() << "no answer " << id << " in " << r.out;
    return json();
  }

  fs::path dir_;
};

TEST_F(ScreenHarness, AChatIsReadFromItsTreeAndAMinimisedWindowIsNotCaptured) {
  const std::string scene = json{{"file", std::string(KORVA_SCREEN_SCENES) + "/french_chat.json"}}.dump();
  // Ids 1 and 2 load a scene file and read its chat. Id 3 loads a scene whose only window is
  // minimised, and id 4 reads it. Id 5 runs screen_scene with empty args, and its answer lists the
  // captures taken.
  auto r = run({R"({"id":1,"sim":"screen_scene","args":)" + scene + "}",
                R"({"id":2,"sim":"screen_read","args":{"app":"WhatsApp.exe","title":"Anna - WhatsApp"}})",
                R"({"id":3,"sim":"screen_scene","args":{"scene":{"foreground":7,"windows":[
                   {"id":7,"title":"Bob","exe":"/usr/bin/chat","rect":[0,0,400,300],"minimised":true}]}}})",
                R"({"id":4,"sim":"screen_read","args":{"app":"chat","title":"Bob"}})",
                R"({"id":5,"sim":"screen_scene","args":{}})"});
  const json read = answer(r, 2);
  ASSERT_EQ(read.value("ok", false), true) << read.dump();
  const json& conversation = read["value"];
  EXPECT_EQ(conversation["method"], "Uia");
  EXPECT_EQ(conversation["contact"], "Anna");
  std::vector<std::string> senders;
  for (const json& m : conversation["messages"]) senders.push_back(m["sender"]);
  EXPECT_EQ(senders, (std::vector<std::string>{"Them", "Me", "Them", "Them", "Me"}));
  // The summary line with message and character counts goes to the harness's stderr, so it is
  // searched there.
  EXPECT_NE(r.err.find("korva context: 5 messages (208 chars) via Uia in "), std::string::npos) << r.err;

  EXPECT_EQ(answer(r, 4), json::parse(R"({"id":4,"ok":false,"error":"target window not found"})"));
  // An empty captures list shows that neither read captured the screen: one used the tree, and the
  // other stopped at the minimised window.
  EXPECT_EQ(answer(r, 5)["value"]["captures"], json::array());
}

}  // namespace
}  // namespace korva::crosslang
