// The background jobs through tools/korva-ipc with the tones stand-in model:
// an MP3 of tone words imported with transcribe_file, retries, cancellations,
// failures and the model lock while jobs wait.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/wav.h"
#include "live_harness.h"
#include "testing/standin_models.h"
#include "testing/tones.h"

namespace korva::transcription {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::testing::LiveHarness;
using nlohmann::json;

// The same four words go to ToneWriter and to both models, so every tone written can be
// recognised.
const std::vector<std::string> kVocab = {"alpha", "beta", "gamma", "delta"};

// Each test gets a scratch data folder holding two models with the same vocabulary, "tones" and
// "other", so the active model has a second choice. Settings are written before start().
class JobsHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-jobs-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data() / "models");
    // Both model files are written before any harness starts.
    transcribe_testing::write_model(data() / "models" / "tones.gguf", transcribe_testing::tones_model(kVocab));
    transcribe_testing::write_model(data() / "models" / "other.gguf", transcribe_testing::tones_model(kVocab));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  void store(json settings) {
    // Every stored settings object selects "tones", whatever else it holds.
    settings["selected_model"] = "tones";
    std::ofstream(data() / "settings_store.json") << json{{"settings", settings}};
  }

  // An MP3 of `words`, each followed by two seconds of silence, made with ffmpeg.
  fs::path tone_mp3(const std::string& name, const std::vector<std::string>& words) {
    // Starts with 500 ms of silence, then writes each word followed by 2000 ms.
    transcribe_testing::ToneWriter w(kVocab);
    w.silence(500);
    for (const auto& word : words) w.word(word).silence(2000);
    fs::path wav = dir_ / (name + ".wav");
    fs::path mp3 = dir_ / (name + ".mp3");
    EXPECT_TRUE(audio::save_wav_file(wav, w.samples()));
    // Needs ffmpeg on the PATH. -nostdin keeps it away from the test's standard input, and -y
    // overwrites an mp3 of the same name.
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + wav.string() + "' '" + mp3.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Only the mp3 is kept, so the import has to decode it.
    fs::remove(wav);
    return mp3;
  }

  std::unique_ptr<LiveHarness> start() {
    return std::make_unique<LiveHarness>(KORVA_IPC_BIN, data(), dir_ / "config");
  }
  // Request ids keep counting up across the whole test, so no two calls share an id.
  int id() { return next_id_++; }

  // The statuses of the entry's "transcription-job" events so far, as JSON
  // text with their keys in the order the harness wrote them.
  static std::vector<std::string> statuses(const LiveHarness& h, std::int64_t entry) {
    std::vector<std::string> out;
    for (const std::string& raw : h.raw_lines) {
      // ordered_json keeps the payload keys in the order they were written, which the
      // entry_id-first check needs. Lines that are not JSON objects are skipped.
      auto line = nlohmann::ordered_json::parse(raw, nullptr, false);
      if (!line.is_object() || line.value("event", "") != "transcription-job") continue;
      const auto& payload = line["payload"];
      EXPECT_EQ(payload.begin().key(), "entry_id") << raw;
      // dump of an ordered status keeps the harness's key order, so the strings can be compared
      // exactly.
      if (payload["entry_id"] == entry) out.push_back(payload["status"].dump());
    }
    return out;
  }
  // Asks a cheap question until `done` holds; false after 30 s.
  bool wait_for(LiveHarness& h, const std::function<bool()>& done) {
    // 600 rounds of 50 ms give the 30 s limit. The get_model_load_status call between checks keeps
    // the exchange with the process going, and its reply is ignored.
    for (int i = 0; i < 600; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
      h.call(id(), "get_model_load_status");
    }
    return done();
  }
  bool wait_for_end(LiveHarness& h, std::int64_t entry) {
    return wait_for(h, [&] {
      auto s = statuses(h, entry);
      // A job counts as ended when its latest status mentions finished or failed; a queued or
      // running status keeps the wait going.
      return !s.empty() && (s.back().find("finished") != std::string::npos || s.back().find("failed") != std::string::npos);
    });
  }
  // The index in the output of the first line that `match` accepts.
  static std::size_t line_of(const LiveHarness& h, const std::function<bool(const json&)>& match) {
    // lines.size() is returned when nothing matches, which is above any real index.
    for (std::size_t i = 0; i < h.lines.size(); ++i)
      if (match(h.lines[i])) return i;
    return h.lines.size();
  }
  json entries(LiveHarness& h) {
    // Entries come newest first, which the [0] and [1] indexes in the tests rely on.
    json r = h.call(id(), "get_history_entries", {{"cursor", nullptr}, {"limit", 50}});
    EXPECT_EQ(r["ok"], true) << r;
    return r["value"]["entries"];
  }

  fs::path dir_;
  int next_id_ = 1;
};

