// The test sound through tools/korva-ipc: the command plays the current
// theme's file on the simulated output and answers once it has ended.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness_run.h"

namespace korva::feedback {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json answer(const ipc::testing::HarnessRun& r, int id) {
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    json j = json::parse(l, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"] == id) return j;
  }
  ADD_FAILURE() << "no answer " << id << " in: " << r.out;
  return nullptr;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(FeedbackSoundsHarness, TheTestSoundPlaysTheThemesFileAtTheVolume) {
  const fs::path dir = fs::temp_directory_path() / ("korva-sounds-ipc-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  // The switch is off: the test sound plays all the same.
  std::ofstream(dir / "data" / "settings_store.json")
      << R"({"settings":{"sound_theme":"pop","audio_feedback":false,"audio_feedback_volume":0.25}})";
  const std::string input =
      R"({"id":1,"cmd":"play_test_sound","args":{"soundType":"Start"}})" "\n"
      R"({"id":2,"cmd":"play_test_sound","args":{"soundType":"stop"}})" "\n"
      R"({"id":3,"sim":"output","args":{"await_plays":1}})" "\n";
  auto r = ipc::testing::run_harness(KORVA_IPC_BIN, dir / "data", dir / "config", input);
  ASSERT_TRUE(r.status.success()) << r.status.display() << r.err;

  EXPECT_EQ(answer(r, 1), json::parse(R"({"id":1,"ok":true,"value":null})"));
  EXPECT_EQ(answer(r, 2), json::parse(R"({"id":2,"ok":true,"value":null})"));
  json state = answer(r, 3);
  ASSERT_EQ(state["ok"], true) << state;
  ASSERT_EQ(state["value"]["plays"].size(), 1u) << state;
  const json play = state["value"]["plays"][0];
  EXPECT_EQ(play["device"], nullptr);
  EXPECT_TRUE(play["file"].get<std::string>().ends_with("/resources/pop_stop.wav")) << play;
  EXPECT_EQ(play["volume"], 0.25);
  EXPECT_EQ(play["samples"], 1440);
  EXPECT_EQ(play["sample_rate"], 16000);

  // One play was tried in the whole run (each names its device), and the
  // misspelt type was only warned about.
  EXPECT_EQ(count(r.err, "DEBUG korva_app_lib::audio_feedback: Using default device"), 1u) << r.err;
  EXPECT_EQ(count(r.err, "WARN korva_app_lib::commands::audio: Unknown sound type: Start"), 1u) << r.err;
  EXPECT_EQ(count(r.err, "Failed to play sound"), 0u) << r.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korva::feedback
