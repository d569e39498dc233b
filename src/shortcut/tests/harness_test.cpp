// The shortcut back-ends inside tools/korva-ipc, started by
// `initialize_shortcuts` on a fresh data folder as the page starts them, and
// driven through the stand-ins' keys and global shortcuts as far as the
// coordinator's log.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"

namespace korva::shortcut {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;

// Runs the program's shortcut set-up in a live harness process on a throwaway data folder, then
// checks the replies and the stderr log. Each test may write a settings store first. It then
// starts the harness, calls initialize_shortcuts, and drives keys or shell global shortcuts
// through sim requests. It counts log lines with err_shows and err_count, and calls finish before
// counting any line that only appears at shutdown. kNull is the reply every successful
// initialize_shortcuts call must give once answer has stripped its id.
const json kNull = json{{"ok", true}, {"value", nullptr}};

// L-Ctrl, Space, Escape as the keyboard hook sees them.
json key(int vk, bool down) { return json{{"vk", vk}, {"down", down}}; }
constexpr int kCtrlL = 0xA2, kSpace = 0x20, kEscape = 0x1B;

class ShortcutHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so separate tests and concurrent
    // runs never share a data folder. remove_all first clears anything left over from an earlier
    // run with the same pid.
    dir_ = fs::temp_directory_path() / ("korva-shortcut-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  // A store with only these settings; the rest is filled in on load.
  void store(const json& settings) const {
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete before start() launches the harness.
    std::ofstream(data() / "settings_store.json") << json{{"settings", settings}};
  }
  json stored_settings() const {
    std::ifstream in(data() / "settings_store.json");
    std::stringstream ss;
    ss << in.rdbuf();
    // With allow_exceptions false, a missing or broken file parses to a discarded value that fails
    // is_object. The caller then gets an empty object instead of an exception.
    json j = json::parse(ss.str(), nullptr, false);
    return j.is_object() ? j.value("settings", json::object()) : json::object();
  }
  std::unique_ptr<LiveHarness> start() {
    // Starts the program named by KORVA_IPC_HARNESS on this test's data folder, with a config
    // folder beside it under dir_.
    return std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, data(), dir_ / "config");
  }
  // The answer without its id.
  static json answer(const json& reply) {
    // A reply missing ok counts as false and one missing value counts as null. A malformed reply
    // therefore fails the comparison with kNull instead of throwing.
    return json{{"ok", reply.value("ok", false)}, {"value", reply.value("value", json())}};
  }

  fs::path dir_;
};

// Logged when the transcribe binding fires but no recording starts; finding it proves a shortcut
// reached the coordinator.
constexpr const char* kStartLine = "Start for 'transcribe' did not begin recording; staying idle";