TEST_F(JobsHarness, AnImportedMp3IsTranscribedInTheBackground) {
  // "immediately" makes the model unload after the last background job, which is checked at the
  // end.
  store(json{{"model_unload_timeout", "immediately"}});
  // About 80 s: two chunks.
  std::vector<std::string> spoken;
  // k % 4 cycles through the vocabulary: alpha, beta, gamma, delta, alpha and so on.
  for (int k = 0; k < 36; ++k) spoken.push_back(kVocab[static_cast<std::size_t>(k % 4)]);
  fs::path mp3 = tone_mp3("talk", spoken);
  auto h = start();
  json r = h->call(id(), "transcribe_file", {{"path", mp3.string()}});
  ASSERT_EQ(r["ok"], true) << r << h->err();
  const json& entry = r["value"];
  // The reply arrives before any transcription, so the entry starts with empty text.
  EXPECT_EQ(entry["transcription_text"], "");
  EXPECT_EQ(entry["source_name"], "talk.mp3");
  std::int64_t entry_id = entry["id"];
  ASSERT_TRUE(wait_for_end(*h, entry_id)) << h->err();

  // The History hears of the entry before the job is announced.
  std::size_t added = line_of(*h, [](const json& l) {
    return l.value("event", "") == "history-update-payload" && l["payload"]["action"] == "added";
  });
  std::size_t queued = line_of(*h, [](const json& l) { return l.value("event", "") == "transcription-job"; });
  EXPECT_LT(added, queued);
  auto s = statuses(*h, entry_id);
  // At least four statuses: queued, running at 0, at least one more running step, and finished.
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[0], R"({"state":"queued"})");
  EXPECT_EQ(s[1], R"({"state":"running","percent":0})");
  EXPECT_EQ(s.back(), R"({"state":"finished"})") << h->err();
  int last = 0;
  // The statuses between the second and the last must all be running, with strictly rising
  // percentages that end at 100.
  for (std::size_t i = 2; i + 1 < s.size(); ++i) {
    json status = json::parse(s[i]);
    ASSERT_EQ(status["state"], "running");
    EXPECT_GT(status["percent"].get<int>(), last);
    last = status["percent"];
  }
  EXPECT_EQ(last, 100);

  json stored = entries(*h)[0];
  EXPECT_EQ(stored["id"], entry_id);
  // The tones' words, in paragraphs of the chunks.
  std::string text = stored["transcription_text"];
  EXPECT_NE(text.find("\n\n"), std::string::npos) << text;
  // Each paragraph break becomes a space, so the text can be compared with the spoken words on one
  // line.
  for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n")) text.replace(at, 2, " ");
  std::string words;
  for (const auto& w : spoken) words += (words.empty() ? "" : " ") + w;
  EXPECT_EQ(text, words);
  EXPECT_TRUE(fs::exists(data() / "recordings" / entry["file_name"].get<std::string>()));
  // After the last job the "immediately" setting unloads the model.
  EXPECT_TRUE(h->err_shows("Immediately unloading model after background transcription")) << h->err();
  EXPECT_TRUE(h->finish().success());
}

