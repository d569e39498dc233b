// One job's body and the import of audio files, over a history in a scratch
// folder and the transcription manager on fakes.
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "audio/wav.h"
#include "job_fakes.h"
#include "manager_fakes.h"
#include "transcription/jobs.h"

namespace korva::transcription {
namespace {

namespace fs = std::filesystem;
using testing::FakeJobHost;
using V = std::vector<std::string>;

// Cuts whatever it is given into 30 s pieces at finish.
class ThirtySecondCutter final : public PieceCutter {
 public:
  // push only buffers and yields nothing, so every piece comes from finish.
  std::vector<std::vector<float>> push(std::vector<float> samples) override {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    return {};
  }
  std::vector<std::vector<float>> finish() override {
    std::vector<std::vector<float>> out;
    // Steps of 480000 samples are 30 s at 16000 a second, and the last piece takes the remainder.
    // For example, 45 s = 720000 samples gives pieces of 480000 and 240000.
    for (std::size_t at = 0; at < buffer_.size(); at += 480000)
      out.emplace_back(buffer_.begin() + static_cast<std::ptrdiff_t>(at),
                       buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(buffer_.size(), at + 480000)));
    return out;
  }

 private:
  std::vector<float> buffer_;
};

// Sets up the transcription manager over fakes together with the dependencies a job needs. The
// settings select "tones", which knows en and de and supports long form, and every cutter is a
// ThirtySecondCutter.
struct FilesRig : testing::Rig {
  std::shared_ptr<FakeJobHost> jobs_host = std::make_shared<FakeJobHost>();
  testing::ScratchHistory history{jobs_host};
  JobsDeps deps;
  std::atomic<bool> cancel{false};

  FilesRig() {
    models->add("tones", "Tones", {"en", "de"});
    engine->next_info = testing::tones_info({"en", "de"});
    engine->next_info.supports_long_form = true;
    host->set([](auto& s) { s.selected_model = "tones"; });
    cutter = [](settings::VadBackend) { return std::make_unique<ThirtySecondCutter>(); };
    // All fake configuration above is in place before make(), and *manager is dereferenced only
    // after it.
    make();
    deps.host = jobs_host;
    deps.transcription = std::make_shared<TranscriptionManager>(*manager);
    deps.history = history.manager;
    deps.clock = clock;
  }
  // An entry whose recording holds `seconds` of audio (none: no file at all).
  std::int64_t entry(std::optional<int> seconds, bool post_process_requested = false) {
    // The old post-processing fields are filled in so a test can see a retry clear or replace
    // them.
    history::HistoryEntry e;
    // next_ numbers the files rec-1.wav, rec-2.wav and so on, so entries in one rig never share a
    // recording.
    e.file_name = "rec-" + std::to_string(next_++) + ".wav";
    e.timestamp = 1700000000;
    e.transcription_text = "before";
    e.post_processed_text = "old answer";
    e.post_process_prompt = "old prompt";
    e.post_process_requested = post_process_requested;
    if (seconds) {
      // Writes seconds × 16000 samples of 0.25. Zero seconds writes a file with no samples, which
      // differs from nullopt, where no file exists at all.
      EXPECT_TRUE(audio::save_wav_file(history.recordings() / e.file_name,
                                       std::vector<float>(static_cast<std::size_t>(*seconds) * 16000, 0.25f)));
    }
    auto saved = history.manager->save_transcription(e);
    EXPECT_TRUE(saved);
    return saved->id;
  }
  // Every run reads the rig's cancel flag, which a test can set while the job is in progress.
  JobResult run(std::int64_t id) { return run_transcription_job(deps, id, cancel); }
  int next_ = 1;
};

TEST(JobBody, StoresTheParagraphsAndLanguageAndClearsAnOldPostProcessing) {
  FilesRig rig;
  // One text per engine run. The 45 s recording is cut into two pieces, so there are two runs.
  rig.engine->texts_by_run = {"First part.", "Second part."};
  // The language the person picked and the model knows wins over the engine's.
  rig.host->set([](auto& s) { s.selected_language = "de"; });
  rig.engine->engine_language = "en";
  std::int64_t id = rig.entry(45);
  history::HistoryEntry before = rig.history.entry(id);
  auto r = rig.run(id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, TranscriptionJobOutcome::completed(false));
  history::HistoryEntry after = rig.history.entry(id);
  // The pieces' texts are joined with a blank line between them.
  EXPECT_EQ(after.transcription_text, "First part.\n\nSecond part.");
  EXPECT_EQ(after.post_processed_text, std::nullopt);
  EXPECT_EQ(after.post_process_prompt, std::nullopt);
  EXPECT_EQ(after.language, "de");
  EXPECT_EQ(after.language_source, history::LanguageSource::Selected);
  // A retry changes only the transcription's columns.
  EXPECT_EQ(std::tie(after.file_name, after.timestamp, after.saved, after.title, after.post_process_requested,
                     after.source_name),
            std::tie(before.file_name, before.timestamp, before.saved, before.title, before.post_process_requested,
                     before.source_name));
  // The samples came from the WAV file: 16-bit over 32767.
  ASSERT_EQ(rig.engine->runs.size(), 2u);
  // 45 s × 16000 = 720000 samples, split as 480000 + 240000 across the two runs.
  EXPECT_EQ(rig.engine->runs[0].samples + rig.engine->runs[1].samples, 720000u);
}

TEST(JobBody, PostProcessingWhenTheEntryAsksForIt) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    std::optional<std::string> stored;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"answered", "Better text.", "Better text.", false},
      {"failed", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case keeps history, fakes and counters from carrying over between
    // cases.
    FilesRig rig;
    rig.engine->texts_by_run = {"Plain text."};
    rig.jobs_host->post_answer = c.answer;
    std::int64_t id = rig.entry(10, true);
    auto r = rig.run(id);
    ASSERT_TRUE(r) << r.error();
    // completed(true) marks a requested post-processing that failed; the plain text is stored
    // anyway.
    EXPECT_EQ(*r, TranscriptionJobOutcome::completed(c.failed));
    history::HistoryEntry after = rig.history.entry(id);
    EXPECT_EQ(after.transcription_text, "Plain text.");
    EXPECT_EQ(after.post_processed_text, c.stored);
    EXPECT_EQ(after.post_process_prompt, c.answer ? std::optional<std::string>("Fix it") : std::nullopt);
  }
}

