// The chunked transcription of one background job on fakes and a fake clock:
// feed and finish steps, percentages, paragraphs, retries of chunks that a
// dictation's cancellation interrupted, and the wait for dictation.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "job_fakes.h"
#include "manager_fakes.h"
#include "transcription/background.h"

namespace korva::transcription {
namespace {

using namespace std::chrono_literals;
using testing::FakeJobHost;

// Counts its steps and cuts as the pause cutter does on speech without
// pauses: 30 s pieces while more than 45 s stay buffered; at finish, 30 s
// pieces until at most 40 s remain, then the rest.
class CountingCutter final : public PieceCutter {
 public:
  explicit CountingCutter(std::shared_ptr<std::pair<int, int>> steps) : steps_(std::move(steps)) {}
  std::vector<std::vector<float>> push(std::vector<float> samples) override {
    ++steps_->first;
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    std::vector<std::vector<float>> out;
    while (buffer_.size() > 720000) out.push_back(take(480000));
    return out;
  }
  std::vector<std::vector<float>> finish() override {
    ++steps_->second;
    std::vector<std::vector<float>> out;
    while (buffer_.size() > 640000) out.push_back(take(480000));
    if (!buffer_.empty()) out.push_back(take(buffer_.size()));
    return out;
  }

 private:
  std::vector<float> take(std::size_t n) {
    std::vector<float> piece(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    return piece;
  }
  std::shared_ptr<std::pair<int, int>> steps_;
  std::vector<float> buffer_;
};

struct BackgroundRig : testing::Rig {
  std::shared_ptr<std::pair<int, int>> steps = std::make_shared<std::pair<int, int>>(0, 0);  // pushes, finishes
  std::shared_ptr<FakeJobHost> jobs_host = std::make_shared<FakeJobHost>();
  std::atomic<bool> cancel{false};
  JobProgress progress{*jobs_host, *clock, cancel, 7, 0};

