// The job queue on fakes: order, duplicates, cancellation, outcomes, the
// file_transcribing flag and the immediate unload after the last job.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "job_fakes.h"
#include "manager_fakes.h"
#include "transcription/jobs.h"

namespace korva::transcription {
namespace {

using namespace std::chrono_literals;
using testing::FakeJobHost;
using V = std::vector<std::string>;

// Each helper builds the exact text of one host line: "job " followed by compact JSON with
// entry_id before status. Tests compare lines_now() against these strings, so key order and
// spacing must match what the queue emits.
std::string queued(int id) { return "job {\"entry_id\":" + std::to_string(id) + ",\"status\":{\"state\":\"queued\"}}"; }
std::string running(int id, int p) {
  return "job {\"entry_id\":" + std::to_string(id) + ",\"status\":{\"state\":\"running\",\"percent\":" +
         std::to_string(p) + "}}";
}
std::string finished(int id) {
  return "job {\"entry_id\":" + std::to_string(id) + ",\"status\":{\"state\":\"finished\"}}";
}
std::string failed(int id, const std::string& error) {
  // Built with ordered_json so that dump() keeps entry_id ahead of status and escapes quotes and
  // newlines in the error. The hand-written strings above cannot do that escaping.
  return "job " + nlohmann::ordered_json{{"entry_id", id}, {"status", {{"state", "failed"}, {"error", error}}}}.dump();
}

// Job bodies held at their start until the test lets them end with a result.
class Gate {
 public:
  // Records the start and wakes wait_started, then blocks until finish or crash has stored a
  // result for this id. The result is erased once taken, so a second run of the same id would
  // block again. A crash throws only after its placeholder result is consumed.
  JobResult run(std::int64_t id, const std::atomic<bool>& cancel) {
    std::unique_lock lock(mu_);
    started_.push_back(id);
    cv_.notify_all();
    // The predicate also covers a result posted before the body started, so a test may call
    // finish(id) ahead of the job being picked up.
    cv_.wait(lock, [&] { return results_.count(id) > 0; });
    seen_cancel_[id] = cancel.load();
    auto r = results_[id];
    results_.erase(id);
    if (throws_.count(id)) throw std::runtime_error(throws_[id]);
    return r;
  }
  void finish(std::int64_t id, JobResult r = TranscriptionJobOutcome::completed(false)) {
    std::lock_guard lock(mu_);
    results_[id] = std::move(r);
    cv_.notify_all();
  }
  // A result is stored as well as the message, because run() waits on results_; without one the
  // throw would never be reached.
  void crash(std::int64_t id, std::string what) {
    std::lock_guard lock(mu_);
    throws_[id] = std::move(what);
    results_[id] = TranscriptionJobOutcome::completed(false);
    cv_.notify_all();
  }
  // Waits until `n` bodies have started.
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mu_);
    // Gives up after 5 s and returns false, so an ASSERT_TRUE fails the test instead of hanging
    // it.
    return cv_.wait_for(lock, 5s, [&] { return started_.size() >= n; });
  }
  std::vector<std::int64_t> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::int64_t> started_;
  std::map<std::int64_t, JobResult> results_;
  std::map<std::int64_t, std::string> throws_;
  std::map<std::int64_t, bool> seen_cancel_;
};

// Builds a manager with the "tones" model selected and wraps it in TranscriptionJobs. Every job
// body is routed to the gate through a lambda that captures this.
struct QueueRig : testing::Rig {
  std::shared_ptr<FakeJobHost> jobs_host = std::make_shared<FakeJobHost>();
  Gate gate;
  std::shared_ptr<TranscriptionJobs> jobs;