TEST_F(ShortcutHarness, TheProgramsOwnBackEndStartsOnceAndCtrlSpaceReachesTheCoordinator) {
  auto h = start();
  EXPECT_EQ(answer(h->call(1, "initialize_shortcuts")), kNull) << h->err();
  // A second initialize_shortcuts must still succeed with a null value but only log that shortcuts
  // are already set up. The counts below then prove nothing was registered twice.
  EXPECT_EQ(answer(h->call(2, "initialize_shortcuts")), kNull);
  ASSERT_TRUE(h->err_shows("DEBUG korva_app_lib::commands: Shortcuts already initialized\n")) << h->err();
  for (const char* id : {"transcribe", "korva_speak", "korva_read", "korva_write", "korva_pick_language"})
    EXPECT_EQ(h->err_count(std::string("Registered pelto-keys shortcut: ") + id + " -> "), 1u) << id;
  // Five registrations in total, one for each binding listed above.
  EXPECT_EQ(h->err_count("Registered pelto-keys shortcut: "), 5u);
  EXPECT_EQ(h->err_count("DEBUG korva_app_lib::shortcut::pelto_keys: Registered pelto-keys shortcut: transcribe -> "
                         "Hotkey { modifiers: Modifiers(CTRL_LEFT | CTRL_RIGHT), key: Some(Space) }\n"),
            1u);
  EXPECT_EQ(h->err_count("INFO korva_app_lib::commands: Shortcuts initialized successfully\n"), 1u);
  EXPECT_EQ(h->err_count("pelto-keys manager thread started"), 1u);

  // Escape is no binding while nothing records: it passes and nothing happens.
  json keys = h->sim(3, "keys", {{"events", {key(kEscape, true), key(kEscape, false), key(kCtrlL, true),
                                             key(kSpace, true), key(kSpace, false), key(kCtrlL, false)}}});
  // Escape down, Escape up and Ctrl down pass. Space down and up are swallowed because Ctrl+Space
  // is bound. The final Ctrl release passes.
  EXPECT_EQ(keys["value"], json::parse(R"(["passed","passed","passed","swallowed","swallowed","passed"])")) << keys;
  EXPECT_TRUE(h->err_shows(
      "DEBUG korva_app_lib::shortcut::pelto_keys: pelto-keys event: binding=transcribe, hotkey=ctrl+space, "
      "state=Pressed\n"))
      << h->err();
  EXPECT_TRUE(h->err_shows(kStartLine)) << h->err();
  // finish ends the process, so the line about the manager thread stopping can only be counted
  // after it.
  ExitStatus status = h->finish();
  EXPECT_TRUE(status.success()) << status.display();
  std::string err = h->err();
  // Escape was not taken as a cancel binding while idle, so no cancellation was logged either.
  EXPECT_EQ(h->err_count("binding=cancel"), 0u) << err;
  EXPECT_EQ(h->err_count("operation cancellation"), 0u) << err;
  EXPECT_EQ(h->err_count("INFO korva_app_lib::shortcut::pelto_keys: pelto-keys manager thread stopped\n"), 1u);
}

TEST_F(ShortcutHarness, TwoBindingsOnOneCombinationRefuseTheSecond) {
  // korva_read is moved onto ctrl+space, the combination transcribe is registered on in the first
  // test, so the later registration of transcribe is refused.
  store({{"bindings",
          {{"korva_read",
            {{"id", "korva_read"},
             {"name", "Read a message"},
             {"description", ""},
             {"default_binding", "ctrl+alt+r"},
             {"current_binding", "ctrl+space"}}}}}});
  auto h = start();
  EXPECT_EQ(answer(h->call(1, "initialize_shortcuts")), kNull);
  EXPECT_TRUE(h->err_shows(
      "ERROR korva_app_lib::shortcut::pelto_keys: Failed to register pelto-keys shortcut transcribe during init: "
      "Failed to register hotkey: Hotkey already registered: Ctrl+Space (id: HotkeyId(1))\n"))
      << h->err();
  h->sim(2, "keys", {{"events", {key(kCtrlL, true), key(kSpace, true), key(kSpace, false), key(kCtrlL, false)}}});
  // The first holder keeps the keys: read's action runs, not the dictation.
  EXPECT_TRUE(h->err_shows("pelto-keys event: binding=korva_read, hotkey=ctrl+space, state=Released")) << h->err();
  h->finish();
  // Dictation never began, because transcribe never got the keys.
  EXPECT_EQ(h->err_count(kStartLine), 0u);
}