  BackgroundRig() {
    models->add("tones", "Tones");
    engine->next_info.supports_long_form = true;
    host->set([](auto& s) { s.selected_model = "tones"; });
    cutter = [s = steps](settings::VadBackend) { return std::make_unique<CountingCutter>(s); };
    make();
    EXPECT_TRUE(manager->load_model("tones"));
  }
  auto run(std::size_t samples) {
    return transcribe_in_background(*manager, std::vector<float>(samples, 0.25f), progress);
  }
  std::vector<int> percents() {
    std::vector<int> out;
    for (const auto& j : jobs_host->jobs_now()) out.push_back(j.status.percent);
    return out;
  }
};

TEST(Background, FeedsSixtySecondsAtATimeAndReportsRisingPercentages) {
  struct Case {
    const char* name;
    std::size_t samples;
    int pushes;
    std::vector<int> percents;
    std::size_t runs;
  };
  const std::vector<Case> cases = {
      // Nothing is released while pushing 30 s; the finish gives one chunk.
      {"30 s", 480000, 1, {100}, 1},
      // 10 min: 20 chunks of 30 s, each 5 %.
      {"10 min", 9600000, 10, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundRig rig;
    auto r = rig.run(c.samples);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(*r);
    EXPECT_EQ(*rig.steps, std::pair(c.pushes, 1));
    EXPECT_EQ(rig.percents(), c.percents);
    EXPECT_EQ(rig.progress.percent, 100);
    EXPECT_EQ(rig.engine->runs.size(), c.runs);
    // Each chunk's text is one paragraph.
    std::size_t breaks = 0;
    for (std::size_t at = (*r)->text.find("\n\n"); at != std::string::npos; at = (*r)->text.find("\n\n", at + 2))
      ++breaks;
    EXPECT_EQ(breaks, c.runs - 1);
  }
}

TEST(Background, ChunksWithoutTextAreDroppedAndTheRestBecomeParagraphs) {
  BackgroundRig rig;
  rig.engine->texts_by_run = {"One tone.", "  ", "Three tones."};
  testing::LogCapture logs;
  auto r = rig.run(1600000);  // 100 s: chunks of 30, 30 and 40 s
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->text, "One tone.\n\nThree tones.");
  EXPECT_TRUE(logs.has("Transcribed 3 chunks in the background"));
  EXPECT_TRUE(logs.contains(" in 2 paragraphs took "));
}

TEST(Background, AChunkCancelledBySomebodyElseRunsAgainAtMostTwice) {
  struct Case {
    const char* name;
    int cancellations;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"once", 1, std::nullopt},
      {"twice", 2, std::nullopt},
      {"three times", 3, "transcription was cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundRig rig;
    for (int i = 0; i < c.cancellations; ++i) rig.engine->run_errors.push_back(EngineRunError::cancelled());
    rig.engine->texts_by_run.assign(4, "Tone.");
    testing::LogCapture logs;
    auto r = rig.run(480000);
    EXPECT_EQ(rig.engine->runs.size(), static_cast<std::size_t>(std::min(c.cancellations + 1, 3)));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, TranscribeError::Kind::Cancelled);
      EXPECT_EQ(r.error().display(), *c.error);
    } else {
      ASSERT_TRUE(r && *r);
      EXPECT_EQ((*r)->text, "Tone.");
    }
    EXPECT_TRUE(logs.has("A background chunk was cancelled; trying it again"));
  }
}

TEST(Background, AFailedChunkEndsTheJobWithoutRetry) {
  BackgroundRig rig;
  rig.engine->run_errors = {std::nullopt, EngineRunError::failed("worker crashed")};
  auto r = rig.run(1600000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "transcribe-cpp transcription failed: worker crashed");
  EXPECT_EQ(rig.engine->runs.size(), 2u);
}

TEST(Background, NoChunkStartsWhileADictationIsActive) {
  BackgroundRig rig;
  rig.jobs_host->set_activity(DictationActivity::Recording);
  std::optional<std::expected<std::optional<TranscriptionResult>, TranscribeError>> result;
  std::thread job([&] { result = rig.run(480000); });
  // A failed check still ends the job: cancelled, it stops at its next look.
  struct Ender {
    BackgroundRig& rig;
    std::thread& job;
    ~Ender() {
      if (!job.joinable()) return;
      rig.cancel = true;
      rig.clock->advance(200ms);
      job.join();
    }
  } ender{rig, job};
  auto reads = [&] {
    std::lock_guard lock(rig.jobs_host->mu);
    return rig.jobs_host->activity_reads;
  };
  // Waits until the job has looked again since `seen` and sleeps once more.
  auto wait_for_next_look = [&](int seen) {
    for (int i = 0; i < 5000 && (reads() <= seen || rig.clock->sleepers() == 0); ++i) std::this_thread::sleep_for(1ms);
    return reads() > seen && rig.clock->sleepers() == 1;
  };
  ASSERT_TRUE(wait_for_next_look(0));
  // The job sleeps its 200 ms and looks again, as long as the dictation runs.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(rig.engine->runs.empty());
    if (round == 1) rig.jobs_host->set_activity(DictationActivity::Transcribing);
    int seen = reads();
    rig.clock->advance(200ms);
    ASSERT_TRUE(wait_for_next_look(seen));
  }
  rig.jobs_host->set_activity(DictationActivity::Idle);
  // Within one poll of the dictation's end the job goes on.
  rig.clock->advance(200ms);
  job.join();
  ASSERT_TRUE(result && *result && **result);
  EXPECT_EQ(rig.engine->runs.size(), 1u);
}

TEST(Background, ACancelledJobStopsAtItsNextWait) {
  // The flag is set during the first chunk's wait for dictation (after the
  // run starts nothing reads it): that chunk still runs, no percentage
  // follows, and the next wait ends the job.
  BackgroundRig rig;
  rig.jobs_host->set_activity(DictationActivity::Idle);
  rig.jobs_host->on_activity = [&](int reads) {
    if (reads == 2) rig.cancel = true;
  };
  auto r = rig.run(1600000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(rig.engine->runs.size(), 1u);
  EXPECT_TRUE(rig.jobs_host->jobs_now().empty());
}

TEST(Background, WithoutAModelNothingReachesTheEngine) {
  BackgroundRig rig;
  rig.manager->unload_model();
  rig.host->set([](auto& s) { s.selected_model = ""; });
  auto r = rig.run(480000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Model is not loaded for transcription.");
  EXPECT_TRUE(rig.engine->runs.empty());
}

TEST(Background, CommonChunkLanguage) {
  auto t = [](std::optional<std::string> language) {
    engine::Transcript out;
    out.language = std::move(language);
    return out;
  };
  EXPECT_EQ(common_chunk_language(std::vector{t("en"), t("en")}), "en");
  EXPECT_EQ(common_chunk_language(std::vector{t("en"), t("de")}), std::nullopt);
  EXPECT_EQ(common_chunk_language(std::vector{t("en"), t(std::nullopt)}), std::nullopt);
  EXPECT_EQ(common_chunk_language(std::vector<engine::Transcript>{}), std::nullopt);
}

}  // namespace
}  // namespace korva::transcription
