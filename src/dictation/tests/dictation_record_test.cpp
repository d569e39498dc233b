// A dictation's recording and history entry: names that never overwrite
// another take, the read-back check, and the stored row with the retention
// applied after it.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/wav.h"
#include "dictation/dictation_record.h"
#include "history/app_wiring.h"
#include "ipc/events.h"
#include "history/manager.h"
#include "platform/sim/system_settings_sim.h"
#include "settings/app_state.h"

namespace korva::dictation {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own, named by the process id and the test's name, so two
// processes running the same test and two tests in one process never share files; SetUp first
// removes whatever an earlier run left there.
class DictationRecordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-dictation-record-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing; a folder that cannot be removed is
    // ignored.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(DictationRecordFiles, TakesOfTheSameSecondGetNamesOfTheirOwn) {
  const std::vector<float> first(100, 0.5f), second(200, -0.5f), third(300, 0.0f);
  // The first take in a second gets the plain name, and each later take in that same second gets
  // the next counter (-1, then -2), so no take overwrites another.
  EXPECT_EQ(save_recording(dir_, first, 1741187220), "korva-1741187220.wav");
  EXPECT_EQ(save_recording(dir_, second, 1741187220), "korva-1741187220-1.wav");
  EXPECT_EQ(save_recording(dir_, third, 1741187220), "korva-1741187220-2.wav");
  // A new second starts again without a counter.
  EXPECT_EQ(save_recording(dir_, first, 1741187221), "korva-1741187221.wav");
  // Each file still holds its own take.
  EXPECT_EQ(audio::wav_header_sample_count(dir_ / "korva-1741187220.wav"), 100u);
  // A header count of 200 shows that the second take went to a new file and did not replace the
  // first one's 100 samples.
  EXPECT_EQ(audio::wav_header_sample_count(dir_ / "korva-1741187220-1.wav"), 200u);
  EXPECT_EQ(audio::wav_header_sample_count(dir_ / "korva-1741187220-2.wav"), 300u);

  // A folder that is gone gives the writer's error.
  auto failed = save_recording(dir_ / "missing", first, 1);
  // The failure carries the system's own message for a folder that does not exist.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory");
}

TEST_F(DictationRecordFiles, TheReadBackComparesTheHeadersSampleCount) {
  const std::vector<float> samples(20000, 0.1f);
  ASSERT_TRUE(audio::save_wav_file(dir_ / "take.wav", samples));
  // The check passes when the header's count equals the count that was asked for.
  EXPECT_TRUE(verify_wav_sample_count(dir_ / "take.wav", 20000));

  // A header that announces one sample fewer than was written.
  {
    // The file is opened for reading and writing in binary mode so that four bytes can be changed
    // in place without truncating the rest.
    std::fstream f(dir_ / "take.wav", std::ios::in | std::ios::out | std::ios::binary);
    // At two bytes a sample, 19999 samples take 39998 bytes, and the check turns that size back
    // into 19999.
    const std::uint32_t data = 19999 * 2;
    f.seekp(40);
    // The size is written little-endian, low byte first.
    f.put(static_cast<char>(data & 0xff)).put(static_cast<char>((data >> 8) & 0xff));
    f.put(static_cast<char>((data >> 16) & 0xff)).put(static_cast<char>(data >> 24));
  }
  // The error names both the expected count and the header's count.
  auto mismatch = verify_wav_sample_count(dir_ / "take.wav", 20000);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "WAV sample count mismatch: expected 20000, got 19999");

  // A missing file gives the system's message, while a file that exists but is not a RIFF/WAVE
  // file gives the format error below.
  auto missing = verify_wav_sample_count(dir_ / "none.wav", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  std::ofstream(dir_ / "text.wav") << "not a wave file at all";
  auto garbage = verify_wav_sample_count(dir_ / "text.wav", 1);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "not a RIFF/WAVE file");
}