TEST_F(JobsHarness, RetriesAndCancellationsWhileADictationHoldsTheJobsBack) {
  // An empty settings object still gets selected_model from store().
  store(json::object());
  fs::path mp3 = tone_mp3("short", {"alpha", "beta"});
  auto h = start();
  // A dictation records: jobs start, prepare and then wait.
  ASSERT_EQ(h->sim(id(), "tray_activity", {{"set", "recording"}})["ok"], true);
  json r = h->call(id(), "transcribe_file", {{"path", mp3.string()}});
  ASSERT_EQ(r["ok"], true) << r << h->err();
  std::int64_t a = r["value"]["id"];
  // Two statuses, queued and running at 0, show the job has started and is now held back by the
  // recording.
  ASSERT_TRUE(wait_for(*h, [&] { return statuses(*h, a).size() == 2; })) << h->err();

  // An entry whose recording is gone, retried twice: queued once.
  json saved = h->sim(id(), "history_save", {{"file_name", "gone.wav"}, {"timestamp", 1741187220},
                                             {"transcription_text", "old words"}});
  ASSERT_EQ(saved["ok"], true) << saved;
  std::int64_t b = saved["value"]["id"];
  // Retrying an entry that is already queued does not queue it again, yet each call still answers
  // ok with null.
  for (int i = 0; i < 2; ++i) {
    json retried = h->call(id(), "retry_history_entry_transcription", {{"id", b}});
    EXPECT_EQ(retried["ok"], true);
    EXPECT_EQ(retried["value"], nullptr);
  }
  EXPECT_EQ(h->call(id(), "retry_history_entry_transcription", {{"id", a}})["ok"], true);  // running: ignored
  EXPECT_EQ(statuses(*h, b), (std::vector<std::string>{R"({"state":"queued"})"}));

  // While jobs wait the model stays.
  json change = h->call(id(), "set_active_model", {{"modelId", "other"}});
  EXPECT_EQ(change["ok"], false);
  EXPECT_EQ(change["error"], "The model can't change while a file is transcribing") << change;

  // A waiting job leaves at once; the running one ends at its next look.
  EXPECT_EQ(h->call(id(), "cancel_history_entry_transcription", {{"id", b}})["ok"], true);
  // A cancelled queued job ends with finished, not failed, and never reports running.
  EXPECT_EQ(statuses(*h, b), (std::vector<std::string>{R"({"state":"queued"})", R"({"state":"finished"})"}));
  EXPECT_EQ(h->call(id(), "cancel_history_entry_transcription", {{"id", a}})["ok"], true);
  ASSERT_TRUE(wait_for_end(*h, a)) << h->err();
  EXPECT_EQ(statuses(*h, a), (std::vector<std::string>{R"({"state":"queued"})", R"({"state":"running","percent":0})",
                                                       R"({"state":"finished"})"}));
  // The cancelled import keeps its empty text.
  EXPECT_EQ(entries(*h)[1]["transcription_text"], "");

  // The dictation ends: the missing recording fails with a notice, and a
  // later success clears it.
  ASSERT_EQ(h->sim(id(), "tray_activity", {{"set", "idle"}})["ok"], true);
  h->call(id(), "retry_history_entry_transcription", {{"id", b}});
  ASSERT_TRUE(wait_for_end(*h, b)) << h->err();
  const std::string load_failed = "Failed to load audio: No such file or directory (os error 2)";
  // ordered_json keeps state before error, matching the order the harness writes.
  EXPECT_EQ(statuses(*h, b).back(), nlohmann::ordered_json({{"state", "failed"}, {"error", load_failed}}).dump());
  json notices = h->call(id(), "get_active_notices")["value"];
  ASSERT_EQ(notices.size(), 1u) << notices;
  EXPECT_EQ(notices[0]["code"], "FileTranscriptionFailed");
  EXPECT_EQ(notices[0]["source"], "file");
  EXPECT_EQ(notices[0]["detail"], load_failed);
  // The failed job leaves the entry's old text in place.
  EXPECT_EQ(entries(*h)[0]["transcription_text"], "old words");

  // The count taken here makes the wait below accept only statuses from the new retry.
  std::size_t before = statuses(*h, a).size();
  h->call(id(), "retry_history_entry_transcription", {{"id", a}});
  ASSERT_TRUE(wait_for(*h, [&] {
    auto s = statuses(*h, a);
    // Waits for a new status that is neither running nor queued.
    return s.size() > before && s.back().find("running") == std::string::npos && s.back().find("queued") == std::string::npos;
  })) << h->err();
  EXPECT_EQ(statuses(*h, a).back(), R"({"state":"finished"})");
  EXPECT_EQ(entries(*h)[1]["transcription_text"], "alpha beta");
  // A successful job clears the earlier failure notice.
  EXPECT_EQ(h->call(id(), "get_active_notices")["value"], json::array());
  EXPECT_TRUE(h->finish().success());
}

