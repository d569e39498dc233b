// The assembly of a run with windows through tools/korva-ipc, which runs it
// over the stand-ins: the windows and the tray it builds, the first show, the
// log levels of --debug, close requests, the languages page script and the
// first-run post-processing defaults.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "testing/standin_models.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;

class Assembly : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-assembly-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }

  std::unique_ptr<LiveHarness> start(std::vector<std::string> args = {}) {
    return std::make_unique<LiveHarness>(KORVA_IPC_BIN, data(), dir_ / "config", std::map<std::string, std::string>{},
                                         std::move(args));
  }
  // Finds one window by label in the windows list, or null when none has it; every lookup reuses
  // the id 900.
  static json window(LiveHarness& h, const std::string& label) {
    json all = h.sim(900, "windows")["value"];
    for (const json& w : all)
      if (w["label"] == label) return w;
    return nullptr;
  }
  // A missing or unparsable settings_store.json gives an empty object, since parse is called
  // without exceptions and its result then is no object.
  json stored_settings() const {
    std::ifstream in(data() / "settings_store.json");
    json store = json::parse(in, nullptr, false);
    return store.is_object() && store.contains("settings") ? store["settings"] : json::object();
  }
  // Merges the changes into the stored record at top level and rewrites the whole file, keeping
  // the other keys.
  void store_settings(const json& changes) {
    json s = stored_settings();
    for (const auto& [k, v] : changes.items()) s[k] = v;
    std::ofstream(data() / "settings_store.json") << json{{"settings", s}}.dump();
  }
  // Puts one scripted model on disk, so the first-show rule sees a downloaded model.
  void write_model() {
    fs::create_directories(data() / "models");
    transcribe_testing::write_model(data() / "models" / "mine.gguf", transcribe_testing::script_model("hi", "en"));
  }

  fs::path dir_;
};

TEST_F(Assembly, BuildsTheMainWindowTheHiddenOverlayAndTheTray) {
  auto h = start();
  json main = window(*h, "main");
  ASSERT_TRUE(main.is_object()) << h->err();
  EXPECT_EQ(main["page"], "/");
  EXPECT_EQ(main["title"], "korva");
  EXPECT_EQ(main["width"], 720);
  EXPECT_EQ(main["height"], 600);
  EXPECT_EQ(main["min_width"], 720);
  EXPECT_EQ(main["min_height"], 600);
  EXPECT_EQ(main["visible"], true) << "a plain start shows the main window";
  // A plain start shows main and asks for focus exactly once.
  EXPECT_EQ(main["focus_requests"], 1);

  json overlay = window(*h, "recording_overlay");
  ASSERT_TRUE(overlay.is_object());
  EXPECT_EQ(overlay["page"], "src/overlay/index.html");
  EXPECT_EQ(overlay["width"], 266);
  EXPECT_EQ(overlay["height"], 50);
  EXPECT_EQ(overlay["visible"], false);
  EXPECT_EQ(overlay["flags"]["decorations"], false);
  EXPECT_EQ(overlay["flags"]["always_on_top"], true);
  EXPECT_EQ(overlay["flags"]["focusable"], false);
  EXPECT_TRUE(h->err_shows("Recording overlay window created successfully (hidden)"));

  json tray = h->sim(2, "tray")["value"];
  // The tray tooltip carries the program name and version.
  EXPECT_EQ(tray["tooltip"], "korva v0.11.1");
  EXPECT_EQ(tray["visible"], true);
  EXPECT_EQ(h->sim(3, "autostart")["value"], (json{{"enabled", false}, {"calls", {false}}}))
      << "the stored setting is applied at every start";

  // A close request only hides, for the main window and the overlay alike.
  ASSERT_EQ(h->sim(4, "windows", {{"close", "main"}})["ok"], true);
  ASSERT_EQ(h->sim(5, "windows", {{"show", "recording_overlay"}})["ok"], true);
  ASSERT_EQ(h->sim(6, "windows", {{"close", "recording_overlay"}})["ok"], true);
  EXPECT_EQ(window(*h, "main")["visible"], false);
  EXPECT_EQ(window(*h, "recording_overlay")["visible"], false);
  EXPECT_EQ(h->finish().code, 0);
}

TEST_F(Assembly, SettingsCommandsChangeTheShellAroundThem) {
  auto h = start();
  ASSERT_EQ(h->call(1, "change_theme_setting", {{"theme", "dark"}})["ok"], true);
  EXPECT_EQ(window(*h, "main")["theme"], "dark");
  ASSERT_EQ(h->call(2, "change_theme_setting", {{"theme", "system"}})["ok"], true);
  // Choosing system clears the window's own theme, so it reads null.
  EXPECT_EQ(window(*h, "main")["theme"], nullptr);

  ASSERT_EQ(h->call(3, "change_show_tray_icon_setting", {{"enabled", false}})["ok"], true);
  EXPECT_EQ(h->sim(4, "tray")["value"]["visible"], false);

  ASSERT_EQ(h->call(5, "change_autostart_setting", {{"enabled", true}})["ok"], true);
  EXPECT_EQ(h->sim(6, "autostart")["value"], (json{{"enabled", true}, {"calls", {false, true}}}));
  // A start at login that cannot be set is only logged.
  h->sim(7, "autostart", {{"fail", "no session bus"}});
  EXPECT_EQ(h->call(8, "change_autostart_setting", {{"enabled", false}})["ok"], true);
  EXPECT_TRUE(h->err_shows("WARN korva_app_lib::autostart: Failed to apply autostart setting (enabled=false): no session bus"));

  // A theme change reported by the window is only logged, with the name capitalised.
  ASSERT_EQ(h->sim(9, "windows", {{"theme_changed", {{"label", "main"}, {"theme", "light"}}}})["ok"], true);
  EXPECT_TRUE(h->err_shows("INFO korva_app_lib: Theme changed to: Light"));
  EXPECT_EQ(h->finish().code, 0);
}