TEST_F(DictationRecordFiles, TheEntryKeepsWhatTheTaskGaveAndTheRetentionRunsAfterIt) {
  settings::AppSettings settings;  // keeps the 5 newest unkept dictations
  std::vector<std::string> events;
  history::HistoryServices services;
  // The history sees the test folder as its data folder, reads and changes the local settings, and
  // records only the action of each update it emits; the emit always succeeds.
  services.resolve_data_dir = [this]() -> std::expected<fs::path, std::string> { return dir_; };
  services.get_settings = [&settings] { return settings; };
  services.update_settings = [&settings](const std::function<void(settings::AppSettings&)>& change) { change(settings); };
  services.emit_update = [&events](const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
    events.push_back(payload["action"].get<std::string>());
    return {};
  };
  auto history = history::HistoryManager::create(std::move(services));
  ASSERT_TRUE(history) << history.error().display();

  // Wall times here count whole seconds from the clock's zero.
  const WallTime now = WallTime{} + std::chrono::seconds(1741187220);
  DictationRecord plain;
  plain.file_name = "korva-1741187220.wav";
  plain.transcription_text = "hello there";
  // The entry is given a time one second before `now`, and timestamp 1741187219 shows that it
  // keeps the time it was given.
  auto stored = save_dictation_history(**history, plain, now - std::chrono::seconds(1));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_GT(stored->id, 0);
  // A record without a title gets one that starts with "Recording ".
  EXPECT_TRUE(stored->title.starts_with("Recording ")) << stored->title;
  EXPECT_EQ(stored->timestamp, 1741187219);
  // A plain record leaves the entry unsaved, with no post-processing request and every optional
  // field empty.
  EXPECT_FALSE(stored->saved);
  EXPECT_EQ(stored->source_name, std::nullopt);
  EXPECT_EQ(stored->language, std::nullopt);
  EXPECT_EQ(stored->language_source, std::nullopt);
  EXPECT_EQ(stored->post_processed_text, std::nullopt);
  EXPECT_EQ(stored->post_process_prompt, std::nullopt);
  EXPECT_FALSE(stored->post_process_requested);

  DictationRecord polished = plain;
  polished.post_process_requested = true;
  polished.post_processed_text = "Hello there.";
  polished.post_process_prompt = "Clean up: ${output}";
  // The language is stored together with its source, and the history's own LanguageSource carries
  // the same value.
  polished.language.emplace("de", transcription::LanguageSource::Detected);
  auto second = save_dictation_history(**history, polished, now);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->language, "de");
  EXPECT_EQ(second->language_source, history::LanguageSource::Detected);
  EXPECT_EQ(second->post_processed_text, "Hello there.");

  // The sixth unkept dictation pushes the first one (row and file) out.
  std::ofstream(dir_ / "recordings" / plain.file_name) << "x";
  // Two entries so far plus these four make six unkept dictations, one more than the limit of 5.
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(save_dictation_history(**history, polished, now + std::chrono::seconds(i)));
  // With both arguments empty, the page returns every remaining entry, which is five.
  auto page = (*history)->get_history_entries(std::nullopt, std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->entries.size(), 5u);
  // The last entry of the page is no longer the first one that was stored.
  EXPECT_NE(page->entries.back().id, stored->id);
  EXPECT_FALSE(fs::exists(dir_ / "recordings" / plain.file_name));
  // Exactly six updates were emitted, all of them "added"; removing the old entry emitted no
  // update of its own.
  EXPECT_EQ(events, std::vector<std::string>(6, "added"));
}

// A take whose transcription ends after the quit let go of the application's
// state still saves its entry, and the retention then acts on the limit the
// person had (50), not on the defaults' 5: nothing of the 24 goes.
TEST_F(DictationRecordFiles, ATakeThatEndsAfterTheReleaseKeepsToThePersonsLimit) {
  // The application is set up as it is at start-up: a key file in the test folder, the event
  // registry, and settings on a simulated system with the en-US locale. The history limit is
  // raised to 50 before the history is created.
  settings::ApiKeyProtection keys{dir_ / "user.key"};
  shell::AppOptions options;
  options.app_data_dir = dir_;
  shell::App app = shell::App::create(options);
  auto events = std::make_shared<ipc::EventRegistry>();
  ipc::TypeRegistry types;
  ipc::register_typed_events(*events, types);
  ipc::store_event_registry(app, events);
  settings::manage_settings(app,
                            std::make_shared<platform::sim::SimSystemSettings>(platform::sim::SimSystemSettings::State{
                                {"en-US"}, std::vector<std::string>{"en-US"}, std::nullopt}),
                            keys, {});
  (void)settings::update_settings(app, [](settings::AppSettings& s) { s.history_limit = 50; });
  // The services come from the application, so the history reads its limit from the application's
  // settings and takes its data folder from the test.
  auto history = history::HistoryManager::create(
      history::app_history_services(app, [this]() -> std::expected<fs::path, std::string> { return dir_; }));
  ASSERT_TRUE(history) << history.error().display();

  const WallTime now = WallTime{} + std::chrono::seconds(1741187220);
  // Each take writes a one-byte recording named for second 1741187220+i with counter 0, then saves
  // its entry i seconds after `now`.
  auto take = [&](int i) {
    DictationRecord record;
    record.file_name = recording_file_name(1741187220 + i, 0);
    std::ofstream(dir_ / "recordings" / record.file_name) << "x";
    return save_dictation_history(**history, record, now + std::chrono::seconds(i));
  };
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(take(i));

  // After this call the application no longer holds its state, so the 25th take cannot read the
  // settings from it.
  app.release_state();
  auto late = take(24);
  ASSERT_TRUE(late) << late.error();
  auto page = (*history)->get_history_entries(std::nullopt, std::nullopt);
  ASSERT_TRUE(page);
  // All 25 entries remain, so the limit of 50 still applied; the default of 5 would have left only
  // 5.
  EXPECT_EQ(page->entries.size(), 25u);
  std::size_t files = 0;
  // Every .wav recording is counted, and 25 means the retention deleted no file.
  for (const auto& e : fs::directory_iterator(dir_ / "recordings")) files += e.path().extension() == ".wav";
  EXPECT_EQ(files, 25u);
}

}  // namespace
}  // namespace korva::dictation
