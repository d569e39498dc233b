// The settings, binding, back-end switch and recording commands inside
// tools/korva-ipc, as the settings page calls them: the answers and events as
// the page reads them, the store, the tray and the detector behind them.
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "testing/standin_models.h"

namespace korva::shortcut {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;

// One simulated key event: a virtual-key code and whether the key goes down or up.
json key(int vk, bool down) { return json{{"vk", vk}, {"down", down}}; }
// The recording test shows how these codes are reported: 0xA2 as ctrl_left and 0x20 as Space.
constexpr int kCtrlL = 0xA2, kSpace = 0x20;

class SettingsHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests out of each other's
    // directories; remove_all clears anything left by an earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("korva-settings-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // data()/models exists before start, so a test can put a model file in it.
    fs::create_directories(data() / "models");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  void store(const json& settings) const {
    // The file wraps the settings under a "settings" key; the language test writes it before
    // start().
    std::ofstream(data() / "settings_store.json") << json{{"settings", settings}};
  }
  // The settings as the page reads them back (the store file is written a
  // moment later).
  json stored_settings() {
    // Ids from 1000 upward stay clear of the small ids the tests pass themselves, which
    // answer_line searches for.
    json answer = current_->call(next_id_++, "get_app_settings");
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer["value"];
  }
  std::unique_ptr<LiveHarness> start(std::map<std::string, std::string> env = {}) {
    // The tool runs with its data and config directories under dir_; current_ follows the latest
    // start, so stored_settings asks that instance.
    auto h = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, data(), dir_ / "config", std::move(env));
    current_ = h.get();
    return h;
  }
  // The raw output lines from `from` on that are events named `event`.
  static std::vector<std::string> raw_events(const LiveHarness& h, std::string_view event, std::size_t from) {
    std::vector<std::string> out;
    std::string prefix = "{\"event\":\"" + std::string(event) + "\"";
    for (std::size_t i = from; i < h.raw_lines.size(); ++i)
      if (h.raw_lines[i].rfind(prefix, 0) == 0) out.push_back(h.raw_lines[i]);
    return out;
  }
  static std::string answer_line(const LiveHarness& h, int id) {
    // The trailing comma keeps id 1 from matching a line for id 10; when no line matches, "" is
    // returned.
    std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (const std::string& line : h.raw_lines)
      if (line.rfind(prefix, 0) == 0) return line;
    return "";
  }

  fs::path dir_;
  LiveHarness* current_ = nullptr;
  int next_id_ = 1000;
};

TEST_F(SettingsHarness, SettingsAreConvertedStoredAndAnnounced) {
  auto h = start();
  std::size_t from = h->lines.size();
  // As with direct calls, "Dark" stores system and announces system, and here the warning appears
  // on stderr under the module path.
  h->call(1, "change_theme_setting", {{"theme", "Dark"}});
  EXPECT_EQ(answer_line(*h, 1), R"({"id":1,"ok":true,"value":null})");
  EXPECT_EQ(raw_events(*h, "theme-changed", from), std::vector<std::string>{
                                                       R"({"event":"theme-changed","payload":"system","target":null})"});
  EXPECT_TRUE(h->err_shows("WARN korva_app_lib::shortcut: Invalid theme 'Dark', defaulting to system\n")) << h->err();

  // Each read-back goes through get_app_settings: 1 is clamped to 2, 31 to 30, and the refused -1
  // leaves 30 in place.
  h->call(2, "change_language_detection_window_setting", {{"secs", 1}});
  EXPECT_EQ(stored_settings()["language_detection_window_secs"], 2);
  h->call(3, "change_language_detection_window_setting", {{"secs", 31}});
  EXPECT_EQ(stored_settings()["language_detection_window_secs"], 30);
  EXPECT_EQ(h->call(4, "change_language_detection_window_setting", {{"secs", -1}})["error"],
            "invalid args `secs` for command `change_language_detection_window_setting`: invalid value: integer "
            "`-1`, expected u32");
  EXPECT_EQ(stored_settings()["language_detection_window_secs"], 30);

  from = h->lines.size();
  // The trimmed version appears in both the event and the store.
  h->call(5, "change_whats_new_last_seen_version_setting", {{"version", " 0.11.1\n"}});
  EXPECT_EQ(raw_events(*h, "settings-changed", from),
            std::vector<std::string>{R"({"event":"settings-changed","payload":{"setting":"whats_new_last_seen_version",)"
                                     R"("value":"0.11.1"},"target":null})"});
  EXPECT_EQ(stored_settings()["whats_new_last_seen_version"], "0.11.1");

  // Through the tool the error is plain text, without the JSON quotes the direct answer carries.
  EXPECT_EQ(h->call(6, "run_keyboard_diagnostic", {{"durationSecs", 10}})["error"],
            "The keyboard diagnostic is only supported on macOS");

  // Update checks are not locked in this run.
  EXPECT_EQ(h->call(7, "change_update_checks_setting", {{"enabled", false}})["ok"], true);
  EXPECT_EQ(stored_settings()["update_checks_enabled"], false);
  EXPECT_TRUE(h->finish().success());
}