TEST(JobBody, FailuresAndCancellationsLeaveTheEntryAsItWas) {
  struct Case {
    const char* name;
    std::optional<int> seconds;  // none: no recording file
    std::vector<std::string> texts;
    bool cancel_in_post_process;
    std::string error;  // empty: cancelled
    std::size_t runs;
  };
  // "no speech" has 40 s = 640000 samples, cut into 480000 + 160000, so two runs, both with blank
  // text.
  const std::vector<Case> cases = {
      {"missing recording", std::nullopt, {}, false, "Failed to load audio: No such file or directory (os error 2)", 0},
      {"no samples", 0, {}, false, "Recording has no audio samples", 0},
      {"no speech", 40, {" ", ""}, false, "Recording contains no speech", 2},
      {"cancelled during the post-processing", 10, {"Text."}, true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilesRig rig;
    rig.engine->texts_by_run = c.texts;
    // Setting cancel inside post_process lets the cancellation land after the engine has run, yet
    // the entry must still be left as it was.
    if (c.cancel_in_post_process) rig.jobs_host->during_post_process = [&] { rig.cancel = true; };
    std::int64_t id = rig.entry(c.seconds);
    history::HistoryEntry before = rig.history.entry(id);
    auto r = rig.run(id);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, TranscriptionJobOutcome::cancelled());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    // The entry has to compare equal to the copy read before the run, so a failure or cancellation
    // writes nothing.
    EXPECT_EQ(rig.history.entry(id), before);
    EXPECT_EQ(rig.engine->runs.size(), c.runs);
    // A recording without samples starts no model load.
    if (c.runs == 0) {
      EXPECT_TRUE(rig.engine->loads.empty());
    }
  }
}

TEST(JobBody, AnUnknownEntryOrAnUnsafeFileNameFails) {
  FilesRig rig;
  // An id that was never saved.
  auto r = rig.run(99);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "History entry 99 not found");

  history::HistoryEntry e;
  // A file name that climbs out of the recordings folder is refused with an error, not read.
  e.file_name = "../history.db";
  e.timestamp = 1700000000;
  auto saved = rig.history.manager->save_transcription(e);
  ASSERT_TRUE(saved);
  r = rig.run(saved->id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to load audio: Invalid file path");
}

// ---------------------------------------------------------------- file import

struct ImportRig : FilesRig {
  // Base classes are built before members, so deps is already filled in by FilesRig's constructor
  // when the jobs are created.
  std::shared_ptr<TranscriptionJobs> jobs = std::make_shared<TranscriptionJobs>(deps);
  fs::path source(const std::string& name, std::size_t samples) {
    // Source files sit in the scratch folder outside recordings, so only the import's own copy
    // shows up in recording_files.
    fs::path p = history.dir / name;
    EXPECT_TRUE(audio::save_wav_file(p, std::vector<float>(samples, 0.25f)));
    return p;
  }
};

