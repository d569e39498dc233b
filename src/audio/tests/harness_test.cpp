// Whole-process tests of the audio commands through tools/korva-ipc: the
// simulated sound system (microphones A and B, monitor M) and the settings
// store in a scratch data folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness_run.h"

namespace korva::audio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using ipc::testing::HarnessRun;

json read_json(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str(), nullptr, false);
}

class AudioHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korva-audio-ipc-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path store_file() const { return data() / "settings_store.json"; }

  // Runs the harness over `lines` (one call each) until it exits.
  HarnessRun run(const std::vector<std::string>& lines) {
    std::string input;
    for (const std::string& l : lines) input += l + "\n";
    return ipc::testing::run_harness(KORVA_IPC_HARNESS, data(), dir_ / "config", input);
  }

  // The answer line with `id`, parsed; null when there is none.
  static json answer(const HarnessRun& r, int id) {
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
      json j = json::parse(l, nullptr, false);
      if (j.is_object() && j.contains("id") && j["id"] == id) return j;
    }
    ADD_FAILURE() << "no answer " << id << " in: " << r.out;
    return nullptr;
  }

  fs::path dir_;
};

TEST_F(AudioHarness, MicrophoneChoiceAndModeReachTheStoreFile) {
  // The compact detector needs no model file, so the always-on stream can open.
  std::ofstream(store_file()) << R"({"settings":{"vad_backend":"compact"}})";

  HarnessRun first = run({R"({"id":1,"cmd":"get_available_microphones"})",
                          R"({"id":2,"cmd":"get_microphone_channels","args":{"deviceName":"B"}})"});
  ASSERT_TRUE(first.status.success()) << first.status.display() << first.err;
  json list = answer(first, 1);
  ASSERT_EQ(list["ok"], true) << list;
  std::vector<std::string> names;
  for (const json& d : list["value"]) names.push_back(d["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "A", "B"}));
  EXPECT_EQ(answer(first, 2), (json{{"id", 2}, {"ok", true}, {"value", 2}}));

  HarnessRun second = run({R"({"id":1,"cmd":"set_selected_microphone","args":{"deviceName":"B"}})"});
  ASSERT_TRUE(second.status.success()) << second.status.display() << second.err;
  EXPECT_EQ(answer(second, 1), (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
  json stored = read_json(store_file());
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["settings"]["selected_microphone"], "B");
  EXPECT_EQ(stored["settings"]["always_on_microphone"], false);

  // A new process reads the choice back and opens B when the microphone is
  // kept on.
  HarnessRun third = run({R"({"id":1,"cmd":"get_selected_microphone"})",
                          R"({"id":2,"cmd":"update_microphone_mode","args":{"alwaysOn":true}})"});
  ASSERT_TRUE(third.status.success()) << third.status.display() << third.err;
  EXPECT_EQ(answer(third, 1), (json{{"id", 1}, {"ok", true}, {"value", "B"}}));
  EXPECT_EQ(answer(third, 2), (json{{"id", 2}, {"ok", true}, {"value", nullptr}}));
  stored = read_json(store_file());
  EXPECT_EQ(stored["settings"]["always_on_microphone"], true);
  EXPECT_EQ(stored["settings"]["selected_microphone"], "B");

  HarnessRun fourth = run({R"({"id":1,"cmd":"get_microphone_mode"})"});
  ASSERT_TRUE(fourth.status.success()) << fourth.status.display() << fourth.err;
  EXPECT_EQ(answer(fourth, 1), (json{{"id", 1}, {"ok", true}, {"value", true}}));
}

}  // namespace
}  // namespace korva::audio
