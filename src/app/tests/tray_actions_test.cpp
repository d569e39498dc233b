// The tray's menu items and icon clicks through tools/korva-ipc: what each
// id does to the windows, the settings, the clipboard and the log, and the
// ids that do nothing.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/wav.h"
#include "live_harness.h"
#include "testing/standin_models.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;

// Drives a live tools/korva-ipc process through LiveHarness. Each test gets a fresh temporary
// directory and starts the program with --start-hidden. It then simulates tray clicks and reads
// back windows, settings, clipboard, emitted events and standard error. Every request carries an
// id from next(), so ids only grow within a test. SetUp must run before any helper, because every
// helper goes through h_. TearDown destroys the harness before removing the directory it used. Log
// checks read standard error, which can lag behind the answers, so the counting helper polls
// instead of reading once.
class TrayActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep parallel runs and different tests from sharing a directory;
    // remove_all clears leftovers of an earlier run that had the same pid and name.
    dir_ = fs::temp_directory_path() / ("korva-trayact-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data());
    // Starting hidden is what lets the tests treat a visible main window as proof that a click
    // showed it.
    h_ = std::make_unique<LiveHarness>(KORVA_IPC_BIN, data(), dir_ / "config", std::map<std::string, std::string>{},
                                       std::vector<std::string>{"--start-hidden"});
  }
  void TearDown() override {
    // The harness is destroyed before the directory it points at is removed; the error_code
    // overload keeps a failed removal from throwing inside TearDown.
    h_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }

  // Delivers the id whatever the menu shows, as a click racing a menu change.
  void click(const std::string& item) {
    // With unchecked set, ids that no menu item carries still reach the handler, which is how the
    // near-miss ids in the first test are delivered.
    json r = h_->sim(next(), "tray_click", {{"item", item}, {"unchecked", true}});
    ASSERT_EQ(r["value"]["delivered"], true) << r;
  }
  bool main_visible() {
    json all = h_->sim(next(), "windows")["value"];
    for (const json& w : all)
      if (w["label"] == "main") return w["visible"];
    // A missing main window entry counts as not visible.
    return false;
  }
  json setting(const std::string& key) { return h_->call(next(), "get_app_settings")["value"][key]; }
  json clipboard_text() { return h_->sim(next(), "clipboard")["value"]["text"]; }
  void save(json entry) {
    // The file name takes a fresh id from the counter, so several saved entries never share a
    // name.
    entry["file_name"] = "r" + std::to_string(next()) + ".wav";
    ASSERT_EQ(h_->sim(next(), "history_save", entry)["ok"], true);
  }
  // Pre-increment, so the first request of a test uses id 1.
  int next() { return ++id_; }
  // Standard error reaches the test a little after the answers: waits (up
  // to 10 s) until `text` shows `n` times, then answers how often it shows.
  std::size_t err_count_reaching(std::string_view text, std::size_t n) {
    // 1000 polls of 10 ms give the 10 s bound; the count is read once more at the end, so a count
    // above n is reported rather than hidden.
    for (int i = 0; i < 1000 && h_->err_count(text) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return h_->err_count(text);
  }

  fs::path dir_;
  std::unique_ptr<LiveHarness> h_;
  int id_ = 0;
};

TEST_F(TrayActions, IdsOutsideTheTableDoNothingAndQuitEndsTheRun) {
  // Near misses of real ids (a suffix, a trailing space, wrong case), non-action ids and the empty
  // id must fall through every branch without showing the window or emitting check-for-updates.
  for (const char* id : {"quit2", "settings ", "Settings", "version", "model_submenu", "cancel_all", ""}) click(id);
  EXPECT_FALSE(main_visible());
  EXPECT_TRUE(h_->events("check-for-updates").empty());

  // Hiding the window before each click makes each id show on its own that it brings the main
  // window up.
  for (const char* id : {"settings", "notice", "secure_input_warning"}) {
    ASSERT_EQ(h_->sim(next(), "windows", {{"hide", "main"}})["ok"], true);
    click(id);
    EXPECT_TRUE(main_visible()) << id;
  }
  click("quit");
  // quit passes status 0 to quit_app, and the run must end with that code.
  EXPECT_EQ(h_->finish().code, 0);
}

TEST_F(TrayActions, IconShowsTheMainWindowOnlyForTheLeftButton) {
  for (const char* button : {"right", "middle"}) {
    // Single and double clicks with the right and middle buttons are delivered, but none may show
    // the window.
    ASSERT_EQ(h_->sim(next(), "tray_click", {{"icon", button}})["value"]["delivered"], true);
    ASSERT_EQ(h_->sim(next(), "tray_click", {{"icon", button}, {"double", true}})["ok"], true);
  }
  EXPECT_FALSE(main_visible());
  // A left double click shows the window; after it is hidden again, a single left click shows it
  // too.
  ASSERT_EQ(h_->sim(next(), "tray_click", {{"icon", "left"}, {"double", true}})["ok"], true);
  EXPECT_TRUE(main_visible());
  ASSERT_EQ(h_->sim(next(), "windows", {{"hide", "main"}})["ok"], true);
  ASSERT_EQ(h_->sim(next(), "tray_click", {{"icon", "left"}})["ok"], true);
  EXPECT_TRUE(main_visible());
}