TEST_F(JobsHarness, AFailedImportAddsNothing) {
  store(json::object());
  fs::path empty = dir_ / "empty.wav";
  // A WAV file with zero samples.
  ASSERT_TRUE(audio::save_wav_file(empty, std::vector<float>{}));
  fs::path mp3 = tone_mp3("short", {"alpha"});
  auto h = start();
  json r = h->call(id(), "transcribe_file", {{"path", empty.string()}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "The file has no audio");

  // The History refuses the row: the finished recording goes again.
  std::string sql = "CREATE TRIGGER refuse BEFORE INSERT ON transcription_history "
                    "BEGIN SELECT RAISE(FAIL, 'insert refused'); END;";
  // The trigger goes into the database while the process is running, so the next import writes its
  // recording and then has the insert refused.
  ASSERT_EQ(std::system(("sqlite3 '" + (data() / "history.db").string() + "' \"" + sql + "\"").c_str()), 0);
  r = h->call(id(), "transcribe_file", {{"path", mp3.string()}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("insert refused"), std::string::npos) << r;

  // Neither failed import leaves a recording, an entry or a job event.
  EXPECT_TRUE(fs::is_empty(data() / "recordings"));
  EXPECT_EQ(entries(*h), json::array());
  EXPECT_TRUE(h->events("transcription-job").empty());
  EXPECT_TRUE(h->finish().success());
}

TEST_F(JobsHarness, DeletingAnEntryEndsItsRunningJobQuietly) {
  store(json::object());
  fs::path mp3 = tone_mp3("short", {"alpha", "beta"});
  auto h = start();
  ASSERT_EQ(h->sim(id(), "tray_activity", {{"set", "transcribing"}})["ok"], true);
  json r = h->call(id(), "transcribe_file", {{"path", mp3.string()}});
  ASSERT_EQ(r["ok"], true) << r << h->err();
  std::int64_t a = r["value"]["id"];
  // Deletion comes only after queued and running at 0 have been seen, so it hits a job that has
  // already started.
  ASSERT_TRUE(wait_for(*h, [&] { return statuses(*h, a).size() == 2; })) << h->err();

  EXPECT_EQ(h->call(id(), "delete_history_entry", {{"id", a}})["ok"], true);
  ASSERT_TRUE(wait_for_end(*h, a)) << h->err();
  // Deleting ends the job with finished rather than failed, raises no notice, and removes the
  // recording with the entry.
  EXPECT_EQ(statuses(*h, a).back(), R"({"state":"finished"})");
  EXPECT_EQ(h->call(id(), "get_active_notices")["value"], json::array());
  EXPECT_EQ(entries(*h), json::array());
  EXPECT_TRUE(fs::is_empty(data() / "recordings"));
  EXPECT_TRUE(h->finish().success());
}

TEST_F(JobsHarness, ARetryWhosePostProcessingCannotRunKeepsThePlainTextWithAWarning) {
  store(json::object());
  transcribe_testing::ToneWriter w(kVocab);
  // 300 ms of silence, gamma and delta, then 1000 ms of silence.
  w.silence(300).words({"gamma", "delta"}).silence(1000);
  // The recording is written before start, so the take exists when the entry is saved.
  fs::create_directories(data() / "recordings");
  ASSERT_TRUE(audio::save_wav_file(data() / "recordings" / "take.wav", w.samples()));
  auto h = start();
  json saved = h->sim(id(), "history_save", {{"file_name", "take.wav"}, {"timestamp", 1741187220},
                                             {"transcription_text", "old"}, {"post_processed_text", "Old answer"},
                                             {"post_process_requested", true}});
  ASSERT_EQ(saved["ok"], true) << saved;
  std::int64_t e = saved["value"]["id"];
  h->call(id(), "retry_history_entry_transcription", {{"id", e}});
  ASSERT_TRUE(wait_for_end(*h, e)) << h->err();
  EXPECT_EQ(statuses(*h, e).back(), R"({"state":"finished"})");
  // No provider is selected: the post-processing cannot run.
  json notices = h->call(id(), "get_active_notices")["value"];
  ASSERT_EQ(notices.size(), 1u) << notices;
  EXPECT_EQ(notices[0]["code"], "FilePostProcessFailed");
  // The post-processing failure is only a warning. The plain text is stored, post_processed_text
  // is cleared, and the request flag stays set.
  EXPECT_EQ(notices[0]["level"], "warning");
  json stored = entries(*h)[0];
  EXPECT_EQ(stored["transcription_text"], "gamma delta");
  EXPECT_EQ(stored["post_processed_text"], nullptr);
  EXPECT_EQ(stored["post_process_requested"], true);
  EXPECT_TRUE(h->finish().success());
}

}  // namespace
}  // namespace korva::transcription
