// Whole takes through tools/korva-ipc on the simulated platform: Ctrl+Space
// taps start and stop a take on the simulated microphone "A" with a stand-in
// model, and what the take sends to the windows comes out as events.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "testing/standin_models.h"

namespace korva::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::testing::LiveHarness;
using nlohmann::json;

constexpr int kCtrlL = 0xA2, kSpace = 0x20;
json key(int vk, bool down) { return json{{"vk", vk}, {"down", down}}; }

class AudioTakeHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-audio-take-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(models());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path models() const { return data() / "models"; }

  // A stand-in batch model "mine" in the models folder.
  void write_model() {
    auto model = transcribe_testing::script_model("hello there", "en");
    model.set("standin.caps.streaming", gguf_write::Value::boolean(false));
    transcribe_testing::write_model(models() / "mine.gguf", model);
  }
  void store(const json& settings) { std::ofstream(data() / "settings_store.json") << json{{"settings", settings}}; }

  // The harness with its shortcuts and key simulation started, as the main page starts them.
  std::unique_ptr<LiveHarness> start() {
    auto h = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, data(), dir_ / "config");
    EXPECT_EQ(h->call(id(), "initialize_shortcuts")["ok"], true) << h->err();
    EXPECT_EQ(h->call(id(), "initialize_input_simulator")["ok"], true) << h->err();
    return h;
  }
  int id() { return next_id_++; }

  void tap(LiveHarness& h) {
    std::this_thread::sleep_for(40ms);  // not a bounce of the last tap
    json r = h.sim(id(), "keys", {{"events", {key(kCtrlL, true), key(kSpace, true), key(kSpace, false),
                                              key(kCtrlL, false)}}});
    ASSERT_EQ(r["value"], json::parse(R"(["passed","swallowed","swallowed","passed"])")) << r << h.err();
  }
  json mic(LiveHarness& h, const json& args = json::object()) {
    json r = h.sim(id(), "microphone", args);
    EXPECT_EQ(r["ok"], true) << r;
    return r["value"];
  }
  std::vector<std::string> phases(LiveHarness& h) {
    std::vector<std::string> out;
    for (const json& e : h.events("recording-state-event")) out.push_back(e["payload"]["phase"]);
    return out;
  }
  // Waits (10 s at most) until `done` holds.
  template <class Pred>
  bool await(LiveHarness& h, Pred done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      mic(h);
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  // One take: a tap, 1.5 s of the microphone's signal handed over in real
  // time (20 ms every 20 ms, once the recorder runs), and a tap that ends it.
  void record_a_take(LiveHarness& h) {
    tap(h);
    ASSERT_TRUE(await(h, [&] { return mic(h)["running_streams"] == 1; })) << h.err();
    for (int i = 0; i < 75; ++i) {
      mic(h, {{"pump", 320}});
      std::this_thread::sleep_for(20ms);
    }
    tap(h);
    ASSERT_TRUE(await(h, [&] { return h.events("transcription-complete-event").size() >= 1; })) << h.err();
  }

  fs::path dir_;
  int next_id_ = 1;
};

TEST_F(AudioTakeHarness, ATakeMovesTheOverlayLevelBarsOnlyWhileTheOverlayIsOn) {
  write_model();
  store({{"selected_model", "mine"}, {"onboarding_completed", true}});
  auto h = start();
  record_a_take(*h);
  std::vector<json> levels = h->events("mic-level");
  // 512 samples make one set of bands (32 ms), and sets closer than 33 ms
  // to the last one sent are dropped: 1.5 s sends between 23 and 47.
  EXPECT_GE(levels.size(), 10u) << h->err();
  EXPECT_LE(levels.size(), 47u);
  bool heard = false;
  for (const json& e : levels) {
    EXPECT_EQ(e["target"], "recording_overlay");
    ASSERT_TRUE(e["payload"].is_array()) << e;
    ASSERT_EQ(e["payload"].size(), 16u) << e;
    for (const json& v : e["payload"]) {
      ASSERT_TRUE(v.is_number()) << e;
      EXPECT_GE(v.get<double>(), 0.0);
      EXPECT_LE(v.get<double>(), 1.0);
      if (v.get<double>() > 0.0) heard = true;
    }
  }
  EXPECT_TRUE(heard) << "the 440 Hz sine of microphone A shows in no band";
  EXPECT_TRUE(h->finish().success());

  // The same take with the overlay off sends none.
  store({{"selected_model", "mine"}, {"onboarding_completed", true}, {"overlay_style", "none"}});
  next_id_ = 1;
  auto quiet = start();
  record_a_take(*quiet);
  EXPECT_EQ(phases(*quiet).front(), "started");
  EXPECT_TRUE(quiet->events("mic-level").empty());
  EXPECT_TRUE(quiet->finish().success());
}

}  // namespace
}  // namespace korva::audio