TEST_F(SettingsHarness, LockedUpdateChecksRefuseEveryChange) {
  // "1" locks update checks, and "off" is an example of a value that does not.
  for (const char* value : {"1", "off"}) {
    SCOPED_TRACE(value);
    auto h = start({{"KORVA_DISABLE_UPDATER", value}});
    bool locked = std::string(value) == "1";
    for (bool enabled : {false, true}) {
      // Each iteration starts a new harness, so ids 1 and 2 can be used again.
      json answer = h->call(enabled ? 2 : 1, "change_update_checks_setting", {{"enabled", enabled}});
      if (locked) {
        EXPECT_EQ(answer["error"], "Update checks are disabled by system configuration (KORVA_DISABLE_UPDATER)");
        EXPECT_EQ(stored_settings()["update_checks_enabled"], true) << "switching off is refused as well";
      } else {
        EXPECT_EQ(answer["ok"], true) << answer;
        EXPECT_EQ(stored_settings()["update_checks_enabled"], enabled);
      }
    }
    // A locked run announces nothing; an unlocked run announces both changes.
    EXPECT_EQ(h->events("settings-changed").size(), locked ? 0u : 2u);
    EXPECT_TRUE(h->finish().success());
  }
}

TEST_F(SettingsHarness, BindingsChangeOnlyWhenTheBackEndTakesThem) {
  auto h = start();
  ASSERT_EQ(h->call(1, "initialize_shortcuts")["ok"], true);
  // The answer carries the whole binding with both its default and its new value.
  h->call(2, "change_binding", {{"id", "transcribe"}, {"binding", "ctrl+shift+k"}});
  EXPECT_EQ(answer_line(*h, 2),
            R"({"id":2,"ok":true,"value":{"success":true,"binding":{"id":"transcribe","name":"Transcribe",)"
            R"("description":"Converts your speech into text.","default_binding":"ctrl+space",)"
            R"("current_binding":"ctrl+shift+k"},"error":null}})");
  // The parser refuses a second plain key, and the stored binding keeps its earlier value.
  EXPECT_EQ(h->call(3, "change_binding", {{"id", "transcribe"}, {"binding", "a+b"}})["error"],
            "Invalid shortcut for PeltoKeys: Invalid hotkey format: Multiple keys specified: already have a key, "
            "found 'b'");
  EXPECT_EQ(stored_settings()["bindings"]["transcribe"]["current_binding"], "ctrl+shift+k");
  EXPECT_EQ(h->call(4, "reset_binding", {{"id", "nope"}})["error"], "Binding with id 'nope' not found");

  // On the shell's service a combination another binding holds is refused.
  json switched = h->call(5, "change_keyboard_implementation_setting", {{"implementation", "shell"}});
  // The switch succeeds without resetting any binding.
  EXPECT_EQ(switched["value"], (json{{"success", true}, {"reset_bindings", json::array()}})) << switched;
  // transcribe already holds ctrl+shift+k on the shell's service, so the answer is a value with
  // success false rather than an error, and korva_read keeps ctrl+alt+r.
  EXPECT_EQ(h->call(6, "change_binding", {{"id", "korva_read"}, {"binding", "ctrl+shift+k"}})["value"],
            (json{{"success", false},
                  {"binding", nullptr},
                  {"error", "Failed to register shortcut: Shortcut 'ctrl+shift+k' is already in use"}}));
  EXPECT_EQ(stored_settings()["bindings"]["korva_read"]["current_binding"], "ctrl+alt+r");
  json registered = h->sim(7, "global_shortcuts")["value"];
  // The service lists ctrl+alt+r in its own spelling, control+alt+KeyR, and firing it reports
  // true.
  EXPECT_NE(std::find(registered.begin(), registered.end(), "control+alt+KeyR"), registered.end()) << registered;
  EXPECT_EQ(h->sim(8, "global_shortcut_fire", {{"shortcut", "ctrl+alt+r"}, {"state", "pressed"}})["value"], true);
  EXPECT_TRUE(h->finish().success());
}