TEST(FileImport, MakesARecordingAndAnEmptyEntryAndQueuesIt) {
  ImportRig rig;
  // At 1741187220123 ms, the file name keeps the full milliseconds and the timestamp the whole
  // seconds, 1741187220.
  rig.clock->set_wall(WallTime{} + std::chrono::milliseconds(1741187220123));
  auto added = rig.jobs->add_file(rig.source("talk.wav", 32000));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->transcription_text, "");
  EXPECT_EQ(added->source_name, "talk.wav");
  EXPECT_EQ(added->file_name, "korva-file-1741187220123.wav");
  EXPECT_EQ(added->timestamp, 1741187220);
  EXPECT_FALSE(added->post_process_requested);
  EXPECT_FALSE(added->saved);
  // Only the finished recording is left in the folder.
  EXPECT_EQ(rig.history.recording_files(), V{"korva-file-1741187220123.wav"});
  auto count = audio::wav_header_sample_count(rig.history.recordings() / added->file_name);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 32000u);
  // The History hears of the entry before the job is announced.
  std::string id = std::to_string(added->id);
  EXPECT_EQ(rig.jobs_host->lines_now(),
            (V{"history added " + id, "job {\"entry_id\":" + id + ",\"status\":{\"state\":\"queued\"}}"}));
  // The manager is flagged as transcribing a file as soon as the job is queued.
  EXPECT_TRUE(rig.manager->file_transcribing().load());
}

TEST(FileImport, TwoImportsInTheSameMillisecondKeepTheirOwnRecordings) {
  ImportRig rig;
  // The fixed clock puts every import in the same millisecond, 5000.
  rig.clock->set_wall(WallTime{} + std::chrono::milliseconds(5000));
  auto a = rig.jobs->add_file(rig.source("a.wav", 16000));
  auto b = rig.jobs->add_file(rig.source("b.wav", 8000));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->file_name, "korva-file-5000.wav");
  // A name that is taken moves the millisecond up by one: 5000 for the first import, 5001 for the
  // second.
  EXPECT_EQ(b->file_name, "korva-file-5001.wav");
  EXPECT_EQ(*audio::wav_header_sample_count(rig.history.recordings() / a->file_name), 16000u);
  EXPECT_EQ(*audio::wav_header_sample_count(rig.history.recordings() / b->file_name), 8000u);
  // A leftover partial file of the same millisecond is passed over too.
  std::ofstream(rig.history.recordings() / "korva-file-5002.wav.partial") << "x";
  auto c = rig.jobs->add_file(rig.source("c.wav", 8000));
  ASSERT_TRUE(c);
  // 5002 is held by the .partial file, so the next free name is 5003.
  EXPECT_EQ(c->file_name, "korva-file-5003.wav");
}

TEST(FileImport, AFailedImportLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<fs::path(ImportRig&)> prepare;
    std::string error_part;
  };
  // Each case fails at a different stage: an empty audio file, a missing file, content that isn't
  // audio, or the database insert.
  const std::vector<Case> cases = {
      {"no samples", [](ImportRig& r) { return r.source("empty.wav", 0); }, "The file has no audio"},
      {"missing file", [](ImportRig& r) { return r.history.dir / "gone.mp3"; }, "Failed to open "},
      {"not audio",
       [](ImportRig& r) {
         std::ofstream(r.history.dir / "notes.txt") << "just some words, no sound at all";
         return r.history.dir / "notes.txt";
       },
       "Not a supported audio or video file: "},
      {"insert refused",
       [](ImportRig& r) {
         // A trigger makes every insert into transcription_history fail, so the import gets as far
         // as writing its recording before the row is refused. This needs the sqlite3 command on
         // the PATH.
         std::string sql = "CREATE TRIGGER refuse BEFORE INSERT ON transcription_history "
                           "BEGIN SELECT RAISE(FAIL, 'insert refused'); END;";
         EXPECT_EQ(std::system(("sqlite3 '" + r.history.manager->db_path().string() + "' \"" + sql + "\"").c_str()),
                   0);
         return r.source("talk.wav", 16000);
       },
       "insert refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig rig;
    fs::path path = c.prepare(rig);
    auto added = rig.jobs->add_file(path);
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().find(c.error_part), std::string::npos) << added.error();
    // After a failure nothing may remain: no recording, no history or job lines, and no
    // file-transcribing flag.
    EXPECT_TRUE(rig.history.recording_files().empty());
    EXPECT_TRUE(rig.jobs_host->lines_now().empty());
    EXPECT_FALSE(rig.manager->file_transcribing().load());
  }
}

}  // namespace
}  // namespace korva::transcription
