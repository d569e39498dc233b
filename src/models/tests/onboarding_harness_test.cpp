// The end of the welcome through tools/korva-ipc: a model that already lies in
// the models folder is chosen when onboarding completes, so that the first
// Ctrl+Space records instead of asking for a model.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "testing/standin_models.h"

namespace korva::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::testing::LiveHarness;
using nlohmann::json;

constexpr int kCtrlL = 0xA2, kSpace = 0x20;
json key(int vk, bool down) { return json{{"vk", vk}, {"down", down}}; }

struct StartCase {
  const char* name;
  const char* settings_file;  // null: none
};

class OnboardingHarness : public ::testing::TestWithParam<StartCase> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-onboarding-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data" / "models");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int id() { return next_id_++; }
  json setting(LiveHarness& h, const std::string& name) { return h.call(id(), "get_app_settings")["value"][name]; }

  fs::path dir_;
  int next_id_ = 1;
};

TEST_P(OnboardingHarness, AModelInTheFolderIsChosenWhenOnboardingCompletesAndCtrlSpaceRecords) {
  auto model = transcribe_testing::script_model("hello there", "en");
  model.set("standin.caps.streaming", gguf_write::Value::boolean(false));
  transcribe_testing::write_model(dir_ / "data" / "models" / "mine.gguf", model);
  if (GetParam().settings_file) std::ofstream(dir_ / "data" / "settings_store.json") << GetParam().settings_file;

  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  ASSERT_EQ(h.call(id(), "initialize_shortcuts")["ok"], true) << h.err();
  ASSERT_EQ(h.call(id(), "initialize_input_simulator")["ok"], true) << h.err();
  // The welcome is still open: nothing is chosen for the person yet.
  EXPECT_EQ(setting(h, "onboarding_completed"), false);
  EXPECT_EQ(setting(h, "selected_model"), "");

  json done = h.call(id(), "complete_onboarding");
  ASSERT_EQ(done["ok"], true) << done;
  EXPECT_EQ(setting(h, "selected_model"), "mine");
  EXPECT_TRUE(h.err_shows("Successfully auto-selected model: mine")) << h.err();
  // The pages and the tray hear of the choice at once, not at the first load.
  std::vector<json> states = h.events("model-state-changed");
  ASSERT_EQ(states.size(), 1u) << h.err();
  EXPECT_EQ(states[0]["payload"]["event_type"], "selection_changed");
  EXPECT_EQ(states[0]["payload"]["model_id"], "mine");

  json r = h.sim(id(), "keys", {{"events", {key(kCtrlL, true), key(kSpace, true), key(kSpace, false),
                                            key(kCtrlL, false)}}});
  ASSERT_EQ(r["value"], json::parse(R"(["passed","swallowed","swallowed","passed"])")) << r << h.err();
  for (int i = 0; i < 500 && h.events("recording-state-event").empty(); ++i) {
    (void)h.call(id(), "is_recording");
    std::this_thread::sleep_for(20ms);
  }
  std::vector<json> phases = h.events("recording-state-event");
  ASSERT_FALSE(phases.empty()) << h.err();
  EXPECT_EQ(phases.front()["payload"]["phase"], "started") << h.err();
  EXPECT_EQ(h.call(id(), "is_recording")["value"], true);
  // The take raises nothing; a settings file that could not be read is told
  // of at the start.
  for (const json& e : h.events("notices-changed")) {
    const json& raised = e["payload"]["raised"];
    if (GetParam().settings_file && raised.is_object() && raised["code"] == "SettingsReset") continue;
    EXPECT_FALSE(raised.is_object()) << e;
  }
  ExitStatus end = h.finish();
  EXPECT_TRUE(end.success()) << end.display() << "\n" << h.err();

  std::ifstream in(dir_ / "data" / "settings_store.json");
  json stored = json::parse(in, nullptr, false);
  EXPECT_EQ(stored["settings"]["selected_model"], "mine");
}

// A quit while the take's model still loads: the run waits for the load,
// which ends (clearing the model notices, telling the pages) while the
// application's state is still there, and the run ends well. The load is held
// on a gate until the run has begun to end.
TEST(OnboardingHarnessQuit, AQuitWhileTheModelLoadsLetsTheLoadEndFirst) {
  const fs::path dir = fs::temp_directory_path() / ("korva-onboarding-quit-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data" / "models");
  const fs::path gate = dir / "load.gate";
  auto model = transcribe_testing::script_model("hello there", "en");
  model.set("standin.caps.streaming", gguf_write::Value::boolean(false));
  model.set("standin.fault.op", gguf_write::Value::string("load"));
  model.set("standin.fault.kind", gguf_write::Value::string("gate"));
  model.set("standin.fault.gate", gguf_write::Value::string(gate.string()));
  transcribe_testing::write_model(dir / "data" / "models" / "mine.gguf", model);
  {
    LiveHarness h(KORVA_IPC_HARNESS, dir / "data", dir / "config");
    int id = 1;
    ASSERT_EQ(h.call(id++, "initialize_shortcuts")["ok"], true) << h.err();
    ASSERT_EQ(h.call(id++, "complete_onboarding")["ok"], true) << h.err();
    json r = h.sim(id++, "keys", {{"events", {key(kCtrlL, true), key(kSpace, true), key(kSpace, false),
                                              key(kCtrlL, false)}}});
    ASSERT_EQ(r["value"], json::parse(R"(["passed","swallowed","swallowed","passed"])")) << r << h.err();
    ASSERT_TRUE(h.err_shows("Starting to load model: mine")) << h.err();

    std::future<ExitStatus> ended = std::async(std::launch::async, [&h] { return h.finish(); });
    // The end of input has ended the loop and the run is on its way out.
    EXPECT_TRUE(h.err_shows("Transcription coordinator exited")) << h.err();
    std::ofstream(gate).put('\n');
    ExitStatus end = ended.get();
    EXPECT_TRUE(end.success()) << end.display() << "\n" << h.err();
    EXPECT_EQ(h.err_count("Loaded transcribe-cpp model 'mine'"), 1u) << h.err();
    EXPECT_EQ(h.err_count("fatal: "), 0u) << h.err();
  }
  std::ifstream in(dir / "data" / "settings_store.json");
  json stored = json::parse(in, nullptr, false);
  EXPECT_EQ(stored["settings"]["selected_model"], "mine");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Starts, OnboardingHarness,
                         ::testing::Values(StartCase{"FreshFolder", nullptr},
                                           // A damaged settings file is reset to the defaults.
                                           StartCase{"ResetSettings", R"({"settings": 42})"}),
                         [](const ::testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace korva::models