TEST_F(TrayActions, LanguagePickIsStoredAndAnnouncedEveryTime) {
  click("language_select:auto");
  EXPECT_EQ(setting("selected_language"), "auto");
  // Repeating the current language still stores and announces it, so three picks give three
  // settings-changed events and two "auto" log lines.
  click("language_select:auto");
  click("language_select:zz-Weird");  // stored as sent: nothing is checked
  EXPECT_EQ(setting("selected_language"), "zz-Weird");
  std::vector<json> changed = h_->events("settings-changed");
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0]["payload"].dump(), R"({"setting":"selected_language","value":"auto"})");
  EXPECT_EQ(changed[1]["payload"]["value"], "auto");
  EXPECT_EQ(err_count_reaching("Language switched to auto via tray.", 2), 2u);
}

TEST_F(TrayActions, UpdateItemShowsTheWindowAndAnnouncesTheCheckOnlyWhenEnabled) {
  ASSERT_EQ(h_->call(next(), "change_update_checks_setting", {{"enabled", false}})["ok"], true);
  click("check_updates");
  // With update checks off, the item neither shows the window nor emits the event.
  EXPECT_FALSE(main_visible());
  EXPECT_TRUE(h_->events("check-for-updates").empty());
  ASSERT_EQ(h_->call(next(), "change_update_checks_setting", {{"enabled", true}})["ok"], true);
  click("check_updates");
  EXPECT_TRUE(main_visible());
  EXPECT_EQ(h_->events("check-for-updates").size(), 1u);
}

TEST_F(TrayActions, CopyTakesTheNewestDictationsFinalText) {
  click("copy_last_transcript");
  // With an empty history the copy only logs a warning and leaves the clipboard alone.
  EXPECT_TRUE(h_->err_shows("No completed transcription history entries available for tray copy."));
  // File transcriptions and empty raw texts are never candidates.
  save({{"timestamp", 100}, {"transcription_text", "from a file"}, {"source_name", "talk.mp3"}});
  // Timestamp 100 has a source name and 101 an empty raw text; the query drops both, so the second
  // copy logs the same warning again.
  save({{"timestamp", 101}, {"transcription_text", ""}});
  click("copy_last_transcript");
  EXPECT_EQ(err_count_reaching("No completed transcription history entries available for tray copy.", 2), 2u);

  save({{"timestamp", 50}, {"transcription_text", "older"}});
  // Timestamp 60 is the newest candidate, because 200 has a source name and 50 is older, so its
  // post-processed text is what gets copied.
  save({{"timestamp", 60}, {"transcription_text", " raw words "}, {"post_processed_text", " Polished words. "}});
  save({{"timestamp", 200}, {"transcription_text", "newer file"}, {"source_name", "b.mp3"}});
  click("copy_last_transcript");
  EXPECT_TRUE(h_->err_shows("Copied last transcript to clipboard via tray."));
  EXPECT_EQ(clipboard_text(), " Polished words. ") << "the final text, spaces kept";

  // Timestamp 70 is now newest; its post-processed text is blank, so nothing is copied and the
  // clipboard keeps the earlier text.
  save({{"timestamp", 70}, {"transcription_text", "raw"}, {"post_processed_text", " \n"}});
  click("copy_last_transcript");
  EXPECT_TRUE(h_->err_shows("Last completed transcription is empty; skipping tray copy."));
  EXPECT_EQ(clipboard_text(), " Polished words. ") << "the raw text does not stand in for a blank one";

}

TEST_F(TrayActions, ModelItemsRefuseWhatCannotChangeNow) {
  // A model the file job can load, so that the job stays prepared and held
  // back instead of failing at once and ending before the pick.
  h_.reset();
  auto model = transcribe_testing::tones_model({"alpha", "bravo"});
  transcribe_testing::write_model(data() / "models" / "tones.gguf", model);
  std::ofstream(data() / "settings_store.json") << json{{"settings", {{"selected_model", "tones"}}}};
  h_ = std::make_unique<LiveHarness>(KORVA_IPC_BIN, data(), dir_ / "config", std::map<std::string, std::string>{},
                                     std::vector<std::string>{"--start-hidden"});
  click("unload_model");
  EXPECT_TRUE(h_->err_shows("No model is currently loaded."));

  // Picking the selected model does nothing at all.
  std::string selected = setting("selected_model");
  // A pick equal to the stored selection returns before any thread starts or anything is logged.
  click("model_select:" + selected);

  // A dictation holds background jobs back: a file job waits once prepared.
  ASSERT_EQ(h_->sim(next(), "tray_activity", {{"set", "recording"}})["ok"], true);
  // Two seconds of silence at 16000 samples per second.
  ASSERT_TRUE(audio::save_wav_file(dir_ / "talk.wav", std::vector<float>(16000 * 2, 0.0f)).has_value());
  ASSERT_EQ(h_->call(next(), "transcribe_file", {{"path", (dir_ / "talk.wav").string()}})["ok"], true) << h_->err();
  // The switch runs on its own thread and is refused while the file job is in progress, so the
  // stored selection is unchanged.
  click("model_select:some-other-model");
  EXPECT_TRUE(h_->err_shows("Failed to switch model via tray: The model can't change while a file is transcribing"))
      << h_->err();
  EXPECT_EQ(setting("selected_model"), selected);
  // Only the refused switch may have logged a "via tray: " line.
  EXPECT_EQ(h_->err_count("via tray: "), 1u) << "the pick of the selected model logged nothing";
}

}  // namespace
}  // namespace korva::app