TEST_F(Assembly, FirstShow) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    json settings;
    bool model;
    bool main_visible;
    bool tray_visible;
  };
  // Without a tray, main is shown despite start-hidden; denied consent shows it only when a model
  // is on disk, since consent is read only then.
  for (const Case& c : std::vector<Case>{
           {"start hidden with the tray", {}, {{"start_hidden", true}}, false, false, true},
           {"--start-hidden with the tray", {"--start-hidden"}, json::object(), false, false, true},
           {"--no-tray", {"--start-hidden", "--no-tray"}, json::object(), false, true, false},
           {"no tray icon", {"--start-hidden"}, {{"show_tray_icon", false}}, false, true, false},
           {"consent denied with a model",
            {"--start-hidden", "--prepare", R"({"sim":"consent","args":{"set":{"machine":"Deny"}}})"},
            json::object(), true, true, true},
           {"consent denied without a model",
            {"--start-hidden", "--prepare", R"({"sim":"consent","args":{"set":{"machine":"Deny"}}})"},
            json::object(), false, false, true},
       }) {
    // Each case starts from an empty data folder, so settings and models of the case before do not
    // carry over.
    fs::remove_all(data());
    fs::create_directories(data());
    if (!c.settings.empty()) store_settings(c.settings);
    if (c.model) write_model();
    auto h = start(c.args);
    EXPECT_EQ(window(*h, "main")["visible"], c.main_visible) << c.name << "\n" << h->err();
    EXPECT_EQ(h->sim(2, "tray")["value"]["visible"], c.tray_visible) << c.name;
    h->finish();
    // Counted after finish, once the run's log is complete; the line appears only in the case with
    // a model and denied consent.
    EXPECT_EQ(h->err_count("Windows microphone permissions are denied; forcing main window visible for onboarding"),
              c.name == "consent denied with a model" ? 1u : 0u)
        << c.name;
  }
}

TEST_F(Assembly, DebugRaisesTheLevelsForThisRunOnly) {
  // --debug raises the run to file level 5 with debug on, while the stored error level and
  // debug_mode false stay as they were.
  store_settings({{"log_level", "error"}, {"debug_mode", false}});
  {
    auto h = start({"--debug"});
    EXPECT_EQ(h->sim(1, "log_levels")["value"], (json{{"file_level", 5}, {"debug", true}})) << h->err();
    h->finish();
  }
  EXPECT_EQ(stored_settings()["log_level"], "error");
  EXPECT_EQ(stored_settings()["debug_mode"], false);
  auto h = start();
  // The next plain start reads the stored error level again, file level 1.
  EXPECT_EQ(h->sim(1, "log_levels")["value"], (json{{"file_level", 1}, {"debug", false}}));
}

TEST_F(Assembly, EveryPageLearnsThePersonsLanguages) {
  // Four preferred tags give the first three codes in order, then en since it is not among them;
  // no tag implies a Chinese script, so null.
  auto h = start({"--prepare", R"({"sim":"system_languages","args":{"display":["fr-FR","de-DE","it-IT","es-ES"]}})"});
  EXPECT_EQ(h->sim(1, "page_scripts")["value"],
            json::array({R"(window.__KORVA_SYSTEM_LANGUAGES__ = {"languages":["fr","de","it","en"],"chinese_script":null};)"}))
      << h->err();
}

TEST_F(Assembly, FirstStartWithAMemoryPicksAUsableProviderOnce) {
  // A blank key counts as none, so openai gives way to anthropic, which gets the default model.
  store_settings({{"post_process_provider_id", "openai"}, {"post_process_api_keys", {{"openai", "   "}}}});
  {
    auto h = start();
    h->finish();
  }
  json s = stored_settings();
  EXPECT_EQ(s["post_process_provider_id"], "anthropic");
  EXPECT_EQ(s["post_process_models"]["anthropic"], "claude-haiku-5-5");
  std::ifstream memory(data() / "korva.json");
  // defaults_applied in korva.json marks the defaults as done, which is why the second start
  // leaves openai alone.
  EXPECT_EQ(json::parse(memory, nullptr, false)["data"]["defaults_applied"], true);

  // The person goes back to openai: the next start leaves that alone.
  store_settings({{"post_process_provider_id", "openai"}});
  auto h = start();
  h->finish();
  EXPECT_EQ(stored_settings()["post_process_provider_id"], "openai");
}

}  // namespace
}  // namespace korva::app
