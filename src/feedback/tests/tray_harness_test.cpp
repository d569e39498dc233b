// The tray through tools/korva-ipc: the menu tree the stand-in tray shows after
// a refresh, idle with a notice, busy, without update checks, with a language
// submenu, and the pictures of the build's resources.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "testing/standin_models.h"

namespace korva::feedback {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;

class TrayHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pid and test name keep each test's folder apart; it is cleared first and removed again in
    // TearDown.
    dir_ = fs::temp_directory_path() / ("korva-tray-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // The models folder must exist before write_model writes files into it.
    fs::create_directories(dir_ / "data" / "models");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write_model(const std::string& id, std::vector<std::string> languages = {}, bool broken = false) {
    auto model = transcribe_testing::script_model("hello", "en");
    if (!languages.empty()) model.set("general.languages", korva::gguf_write::Value::strings(languages));
    if (broken) transcribe_testing::add_fault(model, {.op = "load", .kind = "status", .status = 8});
    transcribe_testing::write_model(dir_ / "data" / "models" / (id + ".gguf"), model);
  }
  void write_settings(const json& settings) {
    // The store keeps the settings object under a "settings" key.
    std::ofstream(dir_ / "data" / "settings_store.json") << json{{"settings", settings}}.dump();
  }
  static json tray(LiveHarness& h, int id) {
    json answer = h.sim(id, "tray");
    // A failed tray query is reported here, and its value is still returned for the caller's
    // checks.
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer["value"];
  }
  // The menu's top level as ids, "-" for separators.
  static std::vector<std::string> ids(const json& menu) {
    std::vector<std::string> out;
    for (const json& e : menu) out.push_back(e["kind"] == "separator" ? "-" : e["id"].get<std::string>());
    return out;
  }
  static json entry(const json& menu, std::string_view id) {
    for (const json& e : menu)
      if (e.value("id", "") == id) return e;
    // A missing entry fails the test but returns an empty object, so the remaining expectations
    // still run.
    ADD_FAILURE() << "no entry " << id << " in " << menu;
    return json::object();
  }

  fs::path dir_;
};

TEST_F(TrayHarness, IdleWithANoticeThenBusy) {
  write_model("broken", {}, true);
  write_model("good");
  LiveHarness h(KORVA_IPC_BIN, dir_ / "data", dir_ / "config");
  // Selecting the broken model must fail, which leaves a notice for the tray to show.
  ASSERT_EQ(h.call(1, "set_active_model", {{"modelId", "broken"}})["ok"], false) << h.err();

  json shown = tray(h, 2);
  EXPECT_EQ(shown["created"], true);
  EXPECT_EQ(shown["visible"], true);
  EXPECT_EQ(shown["tooltip"], "korva v0.11.1");
  // While the notice stands, the idle picture is its warning variant.
  EXPECT_EQ(shown["icon"], (json{{"name", "resources/tray_idle_warning.png"}, {"width", 32}, {"height", 32}}))
      << "decoded from the build's resources";
  const json& menu = shown["menu"];
  EXPECT_EQ(ids(menu), (std::vector<std::string>{"version", "-", "notice", "-", "copy_last_transcript", "-",
                                                 "model_submenu", "unload_model", "-", "settings", "check_updates",
                                                 "-", "quit"}));
  EXPECT_EQ(menu[0], json::parse(R"({"kind":"item","id":"version","text":"korva v0.11.1","enabled":false,
                                     "accelerator":null})"));
  EXPECT_EQ(entry(menu, "notice")["text"], "Failed to Load Model");
  EXPECT_EQ(entry(menu, "settings")["accelerator"], "Ctrl+,");
  EXPECT_EQ(entry(menu, "quit")["accelerator"], "Ctrl+Q");
  json models = entry(menu, "model_submenu");
  EXPECT_EQ(models["text"], "Stand-in script") << "the selection stays on the model that failed to load";
  EXPECT_EQ(models["items"], json::parse(R"([
      {"kind":"check","id":"model_select:broken","text":"Stand-in script","enabled":true,"checked":true},
      {"kind":"check","id":"model_select:good","text":"Stand-in script","enabled":true,"checked":false}])"));
  // No model is loaded, so unloading is listed but disabled.
  EXPECT_EQ(entry(menu, "unload_model")["enabled"], false);

  // A busy activity replaces the model and unload items with cancel; the notice stays.
  ASSERT_EQ(h.sim(3, "tray_activity", {{"set", "recording"}})["ok"], true);
  shown = tray(h, 4);
  EXPECT_EQ(ids(shown["menu"]), (std::vector<std::string>{"version", "-", "notice", "-", "cancel", "-",
                                                          "copy_last_transcript", "-", "settings", "check_updates",
                                                          "-", "quit"}));
  EXPECT_EQ(shown["icon"]["name"], "resources/tray_recording.png");

  // Clicks reach the application's handler; a disabled or unknown item cannot be chosen.
  EXPECT_EQ(h.sim(5, "tray_click", {{"item", "copy_last_transcript"}})["value"], (json{{"delivered", true}}));
  EXPECT_EQ(h.sim(6, "tray_click", {{"item", "version"}})["error"], "menu item `version` is disabled");
  // An item missing from the current menu is refused with its own message.
  EXPECT_EQ(h.sim(7, "tray_click", {{"item", "unload_model"}})["error"], "no menu item `unload_model`");
  // An icon click is delivered the same way as a menu item.
  EXPECT_EQ(h.sim(8, "tray_click", {{"icon", "left"}})["value"], (json{{"delivered", true}}));

  // Loading a good model clears the notice and enables unloading.
  ASSERT_EQ(h.sim(9, "tray_activity", {{"set", "idle"}})["ok"], true);
  // The good model loads, so the tray goes back to the plain idle picture and checks the second
  // model entry.
  ASSERT_EQ(h.call(10, "set_active_model", {{"modelId", "good"}})["ok"], true) << h.err();
  shown = tray(h, 11);
  EXPECT_EQ(shown["icon"]["name"], "resources/tray_idle.png");
  EXPECT_EQ(entry(shown["menu"], "unload_model")["enabled"], true);
  EXPECT_EQ(entry(shown["menu"], "model_submenu")["items"][1]["checked"], true);
  EXPECT_TRUE(h.finish().success()) << h.err();
}

TEST_F(TrayHarness, LockedUpdatesLeaveTheItemOut) {
  // The updater is disabled through the environment, so check_updates is absent both when idle and
  // when busy.
  LiveHarness h(KORVA_IPC_BIN, dir_ / "data", dir_ / "config", {{"KORVA_DISABLE_UPDATER", "1"}});
  json shown = tray(h, 1);
  EXPECT_EQ(ids(shown["menu"]), (std::vector<std::string>{"version", "-", "copy_last_transcript", "-",
                                                          "model_submenu", "unload_model", "-", "settings", "-",
                                                          "quit"}));
  ASSERT_EQ(h.sim(2, "tray_activity", {{"set", "transcribing"}})["ok"], true);
  EXPECT_EQ(ids(tray(h, 3)["menu"]), (std::vector<std::string>{"version", "-", "cancel", "-", "copy_last_transcript",
                                                               "-", "settings", "-", "quit"}));
  EXPECT_TRUE(h.finish().success()) << h.err();
}

TEST_F(TrayHarness, LanguageSubmenuAndLightTheme) {
  write_model("poly", {"de", "en", "fr"});
  // The selected language is German and English is spoken; the model supports German, English and
  // French.
  write_settings({{"selected_model", "poly"}, {"selected_language", "de"}, {"spoken_languages", {"en"}}});
  LiveHarness h(KORVA_IPC_BIN, dir_ / "data", dir_ / "config");
  json shown = tray(h, 1);
  EXPECT_EQ(ids(shown["menu"]), (std::vector<std::string>{"version", "-", "copy_last_transcript", "-",
                                                          "model_submenu", "language_submenu", "unload_model", "-",
                                                          "settings", "check_updates", "-", "quit"}));
  // Auto comes first, then the spoken and the selected language, then the remaining supported
  // language under Other Languages; the submenu title names the selected language.
  EXPECT_EQ(entry(shown["menu"], "language_submenu"), json::parse(R"j({"kind":"submenu","id":"language_submenu",
      "text":"Language (German)","enabled":true,"items":[
        {"kind":"check","id":"language_select:auto","text":"Auto","enabled":true,"checked":false},
        {"kind":"separator"},
        {"kind":"check","id":"language_select:en","text":"English","enabled":true,"checked":false},
        {"kind":"check","id":"language_select:de","text":"German","enabled":true,"checked":true},
        {"kind":"separator"},
        {"kind":"submenu","id":"language_others","text":"Other Languages","enabled":true,"items":[
          {"kind":"check","id":"language_select:fr","text":"French","enabled":true,"checked":false}]}]})j"));
  EXPECT_EQ(entry(shown["menu"], "model_submenu")["text"], "Stand-in script");

  // The theme sim command answers with the theme now in force.
  EXPECT_EQ(h.sim(2, "theme", {{"set", {{"light", true}}}})["value"], (json{{"light", true}}));
  ASSERT_EQ(h.sim(3, "tray_activity", {{"set", "transcribing"}})["ok"], true);
  shown = tray(h, 4);
  // A light taskbar gets the dark picture of the transcribing state.
  EXPECT_EQ(shown["icon"], (json{{"name", "resources/tray_transcribing_dark.png"}, {"width", 32}, {"height", 32}}));
  // By this point icon, tooltip and menu have each been changed twice.
  EXPECT_EQ(shown["changes"], (json{{"icon", 2}, {"tooltip", 2}, {"menu", 2}}));
  EXPECT_TRUE(h.finish().success()) << h.err();
}

}  // namespace
}  // namespace korva::feedback
