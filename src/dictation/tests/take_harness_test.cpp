// Dictation takes through tools/korva-ipc on the simulated platform: Ctrl+Space
// taps reach the coordinator through the program's own shortcut back-end, the
// take records from the simulated microphone "A" with a stand-in model
// selected, and what the person sees and hears comes out as events, notices,
// windows and the simulated output's plays.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "testing/standin_models.h"

namespace korva::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::testing::LiveHarness;
using nlohmann::json;
using V = std::vector<std::string>;

json key(int vk, bool down) { return json{{"vk", vk}, {"down", down}}; }
constexpr int kCtrlL = 0xA2, kSpace = 0x20, kEscape = 0x1B;

constexpr const char* kTaskLine = "Starting async transcription task for binding: transcribe";
constexpr const char* kIdleLine = "Start for 'transcribe' did not begin recording; staying idle";

class TakeHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-dictation-take-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data" / "models");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A stand-in batch model "mine", selected, and these other settings.
  void store_with_model(json settings = json::object()) {
    auto model = transcribe_testing::script_model("hello there", "en");
    model.set("standin.caps.streaming", gguf_write::Value::boolean(false));
    transcribe_testing::write_model(dir_ / "data" / "models" / "mine.gguf", model);
    settings["selected_model"] = "mine";
    store(settings);
  }
  void store(const json& settings) {
    std::ofstream(dir_ / "data" / "settings_store.json") << json{{"settings", settings}};
  }
  std::unique_ptr<LiveHarness> start() {
    auto h = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
    EXPECT_EQ(h->call(id(), "initialize_shortcuts")["ok"], true) << h->err();
    return h;
  }
  int id() { return next_id_++; }

  // Ctrl+Space pressed and released, a little after the last tap so that the
  // coordinator does not take it for a bounce.
  void tap(LiveHarness& h) {
    std::this_thread::sleep_for(40ms);
    json r = h.sim(id(), "keys", {{"events", {key(kCtrlL, true), key(kSpace, true), key(kSpace, false),
                                              key(kCtrlL, false)}}});
    ASSERT_EQ(r["value"], json::parse(R"(["passed","swallowed","swallowed","passed"])")) << r << h.err();
  }
  json mic(LiveHarness& h, const json& args = json::object()) {
    json r = h.sim(id(), "microphone", args);
    EXPECT_EQ(r["ok"], true) << r;
    return r["value"];
  }
  // Reads the harness's output until `done` holds (10 s at most).
  template <class Pred>
  void await(LiveHarness& h, Pred done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      mic(h);
      std::this_thread::sleep_for(20ms);
    }
  }
  // The events named `event` once there are at least `n`.
  std::vector<json> await_events(LiveHarness& h, std::string_view event, std::size_t n) {
    await(h, [&] { return h.events(event).size() >= n; });
    return h.events(event);
  }
  V phases(LiveHarness& h, std::size_t n) {
    V out;
    for (const json& e : await_events(h, "recording-state-event", n)) out.push_back(e["payload"]["phase"]);
    return out;
  }
  V overlay_states(LiveHarness& h, std::size_t n) {
    V out;
    for (const json& e : await_events(h, "show-overlay", n)) out.push_back(e["payload"]);
    return out;
  }
  // The codes and details of the notices raised so far.
  std::vector<std::pair<std::string, json>> raised(LiveHarness& h) {
    std::vector<std::pair<std::string, json>> out;
    for (const json& e : h.events("notices-changed")) {
      const json& r = e["payload"]["raised"];
      if (r.is_object()) out.emplace_back(r["code"], r["detail"]);
    }
    return out;
  }
  // Feeds the microphone 20 ms at a time until the overlay has heard of `n`
  // ready takes (a recorder starts taking audio a moment after its start).
  std::vector<json> pump_until_ready(LiveHarness& h, std::size_t n) {
    await(h, [&] {
      mic(h, {{"pump", 320}});
      return h.events("recording-ready").size() >= n;
    });
    return h.events("recording-ready");
  }
  // The tray's picture once it is `want` (10 s at most), else what it is.
  std::string tray_icon(LiveHarness& h, const std::string& want) {
    std::string icon;
    await(h, [&] {
      json tray = h.sim(id(), "tray")["value"];
      icon = tray["icon"].is_object() ? tray["icon"]["name"].get<std::string>() : "";
      return icon == want;
    });
    return icon;
  }
  // Waits until the `n`-th take has been handed to its task and processed.
  void await_tasks(LiveHarness& h, std::size_t n) {
    for (int i = 0; i < 500 && h.err_count("are not transcribed yet") < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(h.err_count("are not transcribed yet"), n) << h.err();
  }

  fs::path dir_;
  int next_id_ = 1;
};

