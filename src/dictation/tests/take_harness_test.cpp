// Dictation takes through tools/korva-ipc on the simulated platform: Ctrl+Space
// taps reach the coordinator through the program's own shortcut back-end, the
// take records from the simulated microphone "A" with a stand-in model
// selected, and what the person sees and hears comes out as events, notices,
// windows and the simulated output's plays.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/wav.h"
#include "http_server.h"
#include "live_harness.h"
#include "testing/standin_models.h"
#include "testing/tones.h"
#include "unprivileged.h"

namespace korva::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::testing::LiveHarness;
using nlohmann::json;
using V = std::vector<std::string>;

json key(int vk, bool down) { return json{{"vk", vk}, {"down", down}}; }
constexpr int kCtrlL = 0xA2, kShiftL = 0xA0, kSpace = 0x20, kEscape = 0x1B, kV = 0x56;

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
  // The harness with its shortcuts and key simulation started, as the main page starts them.
  std::unique_ptr<LiveHarness> start(const std::string& program = KORVA_IPC_HARNESS) {
    auto h = std::make_unique<LiveHarness>(program, dir_ / "data", dir_ / "config");
    EXPECT_EQ(h->call(id(), "initialize_shortcuts")["ok"], true) << h->err();
    EXPECT_EQ(h->call(id(), "initialize_input_simulator")["ok"], true) << h->err();
    return h;
  }
  int id() { return next_id_++; }
  // The text of the tray menu's notice item, once the tray shows one.
  std::string tray_notice_item(LiveHarness& h) {
    std::string item;
    await(h, [&] {
      const json tray = h.sim(id(), "tray")["value"];
      for (const json& entry : tray["menu"])
        if (entry.value("id", "") == "notice") item = entry["text"];
      return !item.empty();
    });
    return item;
  }
  // A launcher of the harness that file modes bind (the tests run as root,
  // whom modes do not stop).
  std::string unprivileged_harness() { return korva::testing::unprivileged_launcher(dir_, KORVA_IPC_HARNESS).string(); }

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
  // Waits until the `n`-th take's task has ended and reported its outcome.
  void await_tasks(LiveHarness& h, std::size_t n) {
    ASSERT_EQ(await_events(h, "transcription-complete-event", n).size(), n) << h.err();
  }
  // A take from tap to its outcome, the run's `n`-th.
  void take(LiveHarness& h, std::size_t n) {
    tap(h);
    pump_until_ready(h, n);
    tap(h);
    await_tasks(h, n);
  }

  fs::path recordings() const { return dir_ / "data" / "recordings"; }
  // `n` unkept dictations a second apart, each with its recording.
  void save_entries(LiveHarness& h, int n) {
    fs::create_directories(recordings());
    for (int i = 0; i < n; ++i) {
      const std::string name = fmt::format("korva-{}.wav", 1741187200 + i);
      std::ofstream(recordings() / name) << "x";
      json saved = h.sim(id(), "history_save", {{"file_name", name}, {"timestamp", 1741187200 + i}});
      ASSERT_EQ(saved["ok"], true) << saved << h.err();
    }
  }
  std::size_t history_size(LiveHarness& h) {
    json page = h.call(id(), "get_history_entries", {{"cursor", nullptr}, {"limit", 100}});
    EXPECT_EQ(page["ok"], true) << page;
    return page["value"]["entries"].size();
  }
  std::size_t recording_files() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(recordings())) n += e.path().extension() == ".wav";
    return n;
  }
  json active_notices(LiveHarness& h) { return h.call(id(), "get_active_notices")["value"]; }
  json stored_file() const {
    std::ifstream in(dir_ / "data" / "settings_store.json");
    return json::parse(in, nullptr, false);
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
  ASSERT_EQ(windows.size(), 3u);  // by label: the popup, the main window, then the overlay
  EXPECT_EQ(windows[2]["label"], "recording_overlay");
  EXPECT_EQ(windows[2]["visible"], true);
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

TEST_F(TakeHarness, ATapHeldFiftyMillisecondsButHandedOnLateStillLocksTheTake) {
  store_with_model();
  auto h = start();
  // The desktop timed Ctrl+Space down at 0 ms and Space up at 50 ms, but a
  // busy machine hands the release on half a second or more after the press.
  // Both moments lie in the past of the harness's clock, so each event comes
  // in at once, carrying its own moment.
  auto timed = [](int vk, bool down, int at_ms) {
    json k = key(vk, down);
    k["at_ms"] = at_ms;
    return k;
  };
  json r = h->sim(id(), "keys", {{"events", {timed(kCtrlL, true, 0), timed(kSpace, true, 0)}}});
  ASSERT_EQ(r["value"], json::parse(R"(["passed","swallowed"])")) << r << h->err();
  ASSERT_EQ(phases(*h, 1), V{"started"}) << h->err();
  std::this_thread::sleep_for(500ms);
  r = h->sim(id(), "keys", {{"events", {timed(kSpace, false, 50), timed(kCtrlL, false, 60)}}});
  ASSERT_EQ(r["value"], json::parse(R"(["swallowed","passed"])")) << r << h->err();
  EXPECT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  EXPECT_TRUE(h->err_shows("Tap (50ms) for 'transcribe': recording locked on until the next press")) << h->err();

  // The take records on until the next tap.
  pump_until_ready(*h, 1);
  tap(*h);
  EXPECT_EQ(phases(*h, 3), (V{"started", "locked", "stopped"})) << h->err();
  await_tasks(*h, 1);
  EXPECT_TRUE(h->finish().success());
}

TEST_F(TakeHarness, TheSpeakShortcutWithAltSendsTheMenuMaskOnItsPressOnly) {
  // The shell's back-end lets the keys through to the focused application,
  // whose menu the lone release of Alt would open.
  store_with_model({{"keyboard_implementation", "shell"}});
  auto h = start();
  auto injections = [&] { return h->sim(id(), "key_injections")["value"]; };
  const json mask = json::parse(R"([{"vk":232,"down":true,"tag":0},{"vk":232,"down":false,"tag":0}])");
  json r = h->sim(id(), "global_shortcut_fire", {{"shortcut", "ctrl+alt+v"}, {"state", "pressed"}});
  ASSERT_EQ(r["value"], true) << r << h->err();
  json sent;
  await(*h, [&] { return (sent = injections()).size() >= 2; });
  EXPECT_EQ(sent, mask) << h->err();
  ASSERT_EQ(phases(*h, 1), V{"started"}) << h->err();
  // Held past the threshold, so that the release stops the take.
  std::this_thread::sleep_for(400ms);
  r = h->sim(id(), "global_shortcut_fire", {{"shortcut", "ctrl+alt+v"}, {"state", "released"}});
  ASSERT_EQ(r["value"], true) << r << h->err();
  ASSERT_EQ(phases(*h, 2), (V{"started", "stopped"})) << h->err();
  EXPECT_EQ(injections(), mask) << "no mask on the release";
  EXPECT_TRUE(h->finish().success());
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

// A selected microphone that is not connected: the take records from the
// default one, and its notice says just that, a warning of its own (not the
// error of a take that could not start), in the tray too; the choice stays.
TEST_F(TakeHarness, AMissingSelectedMicrophoneRecordsFromTheDefaultAndSaysSo) {
  store_with_model({{"selected_microphone", "ru_mic2"}});
  auto h = start();
  // korva sits in the tray, as it usually does: the person closed the window.
  ASSERT_EQ(h->sim(id(), "windows", {{"close", "main"}})["ok"], true) << h->err();
  auto main_visible = [&] {
    const json windows = h->sim(id(), "windows")["value"];
    for (const json& window : windows)
      if (window["label"] == "main") return window["visible"].get<bool>();
    return true;
  };
  ASSERT_FALSE(main_visible());
  tap(*h);
  EXPECT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  EXPECT_EQ(mic(*h)["running_streams"], 1) << "the default microphone A records";
  await(*h, [&] { return !raised(*h).empty(); });
  const std::vector<json> changes = h->events("notices-changed");
  ASSERT_EQ(changes.size(), 1u) << h->err();
  EXPECT_EQ(changes[0]["payload"]["raised"],
            (json{{"code", "MicrophoneFallback"},
                  {"level", "warning"},
                  {"source", "dictation"},
                  {"detail", "ru_mic2 is not connected; recording from the default microphone until it is back"}}));
  EXPECT_EQ(tray_notice_item(*h), "Recording from Default Microphone");

  pump_until_ready(*h, 1);
  tap(*h);
  await_tasks(*h, 1);
  EXPECT_EQ(h->call(id(), "get_selected_microphone")["value"], "ru_mic2");

  // The take pasted, and the warning still stands while korva sits in the
  // tray with its window hidden: whoever opens the window finds it, and the
  // tray shows it meanwhile.
  EXPECT_EQ(h->events("transcription-complete-event")[0]["payload"]["outcome"], "typed") << h->err();
  EXPECT_EQ(h->events("notices-changed").size(), 1u) << "nothing cleared it";
  const json active = h->call(id(), "get_active_notices")["value"];
  ASSERT_EQ(active.size(), 1u) << active;
  EXPECT_EQ(active[0]["code"], "MicrophoneFallback");
  EXPECT_FALSE(main_visible());
  EXPECT_EQ(tray_icon(*h, "resources/tray_idle_warning.png"), "resources/tray_idle_warning.png");

  // A take that records from the chosen microphone again answers it.
  ASSERT_EQ(h->call(id(), "set_selected_microphone", {{"deviceName", "A"}})["ok"], true) << h->err();
  tap(*h);
  pump_until_ready(*h, 2);
  const std::vector<json> cleared = await_events(*h, "notices-changed", 2);
  ASSERT_EQ(cleared.size(), 2u) << h->err();
  EXPECT_EQ(cleared[1]["payload"], (json{{"notices", json::array()}, {"raised", nullptr}}));
  tap(*h);
  await_tasks(*h, 2);
  EXPECT_TRUE(h->finish().success());
}

// A settings file that cannot be read costs no history: with 24 entries kept
// under a limit of 50 and the file cut short, korva starts on the defaults
// (limit 5), keeps the damaged file aside and says so in a notice; a take after
// the welcome keeps all 25 entries and their recordings, also after a restart,
// until the person chooses a history limit.
TEST_F(TakeHarness, ACutSettingsFileCostsNoHistoryAndItsNoticeSaysWhereTheOldFileIs) {
  store_with_model({{"history_limit", 50}});
  const fs::path data = dir_ / "data";
  {
    auto h = start();
    save_entries(*h, 24);
    EXPECT_TRUE(h->finish().success());
  }
  std::string cut;
  {
    std::ifstream in(data / "settings_store.json", std::ios::binary);
    cut.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(cut.size(), 300u);
  cut.resize(300);
  std::ofstream(data / "settings_store.json", std::ios::binary | std::ios::trunc) << cut;

  auto entries = [&](LiveHarness& h) { return history_size(h); };
  auto files = [&] { return recording_files(); };
  auto reset_notice = [&](LiveHarness& h) {
    const json active = active_notices(h);
    EXPECT_EQ(active.size(), 1u) << active << h.err();
    return active.empty() ? json() : active[0];
  };

  fs::path kept;
  {
    auto h = start();
    const json notice = reset_notice(*h);
    EXPECT_EQ(notice["code"], "SettingsReset");
    EXPECT_EQ(notice["level"], "warning");
    EXPECT_EQ(notice["source"], "settings");
    const std::string prefix = "The unreadable settings file was kept as ";
    const std::string detail = notice["detail"].is_string() ? notice["detail"].get<std::string>() : "";
    ASSERT_TRUE(detail.starts_with(prefix)) << detail;
    kept = detail.substr(prefix.size());
    EXPECT_TRUE(kept.string().starts_with((data / "settings_store.json.corrupt-").string())) << kept;
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cut);
    EXPECT_EQ(tray_notice_item(*h), "Settings Were Reset");

    // The welcome picks the one model; that is no choice of a limit.
    ASSERT_EQ(h->call(id(), "complete_onboarding")["ok"], true) << h->err();
    EXPECT_EQ(entries(*h), 24u);
    take(*h, 1);
    EXPECT_EQ(h->events("transcription-complete-event")[0]["payload"]["outcome"], "typed") << h->err();
    EXPECT_EQ(entries(*h), 25u);
    EXPECT_EQ(files(), 25u);
    EXPECT_TRUE(h->finish().success());
  }
  {
    // Still held after a restart; the person's own limit ends the hold.
    auto h = start();
    EXPECT_EQ(reset_notice(*h)["code"], "SettingsReset");
    EXPECT_EQ(entries(*h), 25u);
    ASSERT_EQ(h->call(id(), "update_history_limit", {{"limit", 5}})["ok"], true) << h->err();
    EXPECT_EQ(entries(*h), 5u);
    EXPECT_EQ(files(), 5u);
    EXPECT_TRUE(h->finish().success());
  }
  const json stored = stored_file();
  EXPECT_FALSE(stored.contains("settings_reset")) << stored;
  EXPECT_EQ(stored["settings"]["history_limit"], 5);
  EXPECT_TRUE(fs::exists(kept));
}

// A history limit or retention period that was not read from the person's
// record is no choice of theirs, whichever way the record lost it: with 8
// unkept entries that the defaults (the latest 5) would cut, a take keeps all
// 9 and their recordings, the notice says why and the retention waits. A
// first start, whose history is empty, applies the defaults at once.
TEST_F(TakeHarness, DefaultsStandingInForTheStoredRetentionDeleteNothingTheHistoryHolds) {
  struct Route {
    const char* name;
    json settings;  // the person's own, besides the model
    // What became of settings_store.json; nothing: it is gone.
    std::function<std::optional<json>(json)> damage;
    bool first_start = false;
  };
  auto in_record = [](const char* key, json value) {
    return [key, value](json file) -> std::optional<json> {
      file["settings"][key] = value;
      return file;
    };
  };
  const Route routes[] = {
      {"file deleted", {{"history_limit", 50}}, [](json) { return std::nullopt; }},
      {"empty object", {{"history_limit", 50}}, [](json) { return json::object(); }},
      {"limit written as text", {{"history_limit", 50}}, in_record("history_limit", "50")},
      {"limit missing", {{"history_limit", 50}},
       [](json file) -> std::optional<json> {
         file["settings"].erase("history_limit");
         return file;
       }},
      {"period dropped", {{"recording_retention_period", "never"}}, in_record("recording_retention_period", 3)},
      {"record stored as text, read as the full defaults", {{"history_limit", 50}},
       [](json file) -> std::optional<json> {
         file["settings"] = file["settings"].dump();
         return file;
       }},
      {"first start", json::object(), [](json) { return std::nullopt; }, true},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data" / "models");
    store_with_model(route.settings);
    if (!route.first_start) {
      auto h = start();
      save_entries(*h, 8);
      ASSERT_EQ(history_size(*h), 8u);
      EXPECT_TRUE(h->finish().success());
    }
    if (std::optional<json> damaged = route.damage(stored_file()))
      std::ofstream(dir_ / "data" / "settings_store.json", std::ios::trunc) << damaged->dump();
    else
      fs::remove(dir_ / "data" / "settings_store.json");

    auto h = start();
    if (route.first_start) save_entries(*h, 8);
    const json notices = active_notices(*h);
    // The welcome picks the one model where the record lost it; that is no
    // choice of a limit.
    ASSERT_EQ(h->call(id(), "complete_onboarding")["ok"], true) << h->err();
    take(*h, 1);
    EXPECT_EQ(h->events("transcription-complete-event")[0]["payload"]["outcome"], "typed") << h->err();
    const json hold = h->call(id(), "get_retention_hold")["value"];
    if (route.first_start) {
      EXPECT_EQ(notices, json::array()) << h->err();
      EXPECT_EQ(hold, false);
      EXPECT_EQ(history_size(*h), 5u);
      EXPECT_EQ(recording_files(), 5u);
    } else {
      EXPECT_EQ(notices, json::parse(R"([{"code":"SettingsReset","level":"warning","source":"settings",)"
                                     R"("detail":"retention_not_read"}])"))
          << h->err();
      EXPECT_EQ(hold, true);
      EXPECT_EQ(history_size(*h), 9u);
      EXPECT_EQ(recording_files(), 9u);
      EXPECT_EQ(tray_notice_item(*h), "Settings Were Reset");
    }
    EXPECT_TRUE(h->finish().success());
    // The stored record stays the 67-key record older versions read; the
    // hold is a key of its own beside it.
    const json stored = stored_file();
    EXPECT_TRUE(stored["settings"].is_object());
    EXPECT_EQ(stored["settings"].size(), 67u);
    EXPECT_EQ(stored.contains("settings_reset"), !route.first_start) << stored;
  }
}

// The person keeps the limit the field shows (5), or picks the retention the
// dropdown shows again: that is their choice. The hold ends at once, and with
// it the notice on the pages, the tray's icon and its menu, not at the next
// start; the choice then prunes.
TEST_F(TakeHarness, ChoosingTheShownLimitOrPeriodEndsTheHoldAndItsNoticeAtOnce) {
  const std::pair<std::string, json> choices[] = {
      {"update_history_limit", {{"limit", 5}}},
      {"update_recording_retention_period", {{"period", "preserve_limit"}}},
  };
  for (const auto& [command, args] : choices) {
    SCOPED_TRACE(command);
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data" / "models");
    store_with_model({{"history_limit", 50}});
    {
      auto h = start();
      save_entries(*h, 8);
      EXPECT_TRUE(h->finish().success());
    }
    // Cut short: the file is set aside and its notice names the copy.
    std::ofstream(dir_ / "data" / "settings_store.json", std::ios::trunc) << R"({"settings":{"history_limit":5)";

    auto h = start();
    ASSERT_EQ(active_notices(*h).size(), 1u) << h->err();
    ASSERT_EQ(tray_notice_item(*h), "Settings Were Reset");
    ASSERT_EQ(tray_icon(*h, "resources/tray_idle_warning.png"), "resources/tray_idle_warning.png");
    const std::size_t changes = h->events("notices-changed").size();

    ASSERT_EQ(h->call(id(), command, args)["ok"], true) << h->err();
    EXPECT_EQ(h->call(id(), "get_retention_hold")["value"], false);
    EXPECT_EQ(active_notices(*h), json::array());
    const std::vector<json> sent = await_events(*h, "notices-changed", changes + 1);
    ASSERT_EQ(sent.size(), changes + 1) << h->err();
    EXPECT_EQ(sent.back()["payload"], (json{{"notices", json::array()}, {"raised", nullptr}}));
    EXPECT_EQ(tray_icon(*h, "resources/tray_idle.png"), "resources/tray_idle.png");
    for (const json& entry : h->sim(id(), "tray")["value"]["menu"]) EXPECT_NE(entry.value("id", ""), "notice") << entry;
    EXPECT_EQ(history_size(*h), 5u);
    EXPECT_EQ(recording_files(), 5u);
    EXPECT_TRUE(h->finish().success());
    EXPECT_FALSE(stored_file().contains("settings_reset"));
  }
}

// A take while the models folder cannot be read: nothing records, and the
// notice gives the folder's reason, as the Models page does, where it said the
// model was not found.
TEST_F(TakeHarness, AnUnreadableModelsFolderIsTheReasonATakeGives) {
  KORVA_REQUIRE_UNPRIVILEGED_RUNS();
  store_with_model();
  const fs::path models = dir_ / "data" / "models";
  fs::permissions(models, fs::perms::none);
  struct Unlock {
    fs::path folder;
    ~Unlock() { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add); }
  } unlock{models};
  auto h = start(unprivileged_harness());
  tap(*h);
  await(*h, [&] { return !raised(*h).empty(); });
  const std::string reason =
      fmt::format("The models folder {} cannot be read: Permission denied (os error 13)", models.string());
  auto notices = raised(*h);
  ASSERT_EQ(notices.size(), 1u) << h->err();
  EXPECT_EQ(notices[0].first, "ModelLoadFailed");
  EXPECT_EQ(notices[0].second, reason);
  // The start's own look at the model's file gives the same reason.
  EXPECT_TRUE(h->err_shows(fmt::format("Not starting recording: no model can transcribe it ({})", reason))) << h->err();
  EXPECT_TRUE(h->finish().success());
  EXPECT_TRUE(h->events("recording-state-event").empty());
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

namespace korva::dictation {
namespace {

const V kToneWords = {"alpha", "bravo", "charlie", "delta", "echo"};

// Whole dictations through the harness: a take of tone words is recorded
// from microphone "A", transcribed by the tones stand-in model, stored with
// its recording and pasted into the stand-in desktop.
class DictationHarness : public TakeHarness {
 protected:
  // The tones model "tones", selected, with the microphone taken as it comes
  // and the pasted text left on the clipboard.
  void store_with_tones(json settings = json::object()) {
    auto model = transcribe_testing::tones_model(kToneWords);
    model.set("standin.caps.streaming", gguf_write::Value::boolean(false));
    transcribe_testing::write_model(dir_ / "data" / "models" / "tones.gguf", model);
    settings["selected_model"] = "tones";
    settings["vad_enabled"] = false;
    settings["clipboard_handling"] = "copy_to_clipboard";
    store(settings);
  }
  // A WAV file of the words, and its sample count.
  std::size_t write_words(const fs::path& path, const V& words) {
    transcribe_testing::ToneWriter w(kToneWords);
    w.silence(200).words(words).silence(600);
    EXPECT_TRUE(audio::save_wav_file(path, w.samples()));
    return w.samples().size();
  }
  // Plays the file into microphone "A" at about real time.
  void play(LiveHarness& h, const fs::path& wav, std::size_t frames) {
    mic(h, {{"play", wav.string()}});
    for (std::size_t done = 0; done < frames; done += 1600) {
      mic(h, {{"pump", std::min<std::size_t>(1600, frames - done)}});
      std::this_thread::sleep_for(10ms);
    }
  }
  json complete(LiveHarness& h, std::size_t n) {
    auto events = await_events(h, "transcription-complete-event", n);
    EXPECT_EQ(events.size(), n) << h.err();
    return events.size() < n ? json() : events[n - 1]["payload"];
  }
  // Post-processing on with the "custom" provider at `base_url`, its one
  // prompt "p1" and `selected` as the selected prompt (null: none).
  static json post_process_settings(const std::string& base_url, json selected) {
    return {{"post_process_enabled", true},  // the binding is registered only while it is on
            {"post_process_provider_id", "custom"},
            {"post_process_providers",
             {{{"id", "custom"},
               {"label", "Custom"},
               {"base_url", base_url},
               {"allow_base_url_edit", true},
               {"models_endpoint", "/models"},
               {"supports_structured_output", false},
               {"api_format", "openai"}}}},
            {"post_process_models", {{"custom", "m-1"}}},
            {"post_process_prompts", {{{"id", "p1"}, {"name", "Clean"}, {"prompt", "Clean up: ${output}"}}}},
            {"post_process_selected_prompt_id", std::move(selected)}};
  }
  // One take of "delta charlie" started and ended with Ctrl+Shift+Space, the
  // binding that post-processes; its completion event.
  json take_post_processed(LiveHarness& h) {
    const fs::path wav = dir_ / "words.wav";
    const std::size_t frames = write_words(wav, {"delta", "charlie"});
    auto chord = [&] {
      std::this_thread::sleep_for(40ms);
      json r = h.sim(id(), "keys", {{"events", {key(kCtrlL, true), key(kShiftL, true), key(kSpace, true),
                                                key(kSpace, false), key(kShiftL, false), key(kCtrlL, false)}}});
      EXPECT_EQ(r["ok"], true) << r;
    };
    chord();
    EXPECT_EQ(phases(h, 2), (V{"started", "locked"})) << h.err();
    play(h, wav, frames);
    chord();
    return complete(h, 1);
  }
};

TEST_F(DictationHarness, ADictationOfToneWordsIsPastedStoredAndRecorded) {
  store_with_tones();
  auto h = start();
  const fs::path wav = dir_ / "words.wav";
  const std::size_t frames = write_words(wav, {"alpha", "bravo", "echo"});

  tap(*h);
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  play(*h, wav, frames);
  tap(*h);
  const json done = complete(*h, 1);
  EXPECT_EQ(done["outcome"], "typed") << h->err();
  EXPECT_EQ(done["audio_seconds"], static_cast<double>(frames) / 16000.0);

  // Pasted with Ctrl+V from the clipboard, which keeps the text.
  EXPECT_EQ(h->sim(id(), "clipboard")["value"]["text"], "alpha bravo echo") << h->err();
  bool pasted = false;
  const json injected = h->sim(id(), "injected")["value"];
  for (const json& e : injected)
    if (e.contains("vk") && e["vk"] == kV && e["down"] == true) pasted = true;
  EXPECT_TRUE(pasted);

  // The history lists it, and its recording holds the whole take.
  json page = h->call(id(), "get_history_entries", {{"cursor", nullptr}, {"limit", 10}});
  ASSERT_EQ(page["ok"], true) << page;
  ASSERT_EQ(page["value"]["entries"].size(), 1u) << page;
  const json entry = page["value"]["entries"][0];
  EXPECT_EQ(entry["transcription_text"], "alpha bravo echo");
  EXPECT_EQ(entry["post_process_requested"], false);
  const std::string file_name = entry["file_name"];
  EXPECT_TRUE(file_name.starts_with("korva-") && file_name.ends_with(".wav")) << file_name;
  EXPECT_EQ(audio::wav_header_sample_count(dir_ / "data" / "recordings" / file_name), frames);

  // The overlay and the tray are back at rest; no notice was raised.
  EXPECT_EQ(tray_icon(*h, "resources/tray_idle.png"), "resources/tray_idle.png");
  EXPECT_GE(h->events("hide-overlay").size(), 1u);
  EXPECT_TRUE(h->finish().success());
  EXPECT_TRUE(raised(*h).empty()) << h->err();
  EXPECT_EQ(h->err_count("alpha bravo echo"), 0u) << "the transcript reached the log";
}

TEST_F(DictationHarness, AStreamingModelShowsTheTakeLiveAndPastesTheFinalizedText) {
  store_with_tones({{"overlay_style", "live"}});
  // The tones model streams.
  auto model = transcribe_testing::tones_model(kToneWords);
  transcribe_testing::write_model(dir_ / "data" / "models" / "tones.gguf", model);
  auto h = start();
  const fs::path wav = dir_ / "words.wav";
  const std::size_t frames = write_words(wav, {"alpha", "bravo", "echo"});

  tap(*h);
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  play(*h, wav, frames);
  // The live card hears the words while the take is still recording.
  std::vector<json> live = await_events(*h, "stream-text-event", 1);
  await(*h, [&] {
    auto events = h->events("stream-text-event");
    return !events.empty() && events.back()["payload"]["committed"] == "alpha bravo echo";
  });
  live = h->events("stream-text-event");
  ASSERT_FALSE(live.empty()) << h->err();
  EXPECT_TRUE(h->events("stream-phase-event").empty());
  std::string committed;
  for (const json& e : live) {
    ASSERT_EQ(e["payload"].size(), 2u) << e;
    const std::string now = e["payload"]["committed"];
    EXPECT_TRUE(now.starts_with(committed)) << "committed text went back: " << committed << " -> " << now;
    EXPECT_TRUE(e["payload"]["tentative"].is_string()) << e;
    committed = now;
  }
  EXPECT_EQ(committed, "alpha bravo echo");

  tap(*h);
  EXPECT_EQ(complete(*h, 1)["outcome"], "typed") << h->err();
  EXPECT_EQ(h->sim(id(), "clipboard")["value"]["text"], "alpha bravo echo") << h->err();
  // The stop keeps the live card and turns it to its working phase.
  auto phase = h->events("stream-phase-event");
  ASSERT_EQ(phase.size(), 1u) << h->err();
  EXPECT_EQ(phase[0]["payload"], json::parse(R"({"phase":"working","kind":"transcribing"})"));
  for (const json& e : h->events("show-overlay")) EXPECT_NE(e["payload"], "transcribing");
  EXPECT_TRUE(h->finish().success());
  EXPECT_TRUE(h->err_shows("INFO korva_app_lib::managers::transcription::live: Live streaming transcription started "
                           "(model 'tones', backend 'CPU')"))
      << h->err();
  // The pasted text is the finalize's (16 bytes), cleaned once.
  EXPECT_EQ(h->err_count("updates emitted, 16 chars"), 1u) << h->err();
  EXPECT_EQ(h->err_count("korva_app_lib::managers::transcription: Transcription completed in"), 1u);
}

TEST_F(DictationHarness, ACancelledStreamingTakeIsGivenUpAndTheNextTakeStreamsAgain) {
  store_with_tones({{"overlay_style", "live"}});
  transcribe_testing::write_model(dir_ / "data" / "models" / "tones.gguf", transcribe_testing::tones_model(kToneWords));
  auto h = start();
  const fs::path wav = dir_ / "words.wav";
  const std::size_t frames = write_words(wav, {"delta", "echo"});

  tap(*h);
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  play(*h, wav, frames);
  ASSERT_GE(await_events(*h, "stream-text-event", 1).size(), 1u) << h->err();
  ASSERT_TRUE(h->err_shows("Registered pelto-keys shortcut: cancel -> ")) << h->err();
  json r = h->sim(id(), "keys", {{"events", {key(kEscape, true), key(kEscape, false)}}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(phases(*h, 3), (V{"started", "locked", "cancelled"}));
  EXPECT_EQ(tray_icon(*h, "resources/tray_idle.png"), "resources/tray_idle.png");

  // The next take streams again and is pasted.
  tap(*h);
  ASSERT_EQ(phases(*h, 5), (V{"started", "locked", "cancelled", "started", "locked"})) << h->err();
  play(*h, wav, frames);
  tap(*h);
  EXPECT_EQ(complete(*h, 1)["outcome"], "typed") << h->err();
  EXPECT_EQ(h->sim(id(), "clipboard")["value"]["text"], "delta echo") << h->err();
  EXPECT_TRUE(h->finish().success());
  // One stream per take; the first was given up, never finalized.
  EXPECT_EQ(h->err_count("Live streaming transcription started"), 2u) << h->err();
  EXPECT_EQ(h->err_count("Live preview finalized"), 1u);
  EXPECT_EQ(h->err_count("start_stream called while a stream worker is already active"), 0u);
}

TEST_F(DictationHarness, AnOnlineSpeakTakeGoesToTheCustomServerAndItsTextToTheSpeakFeature) {
  catalog::testing::HttpServer server;
  catalog::testing::Route route;
  route.replies = {catalog::testing::Reply::json(200, R"({"text":" hello world "})")};
  server.route("/v1/audio/transcriptions", route);
  // No local model: the take goes online, to the custom server.
  store({{"vad_enabled", false}});
  std::ofstream(dir_ / "data" / "korva.json")
      << json{{"voice",
               {{"spoken_language", "en"},
                {"transcription", "online"},
                {"online", {{"provider", "custom"}, {"model", "m-1"}, {"base_url", server.url("/v1")}}}}}};
  auto h = start();
  const fs::path wav = dir_ / "words.wav";
  const std::size_t frames = write_words(wav, {"alpha", "bravo"});

  // Ctrl+Alt+V tapped to start the take and again to end it.
  constexpr int kAltL = 0xA4;
  auto chord = [&] {
    std::this_thread::sleep_for(40ms);
    json r = h->sim(id(), "keys", {{"events", {key(kCtrlL, true), key(kAltL, true), key(kV, true), key(kV, false),
                                               key(kAltL, false), key(kCtrlL, false)}}});
    ASSERT_EQ(r["ok"], true) << r;
  };
  chord();
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  play(*h, wav, frames);
  chord();

  // No window is in front of the stand-in desktop: the speak action shows the
  // transcript to copy.
  EXPECT_TRUE(h->err_shows("korva speak: no target window")) << h->err();
  // Beside the warm-up of the connection, one transcription request.
  std::vector<catalog::testing::Request> posts;
  for (const auto& r : server.requests())
    if (r.method == "POST") posts.push_back(r);
  ASSERT_EQ(posts.size(), 1u) << h->err();
  const auto& request = posts[0];
  EXPECT_EQ(request.target, "/v1/audio/transcriptions");
  EXPECT_NE(request.body.find("name=\"model\"\r\n\r\nm-1\r\n"), std::string::npos);
  EXPECT_NE(request.body.find("name=\"language\"\r\n\r\nen\r\n"), std::string::npos);
  // The uploaded WAV holds the take: its data size is that of the audio the take reports.
  const std::size_t riff = request.body.find("RIFF");
  ASSERT_NE(riff, std::string::npos);
  std::uint32_t data_bytes = 0;
  std::memcpy(&data_bytes, request.body.data() + riff + 40, 4);
  const std::uint64_t take_ms = std::uint64_t{data_bytes / 2} * 125 / 2000;
  EXPECT_GE(data_bytes / 2, frames / 2) << "the upload is shorter than the words played";
  EXPECT_TRUE(h->err_shows(fmt::format("korva speak: {} ms of audio transcribed online in", take_ms))) << h->err();
  // The speak feature receives the trimmed text.
  std::vector<json> shown;
  for (int i = 0; i < 100 && shown.empty(); ++i) {
    (void)h->sim(id(), "log_levels");
    shown = h->events("korva://popup");
    if (shown.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(shown.empty()) << h->err();
  EXPECT_EQ(shown.back()["payload"]["text"], "hello world");
  EXPECT_EQ(shown.back()["payload"]["error"], "No app is in front. Here is what you said, to copy.");
  EXPECT_TRUE(h->finish().success());
}

// Ctrl+Alt+V with no voice model and no key for the online service: nothing
// records, and the popup says why, in the interface's language.
TEST_F(TakeHarness, ASpeakTakeThatNothingCanTranscribeIsRefusedInThePopup) {
  struct Case {
    const char* app_language;
    const char* message;
  };
  const Case cases[] = {
      {"en", "To speak without a voice model, add your OpenAI key in korva's settings (Voice), or download a voice "
             "model."},
      {"fr-CA", "Pour parler sans modèle de voix, ajoute ta clé OpenAI dans les réglages de korva (Voix), ou "
                "télécharge un modèle de voix."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_language);
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data");
    store({{"app_language", c.app_language}});
    std::ofstream(dir_ / "data" / "korva.json")
        << json{{"voice", {{"transcription", "online"}, {"online", {{"provider", "openai"}, {"model", "whisper-1"}}}}}};
    auto h = start();
    constexpr int kAltL = 0xA4;
    json r = h->sim(id(), "keys", {{"events", {key(kCtrlL, true), key(kAltL, true), key(kV, true), key(kV, false),
                                               key(kAltL, false), key(kCtrlL, false)}}});
    ASSERT_EQ(r["ok"], true) << r;
    await(*h, [&] { return !h->events("korva://popup-shown").empty(); });
    ASSERT_EQ(h->events("korva://popup-shown").size(), 1u) << h->err();
    const std::vector<json> states = h->events("korva://popup");
    ASSERT_EQ(states.size(), 1u) << h->err();
    const json& state = states[0]["payload"];
    EXPECT_EQ(state["error"], c.message);
    EXPECT_EQ(state["text"], "");
    EXPECT_EQ(state["done"], true);
    EXPECT_EQ(state["kind"], "voice") << "a voice error, not a failed translation";
    EXPECT_EQ(state["message_count"], 0);
    EXPECT_TRUE(h->err_shows("korva speak: refused, nothing can transcribe (missing_api_key)")) << h->err();
    EXPECT_EQ(h->err_count("message not shown"), 0u);
    EXPECT_TRUE(h->finish().success());
    EXPECT_TRUE(h->events("recording-state-event").empty());
    EXPECT_TRUE(h->events("notices-changed").empty());
  }
}

// A take the online service refuses ends with the service's reason in the
// popup, and no text goes to the speak feature.
TEST_F(DictationHarness, ASpeakTakeTheOnlineServiceRefusesIsToldInThePopup) {
  catalog::testing::HttpServer server;
  catalog::testing::Route route;
  route.replies = {catalog::testing::Reply::json(401, R"({"error":{"message":"Incorrect API key provided"}})")};
  server.route("/v1/audio/transcriptions", route);
  store({{"vad_enabled", false}});
  std::ofstream(dir_ / "data" / "korva.json")
      << json{{"voice",
               {{"spoken_language", "en"},
                {"transcription", "online"},
                {"online", {{"provider", "custom"}, {"model", "m-1"}, {"base_url", server.url("/v1")}}}}}};
  auto h = start();
  const fs::path wav = dir_ / "words.wav";
  const std::size_t frames = write_words(wav, {"alpha", "bravo"});
  constexpr int kAltL = 0xA4;
  auto chord = [&] {
    std::this_thread::sleep_for(40ms);
    json r = h->sim(id(), "keys", {{"events", {key(kCtrlL, true), key(kAltL, true), key(kV, true), key(kV, false),
                                               key(kAltL, false), key(kCtrlL, false)}}});
    ASSERT_EQ(r["ok"], true) << r;
  };
  chord();
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  play(*h, wav, frames);
  chord();

  await(*h, [&] { return !h->events("korva://popup-shown").empty(); });
  ASSERT_EQ(h->events("korva://popup-shown").size(), 1u) << h->err();
  const std::vector<json> states = h->events("korva://popup");
  ASSERT_EQ(states.size(), 1u) << h->err();
  EXPECT_EQ(states[0]["payload"]["error"],
            "The transcription service refused your API key. Check it in korva's settings (Voice).");
  EXPECT_EQ(states[0]["payload"]["text"], "");
  EXPECT_EQ(states[0]["payload"]["kind"], "voice");
  EXPECT_TRUE(h->err_shows("korva speak: online transcription failed (invalid_api_key)")) << h->err();
  EXPECT_FALSE(h->err_shows("korva speak: no target window")) << h->err();
  EXPECT_TRUE(h->finish().success());
}

TEST_F(DictationHarness, ALocalSpeakTakeIsHeardInTheSpokenLanguageAndTheNextDictationInTheSelectedOne) {
  store_with_tones({{"selected_language", "de"}});
  std::ofstream(dir_ / "data" / "korva.json")
      << json{{"voice", {{"spoken_language", "fr"}, {"transcription", "local"}}}};
  auto h = start();
  const fs::path wav = dir_ / "words.wav";
  const std::size_t frames = write_words(wav, {"alpha", "bravo"});
  auto take = [&](const std::vector<json>& down, const std::vector<json>& up) {
    std::vector<json> events = down;
    events.insert(events.end(), up.begin(), up.end());
    std::this_thread::sleep_for(40ms);
    json r = h->sim(id(), "keys", {{"events", events}});
    ASSERT_EQ(r["ok"], true) << r;
  };
  constexpr int kAltL = 0xA4;
  const std::vector<json> speak_down = {key(kCtrlL, true), key(kAltL, true), key(kV, true)};
  const std::vector<json> speak_up = {key(kV, false), key(kAltL, false), key(kCtrlL, false)};

  take(speak_down, speak_up);
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  play(*h, wav, frames);
  take(speak_down, speak_up);
  ASSERT_TRUE(h->err_shows("korva speak: no target window")) << h->err();
  EXPECT_EQ(h->err_count("Transcription language: fr (Selected)"), 1u) << h->err();

  // A plain dictation afterwards is heard in the selected language again.
  tap(*h);
  ASSERT_EQ(phases(*h, 5), (V{"started", "locked", "stopped", "started", "locked"})) << h->err();
  play(*h, wav, frames);
  tap(*h);
  EXPECT_EQ(complete(*h, 1)["outcome"], "typed") << h->err();
  EXPECT_EQ(h->err_count("Transcription language: de (Selected)"), 1u) << h->err();
  EXPECT_EQ(h->err_count("Transcription language: fr (Selected)"), 1u) << h->err();
  EXPECT_TRUE(h->finish().success());
}

TEST_F(DictationHarness, TheHookInTheDataFolderRewritesWhatIsPastedButNotWhatIsStored) {
  store_with_tones();
  fs::create_directories(dir_ / "data" / "hooks");
  const fs::path hook = dir_ / "data" / "hooks" / "transcription";
  std::ofstream(hook) << "#!/bin/sh\ncat >/dev/null\nprintf 'word\\n\\n'\n";
  fs::permissions(hook, fs::perms::owner_all);
  auto h = start();
  const fs::path wav = dir_ / "words.wav";
  const std::size_t frames = write_words(wav, {"charlie"});
  tap(*h);
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  play(*h, wav, frames);
  tap(*h);
  EXPECT_EQ(complete(*h, 1)["outcome"], "typed") << h->err();
  EXPECT_EQ(h->sim(id(), "clipboard")["value"]["text"], "word\n");
  json page = h->call(id(), "get_history_entries", {{"cursor", nullptr}, {"limit", 10}});
  ASSERT_EQ(page["value"]["entries"].size(), 1u) << page;
  EXPECT_EQ(page["value"]["entries"][0]["transcription_text"], "charlie");
  EXPECT_TRUE(h->finish().success());
}

TEST_F(DictationHarness, AShortTakeIsReportedPaddedAndItsTrayGoesBackToIdle) {
  store_with_tones();
  auto h = start();
  tap(*h);
  ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  // Half a second of the microphone's hum, which holds no tone word: padded
  // to 1.25 s, and nothing is heard in it.
  mic(*h, {{"pump", 8000}});
  tap(*h);
  const json done = complete(*h, 1);
  EXPECT_EQ(done["outcome"], "empty") << h->err();
  EXPECT_EQ(done["audio_seconds"], 1.25);
  EXPECT_EQ(tray_icon(*h, "resources/tray_idle.png"), "resources/tray_idle.png");
  json page = h->call(id(), "get_history_entries", {{"cursor", nullptr}, {"limit", 10}});
  ASSERT_EQ(page["value"]["entries"].size(), 1u) << page;
  EXPECT_EQ(audio::wav_header_sample_count(dir_ / "data" / "recordings" /
                                           page["value"]["entries"][0]["file_name"].get<std::string>()),
            20000u);
  EXPECT_TRUE(h->finish().success());
}

TEST_F(DictationHarness, AnEmptyPostProcessingAnswerPastesTheTranscriptWithAWarning) {
  catalog::testing::HttpServer server;
  catalog::testing::Route route;
  route.replies = {catalog::testing::Reply::json(
      200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"  "},"finish_reason":"stop"}]})")};
  server.route("/v1/chat/completions", route);
  store_with_tones(post_process_settings(server.url("/v1"), "p1"));
  auto h = start();
  const json done = take_post_processed(*h);
  EXPECT_EQ(done["outcome"], "typed") << h->err();
  EXPECT_EQ(h->sim(id(), "clipboard")["value"]["text"], "delta charlie");

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(json::parse(server.requests()[0].body)["messages"],
            json::parse(R"([{"role":"user","content":"Clean up: delta charlie"}])"));
  EXPECT_TRUE(h->err_shows("WARN korva_app_lib::actions: Post-processing returned an empty response. Falling back to "
                           "original transcription."));
  auto notices = raised(*h);
  ASSERT_EQ(notices.size(), 1u) << h->err();
  EXPECT_EQ(notices[0].first, "PostProcessFailed");
  EXPECT_TRUE(notices[0].second.is_null()) << notices[0].second;
  // The warning takes the overlay over once the text is pasted.
  EXPECT_EQ(overlay_states(*h, 4), (V{"recording", "transcribing", "processing", "notice"}));

  json page = h->call(id(), "get_history_entries", {{"cursor", nullptr}, {"limit", 10}});
  ASSERT_EQ(page["value"]["entries"].size(), 1u) << page;
  EXPECT_EQ(page["value"]["entries"][0]["post_process_requested"], true);
  EXPECT_EQ(page["value"]["entries"][0]["post_processed_text"], nullptr);
  EXPECT_TRUE(h->finish().success());
}

// The post-processing shortcut with no prompt selected (or only a deleted
// one): nothing is asked of the provider, the transcript is pasted, and the
// warning's detail tells the pages that no prompt is selected.
TEST_F(DictationHarness, PostProcessingWithoutASelectedPromptAsksNothingAndSaysSo) {
  for (json selected : {json(nullptr), json("deleted")}) {
    SCOPED_TRACE(selected.dump());
    catalog::testing::HttpServer server;
    store_with_tones(post_process_settings(server.url("/v1"), selected));
    auto h = start();
    EXPECT_EQ(take_post_processed(*h)["outcome"], "typed") << h->err();
    EXPECT_EQ(h->sim(id(), "clipboard")["value"]["text"], "delta charlie");
    EXPECT_TRUE(server.requests().empty());
    auto notices = raised(*h);
    ASSERT_EQ(notices.size(), 1u) << h->err();
    EXPECT_EQ(notices[0].first, "PostProcessFailed");
    EXPECT_EQ(notices[0].second, "no_prompt_selected");
    EXPECT_TRUE(h->finish().success());
  }
}

}  // namespace
}  // namespace korva::dictation