  QueueRig() {
    models->add("tones", "Tones");
    host->set([](auto& s) { s.selected_model = "tones"; });
    auto& m = make();
    JobsDeps deps;
    deps.host = jobs_host;
    deps.transcription = std::make_shared<TranscriptionManager>(m);
    deps.clock = clock;
    deps.run_job = [this](std::int64_t id, const std::atomic<bool>& cancel) { return gate.run(id, cancel); };
    jobs = std::make_shared<TranscriptionJobs>(std::move(deps));
  }
  // stop runs in the destructor body, before gate and the other members are destroyed, because the
  // worker may still be inside gate.run through the captured this.
  ~QueueRig() { jobs->stop(5s); }
  void start() { ASSERT_TRUE(jobs->start()); }
  bool busy() { return manager->file_transcribing().load(); }
  // Waits until the host has seen `line`.
  bool wait_for_line(const std::string& line) {
    // Polls 500 times at 10 ms, about 5 s, since lines arrive from the worker thread.
    for (int i = 0; i < 500; ++i) {
      auto lines = jobs_host->lines_now();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// Job 1 is already running. The retries 4 and 5 (flag true) go ahead of the waiting 2 and 3, in
// the order they were given. Re-enqueueing 1 (running), 2 (waiting) or 3 (waiting, now with true)
// neither moves any job nor emits a second queued line.
TEST(JobQueue, RetriesGoFirstAndAnIdHeldTwiceIsIgnored) {
  QueueRig rig;
  rig.start();
  rig.jobs->enqueue(1, false);
  ASSERT_TRUE(rig.gate.wait_started(1));
  rig.jobs->enqueue(2, false);
  rig.jobs->enqueue(3, false);
  rig.jobs->enqueue(4, true);
  rig.jobs->enqueue(5, true);
  rig.jobs->enqueue(1, true);   // running
  rig.jobs->enqueue(2, false);  // waiting
  rig.jobs->enqueue(3, true);   // waiting as a file job
  EXPECT_TRUE(rig.busy());
  for (int id : {1, 4, 5, 2, 3}) {
    ASSERT_TRUE(rig.gate.wait_started(rig.gate.started().size())) << id;
    // finish may come before the body starts, because Gate keeps results per id.
    rig.gate.finish(id);
    ASSERT_TRUE(rig.wait_for_line(finished(id))) << id;
  }
  EXPECT_EQ(rig.gate.started(), (std::vector<std::int64_t>{1, 4, 5, 2, 3}));
  auto lines = rig.jobs_host->lines_now();
  for (int id : {1, 2, 3, 4, 5}) EXPECT_EQ(std::count(lines.begin(), lines.end(), queued(id)), 1) << id;
  EXPECT_FALSE(rig.busy());
}

TEST(JobQueue, CancelDropsAWaitingJobAndFlagsTheRunningOne) {
  QueueRig rig;
  rig.start();
  rig.jobs->enqueue(1, false);
  ASSERT_TRUE(rig.gate.wait_started(1));
  rig.jobs->enqueue(2, false);
  int syncs = rig.jobs_host->tray_syncs.load();

  rig.jobs->cancel(7);  // neither waiting nor running
  // Three lines so far: queued(1), running(1, 0), queued(2). An unknown id emits nothing and does
  // not sync the tray.
  EXPECT_EQ(rig.jobs_host->lines_now().size(), 3u);
  EXPECT_EQ(rig.jobs_host->tray_syncs.load(), syncs);

  rig.jobs->cancel(2);  // waiting: "finished" at once
  EXPECT_EQ(rig.jobs_host->lines_now().back(), finished(2));
  EXPECT_EQ(rig.jobs_host->tray_syncs.load(), syncs + 1);
  EXPECT_TRUE(rig.busy());

  rig.jobs->cancel(1);  // running: nothing at once
  EXPECT_EQ(rig.jobs_host->lines_now().back(), finished(2));
  // The body ends with an error after the cancellation: no failure, no notice.
  rig.gate.finish(1, std::unexpected(std::string("transcription was cancelled")));
  ASSERT_TRUE(rig.wait_for_line(finished(1)));
  EXPECT_EQ(rig.jobs_host->lines_now(), (V{queued(1), running(1, 0), queued(2), finished(2), finished(1)}));
  // Cancelled while waiting, job 2 never reached a body.
  EXPECT_EQ(rig.gate.started(), (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(rig.busy());
}

// For each outcome, the lines after running(1, 0) are checked: notices appear as "notice ..."
// lines before the final event. Only a failure (an error result or a thrown exception, the latter
// prefixed "Transcription crashed: ") yields a failed event and a log entry.
TEST(JobQueue, OutcomesBecomeEventsAndNotices) {
  struct Case {
    const char* name;
    std::function<void(Gate&, std::int64_t)> end;
    V after_running;
  };
  const std::vector<Case> cases = {
      {"completed", [](Gate& g, std::int64_t id) { g.finish(id); }, {"notice cleared", finished(1)}},
      {"post-processing failed",
       [](Gate& g, std::int64_t id) { g.finish(id, TranscriptionJobOutcome::completed(true)); },
       {"notice cleared", "notice post-process", finished(1)}},
      {"cancelled", [](Gate& g, std::int64_t id) { g.finish(id, TranscriptionJobOutcome::cancelled()); },
       {finished(1)}},
      {"failed", [](Gate& g, std::int64_t id) { g.finish(id, std::unexpected(std::string("Say \"no\"\nagain"))); },
       {"notice failed Say \"no\"\nagain", failed(1, "Say \"no\"\nagain")}},
      {"crashed", [](Gate& g, std::int64_t id) { g.crash(id, "boom"); },
       {"notice failed Transcription crashed: boom", failed(1, "Transcription crashed: boom")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueRig rig;
    rig.start();
    testing::LogCapture logs;
    rig.jobs->enqueue(1, true);
    ASSERT_TRUE(rig.gate.wait_started(1));
    c.end(rig.gate, 1);
    // Waits for the last expected line so that the whole sequence is complete before comparing it.
    ASSERT_TRUE(rig.wait_for_line(c.after_running.back()));
    V want{queued(1), running(1, 0)};
    want.insert(want.end(), c.after_running.begin(), c.after_running.end());
    EXPECT_EQ(rig.jobs_host->lines_now(), want);
    // For example, failed(1, ...) contains "failed" as the state value, while finished(1) does
    // not.
    bool is_failure = c.after_running.back().find("\"failed\"") != std::string::npos;
    EXPECT_EQ(logs.contains("Transcription of history entry 1 failed: "), is_failure);
  }
}

// fail_emit makes every event emit fail. The queue still moves from the crashed job 1 to job 2,
// and each emit failure is only logged.
TEST(JobQueue, TheNextJobRunsAfterACrashAndAFailedEmitChangesNothing) {
  QueueRig rig;
  rig.jobs_host->fail_emit = true;
  testing::LogCapture logs;
  rig.start();
  rig.jobs->enqueue(1, false);
  rig.jobs->enqueue(2, false);
  ASSERT_TRUE(rig.gate.wait_started(1));
  rig.gate.crash(1, "boom");
  ASSERT_TRUE(rig.gate.wait_started(2));
  rig.gate.finish(2);
  ASSERT_TRUE(rig.wait_for_line(finished(2)));
  EXPECT_TRUE(logs.has("Failed to emit transcription job event: no window"));
}

// With the Immediately timeout, the model unloads once, only after the last job ends, and only
// when there is no tray activity or the activity is Idle. Recording or Transcribing keeps the
// model loaded.
TEST(JobQueue, TheModelIsUnloadedImmediatelyOnlyAfterTheLastJobWhileNoDictationRuns) {
  struct Case {
    const char* name;
    std::optional<DictationActivity> activity;
    int unloads;
  };
  const std::vector<Case> cases = {
      {"no tray", std::nullopt, 1},
      {"idle", DictationActivity::Idle, 1},
      {"recording", DictationActivity::Recording, 0},
      {"transcribing", DictationActivity::Transcribing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueRig rig;
    rig.host->set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
    ASSERT_TRUE(rig.manager->load_model("tones"));
    rig.jobs_host->set_activity(c.activity);
    rig.start();
    rig.jobs->enqueue(1, false);
    rig.jobs->enqueue(2, false);
    ASSERT_TRUE(rig.gate.wait_started(1));
    rig.gate.finish(1);
    ASSERT_TRUE(rig.gate.wait_started(2));
    EXPECT_EQ(rig.engine->unloads, 0);  // a job still waited
    rig.gate.finish(2);
    ASSERT_TRUE(rig.wait_for_line(finished(2)));
    EXPECT_EQ(rig.engine->unloads, c.unloads);
  }
}

TEST(JobQueue, CancellingTheLastWaitingJobUnloadsImmediately) {
  QueueRig rig;
  rig.host->set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  ASSERT_TRUE(rig.manager->load_model("tones"));
  // Because start() is never called, no worker takes the job, so it stays waiting and
  // file_transcribing stays set.
  rig.jobs->enqueue(3, false);  // the thread is not started: the job waits
  EXPECT_TRUE(rig.busy());
  // While a job waits the model stays.
  rig.manager->maybe_unload_immediately("test");
  EXPECT_EQ(rig.engine->unloads, 0);
  // Cancelling the only waiting job clears the busy flag. The same call then performs the deferred
  // unload, which is why the count rises to 1 without a worker.
  rig.jobs->cancel(3);
  EXPECT_FALSE(rig.busy());
  EXPECT_EQ(rig.engine->unloads, 1);
  EXPECT_EQ(rig.jobs_host->lines_now(), (V{queued(3), finished(3)}));
}

// The order is entry_id, then state, then percent or error. percent keeps 0 and 100 as they are,
// and error text is JSON-escaped.
TEST(JobEvent, StatusesSerialiseWithTheirKeysInOrder) {
  struct Case {
    TranscriptionJobStatus status;
    const char* json;
  };
  const std::vector<Case> cases = {
      {TranscriptionJobStatus::queued(), R"({"entry_id":17,"status":{"state":"queued"}})"},
      {TranscriptionJobStatus::running(0), R"({"entry_id":17,"status":{"state":"running","percent":0}})"},
      {TranscriptionJobStatus::running(100), R"({"entry_id":17,"status":{"state":"running","percent":100}})"},
      {TranscriptionJobStatus::finished(), R"({"entry_id":17,"status":{"state":"finished"}})"},
      {TranscriptionJobStatus::failed("a \"b\"\nc"), R"({"entry_id":17,"status":{"state":"failed","error":"a \"b\"\nc"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(TranscriptionJob{17, c.status}).dump(), c.json);
}

}  // namespace
}  // namespace korva::transcription
