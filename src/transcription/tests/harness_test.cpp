// The transcription commands through tools/korva-ipc, over the real engine
// thread, worker processes and the stand-in speech library: one harness is
// driven a call at a time, so that each call sees the effects of the last.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "live_harness.h"
#include "testing/standin_models.h"

namespace korva::transcription {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using ipc::testing::LiveHarness;

// The "model-state-changed" event types seen so far.
std::vector<std::string> model_events(const LiveHarness& h) {
  // Collects the event_type of every "model-state-changed" payload in the order the harness
  // received them, so a test can compare the whole sequence or just look at the last one.
  std::vector<std::string> out;
  for (const json& j : h.events("model-state-changed")) out.push_back(j["payload"]["event_type"]);
  return out;
}

// Gives each test its own folder under the system temp directory, named from the process id and
// the test name so that runs and tests never share a data folder. The models directory has to
// exist before a harness is started on it.
class TranscriptionHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korva-transcription-ipc-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run with the same process id and test name left behind, so every
    // test starts from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(data() / "models");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing when the folder is already gone.
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  json stored_settings() const {
    std::ifstream in(data() / "settings_store.json");
    std::stringstream ss;
    ss << in.rdbuf();
    // Parsing without exceptions turns a missing or unreadable store into a discarded value, which
    // is not an object, so the method returns an empty object instead of failing.
    json j = json::parse(ss.str(), nullptr, false);
    return j.is_object() ? j.value("settings", json::object()) : json::object();
  }

  fs::path dir_;
};

TEST_F(TranscriptionHarness, GpuCrashFallsBackAndANewDeviceChoiceClearsTheMark) {
  // The model crashes its worker when loaded on a GPU, so the engine retries on
  // the CPU and marks the GPU unavailable.
  auto model = transcribe_testing::script_model("hello there", "en");
  // gpu_only limits the crash to GPU loads, which is what lets the retry on the CPU succeed.
  transcribe_testing::add_fault(model, {.op = "load", .kind = "crash", .gpu_only = true});
  transcribe_testing::write_model(data() / "models" / "mine.gguf", model);

  // One GPU and one CPU device; 8589934592 / 1048576 = 8192, the total_vram_mb checked below.
  LiveHarness h(KORVA_IPC_BIN, data(), dir_ / "config", {{"TRANSCRIBE_STANDIN_DEVICES", "gpu:Fake GPU:8589934592;cpu:Host:0"}});

  json accel = h.call(1, "get_available_accelerators");
  ASSERT_EQ(accel["ok"], true) << accel << h.err();
  EXPECT_EQ(accel["value"]["transcribe"], json::parse(R"(["auto","cpu","gpu"])"));
  ASSERT_EQ(accel["value"]["gpu_devices"].size(), 1u) << accel;
  const json& gpu = accel["value"]["gpu_devices"][0];
  EXPECT_EQ(gpu["name"], "Fake GPU");
  EXPECT_EQ(gpu["total_vram_mb"], 8192);
  std::string key = gpu["id"];
  EXPECT_FALSE(key.empty());

  // The GPU crash stays hidden from the caller: the call succeeds, and only loading_started and
  // loading_completed are emitted.
  EXPECT_EQ(h.call(2, "set_active_model", {{"modelId", "mine"}}), (json{{"id", 2}, {"ok", true}, {"value", nullptr}}))
      << h.err();
  EXPECT_EQ(model_events(h), (std::vector<std::string>{"loading_started", "loading_completed"}));
  EXPECT_TRUE(h.err_shows("Retrying in a CPU-only worker")) << h.err();
  EXPECT_EQ(h.call(3, "get_model_load_status")["value"], json::parse(R"({"is_loaded":true,"current_model":"mine"})"));
  EXPECT_EQ(h.call(4, "get_transcription_model_status")["value"], "mine");
  EXPECT_EQ(h.call(5, "get_language_status", {{"modelId", "mine"}})["ok"], true);

  // Choosing a GPU device clears the unavailable mark that the crash set.
  EXPECT_EQ(h.call(6, "change_transcribe_gpu_device", {{"device", key}})["ok"], true);
  EXPECT_TRUE(h.err_shows("Transcription GPU no longer marked unavailable: the transcribe.cpp GPU device setting changed"))
      << h.err();
  // Accelerator names are matched case-sensitively: "GPU" is refused and "gpu" is accepted.
  EXPECT_EQ(h.call(7, "change_transcribe_accelerator_setting", {{"accelerator", "GPU"}})["ok"], false);
  EXPECT_EQ(h.call(8, "change_transcribe_accelerator_setting", {{"accelerator", "gpu"}})["ok"], true);

  EXPECT_EQ(h.call(9, "unload_model_manually")["ok"], true);
  EXPECT_EQ(h.call(10, "get_model_load_status")["value"], json::parse(R"({"is_loaded":false,"current_model":null})"));
  EXPECT_EQ(model_events(h).back(), "unloaded");

  ExitStatus status = h.finish();
  EXPECT_TRUE(status.success()) << status.display() << h.err();
  // The store is read only after finish, so it holds what the process left behind.
  json s = stored_settings();
  EXPECT_EQ(s["transcribe_gpu_device"], key);
  EXPECT_EQ(s["transcribe_accelerator"], "gpu");
  EXPECT_EQ(s["selected_model"], "mine");
}

}  // namespace
}  // namespace korva::transcription