TEST_F(TakeHarness, ATapRecordsAndTheNextTapHandsTheTakeOver) {
  store_with_model();
  auto h = start();

  tap(*h);
  EXPECT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  EXPECT_EQ(overlay_states(*h, 1), V{"recording"});
  json windows = h->sim(id(), "windows")["value"];
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["label"], "recording_overlay");
  EXPECT_EQ(windows[0]["visible"], true);
  EXPECT_EQ(tray_icon(*h, "resources/tray_recording.png"), "resources/tray_recording.png");
  // Escape cancels only while the take records.
  EXPECT_TRUE(h->err_shows("Registered pelto-keys shortcut: cancel -> ")) << h->err();

  // The first samples make the take ready on the overlay.
  auto ready = pump_until_ready(*h, 1);
  ASSERT_EQ(ready.size(), 1u) << h->err();
  EXPECT_EQ(ready[0]["target"], "recording_overlay");
  EXPECT_EQ(ready[0]["payload"], nullptr);

  tap(*h);
  EXPECT_EQ(phases(*h, 3), (V{"started", "locked", "stopped"}));
  EXPECT_EQ(overlay_states(*h, 2), (V{"recording", "transcribing"}));
  EXPECT_EQ(tray_icon(*h, "resources/tray_transcribing.png"), "resources/tray_transcribing.png");
  EXPECT_TRUE(h->err_shows("Unregistered pelto-keys shortcut: cancel")) << h->err();
  await_tasks(*h, 1);

  // The coordinator is idle again: the next tap records at once.
  tap(*h);
  EXPECT_EQ(phases(*h, 5), (V{"started", "locked", "stopped", "started", "locked"})) << h->err();
  tap(*h);
  EXPECT_EQ(phases(*h, 6).back(), "stopped");
  await_tasks(*h, 2);

  EXPECT_TRUE(h->finish().success());
  EXPECT_EQ(h->err_count("Remembering press"), 0u);
  EXPECT_EQ(h->err_count(kIdleLine), 0u);
  EXPECT_TRUE(raised(*h).empty()) << h->err();
}

TEST_F(TakeHarness, EscapeCancelsTheTakeAndClearsTheOverlay) {
  store_with_model();
  auto h = start();
  tap(*h);
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  ASSERT_TRUE(h->err_shows("Registered pelto-keys shortcut: cancel -> ")) << h->err();
  json r = h->sim(id(), "keys", {{"events", {key(kEscape, true), key(kEscape, false)}}});
  EXPECT_EQ(r["value"], json::parse(R"(["swallowed","swallowed"])")) << r;
  EXPECT_EQ(phases(*h, 3), (V{"started", "locked", "cancelled"}));
  EXPECT_EQ(await_events(*h, "hide-overlay", 1).size(), 1u);
  EXPECT_EQ(tray_icon(*h, "resources/tray_idle.png"), "resources/tray_idle.png");
  EXPECT_TRUE(h->err_shows("Unregistered pelto-keys shortcut: cancel")) << h->err();
  EXPECT_TRUE(h->finish().success());
  EXPECT_EQ(h->err_count("Starting async transcription task"), 0u);
}

TEST_F(TakeHarness, WithoutASelectedModelNothingRecords) {
  auto h = start();
  ASSERT_EQ(tray_icon(*h, "resources/tray_idle.png"), "resources/tray_idle.png");
  const json icon_changes = h->sim(id(), "tray")["value"]["changes"]["icon"];
  tap(*h);
  EXPECT_TRUE(h->err_shows("WARN korva_app_lib::actions: Not starting recording: no model is selected\n")) << h->err();
  EXPECT_TRUE(h->err_shows(kIdleLine));
  auto notices = await_events(*h, "notices-changed", 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["payload"]["raised"],
            json::parse(R"({"code":"NoModelSelected","level":"error","source":"dictation","detail":null})"));
  // The tray only shows that a notice waits; it never turned busy.
  EXPECT_EQ(tray_icon(*h, "resources/tray_idle_warning.png"), "resources/tray_idle_warning.png");
  EXPECT_EQ(h->sim(id(), "tray")["value"]["changes"]["icon"], icon_changes.get<int>() + 1);
  EXPECT_TRUE(h->finish().success());
  EXPECT_TRUE(h->events("recording-state-event").empty());
  EXPECT_EQ(h->err_count("Recording requested for binding"), 0u);
}