TEST_F(ShortcutHarness, TheShellServiceListsAndFiresTheBindings) {
  // With keyboard_implementation set to shell, initialize_shortcuts registers with the shell's
  // global-shortcut service instead of a keyboard hook.
  store({{"keyboard_implementation", "shell"}});
  auto h = start();
  EXPECT_EQ(answer(h->call(1, "initialize_shortcuts")), kNull);
  // The five default bindings, in the shell's own key-name form, in the order the service reports
  // them.
  EXPECT_EQ(h->sim(2, "global_shortcuts")["value"],
            json::parse(R"(["control+alt+KeyL","control+alt+KeyR","control+alt+KeyV","control+alt+KeyT",
                            "control+Space"])"));
  EXPECT_EQ(h->sim(3, "global_shortcut_fire", {{"shortcut", "ctrl+space"}, {"state", "pressed"}})["value"], true);
  EXPECT_EQ(h->sim(4, "global_shortcut_fire", {{"shortcut", "ctrl+space"}, {"state", "released"}})["value"], true);
  // Escape is not registered with the shell, so firing it reports false.
  EXPECT_EQ(h->sim(5, "global_shortcut_fire", {{"shortcut", "escape"}, {"state", "pressed"}})["value"], false);
  EXPECT_TRUE(h->err_shows(kStartLine)) << h->err();
  // No keyboard tap was ever opened for this back-end.
  EXPECT_EQ(h->sim(6, "key_source")["value"], json::parse(R"({"open_taps":0})"));
  h->finish();
  // Not one pelto-keys line appears: the program's own back-end never started.
  EXPECT_EQ(h->err_count("pelto-keys"), 0u) << h->err();
}

TEST_F(ShortcutHarness, NoneRegistersNothing) {
  // none registers with neither back-end, yet initialize_shortcuts still reports success.
  store({{"keyboard_implementation", "none"}});
  auto h = start();
  EXPECT_EQ(answer(h->call(1, "initialize_shortcuts")), kNull);
  EXPECT_EQ(h->sim(2, "global_shortcuts")["value"], json::array());
  EXPECT_EQ(h->sim(3, "key_source")["value"], json::parse(R"({"open_taps":0})"));
  EXPECT_TRUE(h->err_shows("INFO korva_app_lib::shortcut: Built-in keyboard shortcuts disabled; use CLI flags or "
                           "signals\n"))
      << h->err();
  EXPECT_TRUE(h->err_shows("INFO korva_app_lib::commands: Shortcuts initialized successfully\n"));
  EXPECT_TRUE(h->finish().success());
}

TEST_F(ShortcutHarness, AKeySourceThatCannotStartHandsOverToTheShellForGood) {
  auto h = start();
  // fail_open makes the next keyboard tap fail to open with the reason given; the tap count stays
  // at zero.
  EXPECT_EQ(h->sim(1, "key_source", {{"fail_open", "no display"}})["value"], json::parse(R"({"open_taps":0})"));
  EXPECT_EQ(answer(h->call(2, "initialize_shortcuts")), kNull);
  EXPECT_TRUE(h->err_shows("ERROR korva_app_lib::shortcut: Failed to initialize pelto-keys shortcuts: Failed to create "
                           "HotkeyManager: Platform error: Failed to install keyboard hook: no display\n"))
      << h->err();
  EXPECT_EQ(h->sim(3, "key_source")["value"], json::parse(R"({"open_taps":0})"));
  // After the failure, initialize_shortcuts falls back to the shell and registers all five
  // bindings there.
  EXPECT_EQ(h->sim(4, "global_shortcuts")["value"].size(), 5u);
  // The shell accepts the combination written as Control+Space too.
  EXPECT_EQ(h->sim(5, "global_shortcut_fire", {{"shortcut", "Control+Space"}, {"state", "pressed"}})["value"], true);
  EXPECT_TRUE(h->err_shows(kStartLine)) << h->err();
  EXPECT_TRUE(h->finish().success());
  EXPECT_EQ(h->err_count("pelto-keys manager thread"), 0u);
  // The fallback is written to the settings store, so the shell stays chosen.
  EXPECT_EQ(stored_settings()["keyboard_implementation"], "shell");

  // The next run uses the shell's service directly.
  auto again = start();
  EXPECT_EQ(answer(again->call(1, "initialize_shortcuts")), kNull);
  EXPECT_EQ(again->sim(2, "global_shortcuts")["value"].size(), 5u);
  again->finish();
  EXPECT_EQ(again->err_count("pelto-keys"), 0u) << again->err();
}

}  // namespace
}  // namespace korva::shortcut