TEST_F(SettingsHarness, SwitchingToNoneAndChoosingALanguage) {
  // A model that knows three languages gives the tray its language menu.
  auto model = transcribe_testing::script_model("hello", "en");
  model.set("general.languages", korva::gguf_write::Value::strings({"de", "en", "fr"}));
  transcribe_testing::write_model(data() / "models" / "poly.gguf", model);
  store({{"selected_model", "poly"}, {"selected_language", "en"}});
  auto h = start();
  ASSERT_EQ(h->call(1, "initialize_shortcuts")["ok"], true);

  std::size_t from = h->lines.size();
  // The event repeats the answer's reset_bindings next to the new value.
  h->call(2, "change_keyboard_implementation_setting", {{"implementation", "none"}});
  EXPECT_EQ(answer_line(*h, 2), R"({"id":2,"ok":true,"value":{"success":true,"reset_bindings":[]}})");
  EXPECT_EQ(raw_events(*h, "settings-changed", from),
            std::vector<std::string>{R"({"event":"settings-changed","payload":{"setting":"keyboard_implementation",)"
                                     R"("value":"none","reset_bindings":[]},"target":null})"});
  from = h->lines.size();
  // Choosing none again still succeeds but sends no event.
  EXPECT_EQ(h->call(3, "change_keyboard_implementation_setting", {{"implementation", "none"}})["value"],
            (json{{"success", true}, {"reset_bindings", json::array()}}));
  EXPECT_EQ(raw_events(*h, "settings-changed", from), std::vector<std::string>{}) << "the same value is no change";
  EXPECT_EQ(h->call(4, "get_keyboard_implementation")["value"], "none");
  // Every key passes: nothing is registered any more.
  EXPECT_EQ(h->sim(5, "keys", {{"events", {key(kCtrlL, true), key(kSpace, true), key(kSpace, false),
                                           key(kCtrlL, false)}}})["value"],
            json::parse(R"(["passed","passed","passed","passed"])"));

  from = h->lines.size();
  EXPECT_EQ(h->call(6, "change_selected_language_setting", {{"language", "de"}})["value"], nullptr);
  EXPECT_EQ(raw_events(*h, "settings-changed", from),
            std::vector<std::string>{R"({"event":"settings-changed","payload":{"setting":"selected_language",)"
                                     R"("value":"de"},"target":null})"});
  EXPECT_EQ(stored_settings()["selected_language"], "de");
  json menu = h->sim(7, "tray")["value"]["menu"];
  json languages;
  // value("id", "") lets menu entries without an id be skipped instead of throwing.
  for (const json& e : menu)
    if (e.value("id", "") == "language_submenu") languages = e;
  // The tray's language label follows the stored choice, de, and shows it by name.
  EXPECT_EQ(languages["text"], "Language (German)") << menu;
  EXPECT_TRUE(h->finish().success());
}