TEST_F(TakeHarness, RefusedAndMissingMicrophonesRaiseTheirNotices) {
  store_with_model();
  auto h = start();

  // A recorder that refuses to start is reopened once, and the take records.
  mic(*h, {{"break_starts", 1}});
  tap(*h);
  EXPECT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  EXPECT_EQ(h->err_count("Microphone failed before this recording ("), 1u);
  tap(*h);
  await_tasks(*h, 1);

  // The recorder's own error is the detail of a failed open; a refused start
  // has only its own text.
  struct Case {
    json fault;
    std::string code;
    std::string detail_has;
  };
  const std::vector<Case> cases = {
      {{{"break_starts", 2}}, "RecordingFailed", "Failed to start recorder"},
      {{{"fail_open", {{"kind", "PermissionDenied"}}}}, "MicPermissionDenied", "A (Simulated) access was denied"},
      {{{"fail_open", {{"kind", "DeviceNotAvailable"}, {"message", "unplugged"}}}}, "NoMicrophone", "unplugged"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].code);
    mic(*h, cases[i].fault);
    tap(*h);
    await(*h, [&] { return raised(*h).size() > i; });
    auto notices = raised(*h);
    ASSERT_EQ(notices.size(), i + 1) << h->err();
    EXPECT_EQ(notices[i].first, cases[i].code);
    ASSERT_TRUE(notices[i].second.is_string());
    std::string detail = notices[i].second;
    if (cases[i].code == "RecordingFailed")
      EXPECT_EQ(detail, cases[i].detail_has);
    else
      EXPECT_NE(detail.find(cases[i].detail_has), std::string::npos) << detail;
    EXPECT_EQ(h->err_count(kIdleLine), i + 1);
    EXPECT_EQ(tray_icon(*h, "resources/tray_idle_warning.png"), "resources/tray_idle_warning.png");
    mic(*h, {{"fail_open", nullptr}});
  }
  // The second refusal ends the attempt: one more warning, not two.
  EXPECT_EQ(h->err_count("Microphone failed before this recording ("), 2u);

  // Working again, the microphone records the next take.
  tap(*h);
  EXPECT_EQ(phases(*h, 5), (V{"started", "locked", "stopped", "started", "locked"})) << h->err();
  EXPECT_TRUE(h->finish().success());
}

TEST_F(TakeHarness, AMicrophoneThatFailedDuringTheLastTakeIsReopenedForTheNext) {
  store_with_model({{"always_on_microphone", true}});
  auto h = start();
  const auto builds_at_start = mic(*h)["builds"].get<std::size_t>();
  ASSERT_EQ(builds_at_start, 1u) << h->err();

  tap(*h);
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  mic(*h, {{"stream_error", {{"kind", "DeviceBusy"}, {"message", "taken by another program"}}}});
  ASSERT_TRUE(h->err_shows("recorder failed: ")) << h->err();
  tap(*h);
  await_tasks(*h, 1);

  tap(*h);
  EXPECT_EQ(phases(*h, 5), (V{"started", "locked", "stopped", "started", "locked"})) << h->err();
  EXPECT_EQ(mic(*h)["builds"], builds_at_start + 1);
  EXPECT_EQ(mic(*h)["running_streams"], 1);
  EXPECT_TRUE(h->finish().success());
  EXPECT_TRUE(raised(*h).empty());
}

TEST_F(TakeHarness, TheStartSoundWaitsForTheFirstSamplesAndTheStopSoundPlaysAlways) {
  store_with_model({{"audio_feedback", true}});
  auto h = start();
  auto files = [&](std::size_t plays) {
    json out = h->sim(id(), "output", {{"await_plays", plays}});
    EXPECT_EQ(out["ok"], true) << out << h->err();
    V names;
    for (const json& p : out["value"]["plays"]) names.push_back(fs::path(p["file"].get<std::string>()).filename());
    return names;
  };

  // Stopped before the microphone delivered anything.
  tap(*h);
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  tap(*h);
  EXPECT_TRUE(h->err_shows("Microphone readiness wait ended without receiving samples")) << h->err();
  EXPECT_EQ(files(1), V{"marimba_stop.wav"});
  await_tasks(*h, 1);

  tap(*h);
  ASSERT_EQ(phases(*h, 5).back(), "locked");
  EXPECT_EQ(pump_until_ready(*h, 1).size(), 1u);
  EXPECT_EQ(files(2), (V{"marimba_stop.wav", "marimba_start.wav"}));
  tap(*h);
  EXPECT_EQ(files(3), (V{"marimba_stop.wav", "marimba_start.wav", "marimba_stop.wav"}));
  EXPECT_TRUE(h->finish().success());
  EXPECT_EQ(h->events("recording-ready").size(), 1u);
}

}  // namespace
}  // namespace korva::dictation