TEST_F(SettingsHarness, RecordingAShortcutSendsTheKeysToTheMainWindowOnly) {
  auto h = start();
  ASSERT_EQ(h->call(1, "initialize_shortcuts")["ok"], true);
  // The start has built the main window.
  ASSERT_EQ(h->sim(2, "windows", {{"show", "main"}})["ok"], true);
  ASSERT_EQ(h->call(3, "start_pelto_keys_recording", {{"bindingId", "transcribe"}})["ok"], true) << h->err();
  std::size_t from = h->lines.size();
  EXPECT_EQ(h->sim(4, "keys", {{"events", {key(kCtrlL, true), key(kSpace, true), key(kSpace, false),
                                           key(kCtrlL, false)}}})["value"],
            json::parse(R"(["passed","passed","passed","passed"])"));
  // The forwarder sends them as they come; a later line waits for them.
  for (int id = 5; id < 50 && raw_events(*h, "pelto-keys-event", from).size() < 4; ++id) {
    h->sim(id, "key_source");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Every event is sent to main only. The hotkey string grows as keys go down, keeps
  // ctrl_left+Space when Space comes up, and becomes null once all keys are released.
  EXPECT_EQ(raw_events(*h, "pelto-keys-event", from),
            (std::vector<std::string>{
                R"({"event":"pelto-keys-event","payload":{"modifiers":[],"key":null,"is_key_down":true,)"
                R"("hotkey_string":"ctrl_left"},"target":"main"})",
                R"({"event":"pelto-keys-event","payload":{"modifiers":[],"key":"Space","is_key_down":true,)"
                R"("hotkey_string":"ctrl_left+Space"},"target":"main"})",
                R"({"event":"pelto-keys-event","payload":{"modifiers":[],"key":"Space","is_key_down":false,)"
                R"("hotkey_string":"ctrl_left+Space"},"target":"main"})",
                R"({"event":"pelto-keys-event","payload":{"modifiers":[],"key":null,"is_key_down":false,)"
                R"("hotkey_string":null},"target":"main"})"}));
  ASSERT_EQ(h->call(60, "stop_pelto_keys_recording")["ok"], true);

  ASSERT_EQ(h->call(61, "change_keyboard_implementation_setting", {{"implementation", "none"}})["ok"], true);
  // After switching to none, recording is refused, since it needs the pelto-keys implementation.
  EXPECT_EQ(h->call(62, "start_pelto_keys_recording", {{"bindingId", "transcribe"}})["error"],
            "pelto-keys is not the active keyboard implementation");
  EXPECT_TRUE(h->finish().success());
}

TEST_F(SettingsHarness, TheDetectorIsSwappedThenTheChoiceStored) {
  auto h = start();
  EXPECT_EQ(h->call(1, "change_vad_backend_setting", {{"backend", "compact"}})["ok"], true) << h->err();
  // The change is logged at INFO under the audio manager's path before the store shows compact.
  EXPECT_TRUE(h->err_shows("INFO korva_app_lib::managers::audio: VAD backend changed to Compact\n")) << h->err();
  EXPECT_EQ(stored_settings()["vad_backend"], "compact");
  EXPECT_EQ(h->call(2, "change_vad_backend_setting", {{"backend", "silero"}})["ok"], true) << h->err();
  EXPECT_EQ(stored_settings()["vad_backend"], "silero");
  // Choosing silero again succeeds, and the final count of two log lines shows that it changed
  // nothing.
  EXPECT_EQ(h->call(3, "change_vad_backend_setting", {{"backend", "silero"}})["ok"], true);
  EXPECT_TRUE(h->finish().success());
  EXPECT_EQ(h->err_count("VAD backend changed to "), 2u) << "the stored backend again is no change";
}

}  // namespace
}  // namespace korva::shortcut
