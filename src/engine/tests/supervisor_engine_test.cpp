// The "transcribe-engine" thread against the scripted worker: loads with the
// GPU-to-CPU fallback, the retry table of transcriptions, deadlines,
// cancellation, unload generations and live streams.
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/supervisor/engine.h"
#include "supervisor_fixture.h"

namespace korva::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SupervisorFixture;
using testing::Ticker;

// An automatic device with the Auto backend may start a GPU worker; in the tables it is the only
// spec that falls back to the CPU after a GPU failure.
const LoadSpec kGpuSpec{"/models/m.gguf", DeviceSelector::automatic(), ComputeBackend::Auto};
// Forces a CPU worker; loads and runs with this spec never set the GPU mark.
const LoadSpec kCpuSpec{"/models/m.gguf", DeviceSelector::automatic(), ComputeBackend::Cpu};
// A device chosen by index is pinned: the tables show it never falls back to the CPU and never
// sets the mark.
const LoadSpec kIndexSpec{"/models/m.gguf", DeviceSelector::by_index(1), ComputeBackend::Auto};

// Runs the engine thread from start_engine_supervisor against the scripted worker and talks to it
// only through its command channel, as callers would.
class EngineTest : public SupervisorFixture {
 protected:
  // Keeps the shared state, so tests can read the published info, the marks and the epochs that
  // the engine thread updates.
  void start(std::shared_ptr<SupervisorShared> s) {
    shared = std::move(s);
    engine = start_engine_supervisor(shared);
  }
  // Stopping first lets stop() check the started pids before the fixture's own teardown runs.
  void TearDown() override {
    stop();
    SupervisorFixture::TearDown();
  }
  // Drops the last sender and waits for the thread: no worker may outlive it.
  void stop() {
    // Makes this a no-op for tests that already called stop() or never started an engine.
    if (!engine.thread.joinable()) return;
    // Dropping the command sender ends the engine's receive loop; join then waits until the thread
    // has stopped its workers.
    engine.commands.reset();
    engine.thread.join();
    // Every pid that the scripted worker recorded must be gone once the engine has exited.
    for (int pid : started_pids()) EXPECT_TRUE(process_gone(pid)) << "worker " << pid << " outlived the engine";
  }

  // Sends one command that carries a reply sender built by make, then blocks until the answer
  // arrives.
  template <class T, class Make>
  T ask(Make make) {
    auto [tx, rx] = reply_channel<T>();
    EXPECT_TRUE(engine.commands.send(make(std::move(tx))).has_value());
    auto r = rx.recv();
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  std::expected<LoadedInfo, EngineRunError> load(LoadSpec spec) {
    return ask<std::expected<LoadedInfo, EngineRunError>>(
        [&](auto tx) { return command::Load{std::move(tx), std::move(spec)}; });
  }
  // As the manager asks for an unload: the shared generation moves and the
  // published info is cleared under its lock, then the command goes out.
  void unload() {
    // The generation bump, the reset and the send happen under one hold of loaded_info_mu, so
    // readers of loaded_info see them together. The reply is awaited only after the lock is
    // released.
    auto [tx, rx] = reply_channel<Unit>();
    {
      std::lock_guard lock(shared->loaded_info_mu);
      shared->load_generation.fetch_add(1);
      shared->loaded_info.reset();
      ASSERT_TRUE(engine.commands.send(command::Unload{std::move(tx)}).has_value());
    }
    ASSERT_TRUE(rx.recv().has_value());
  }
  // The default of 16000 samples is one second at 16 kHz, as the "heard N samples" replies count
  // it. epoch defaults to the current cancel_epoch, read when the command is built; passing an
  // older one acts like a request made before a cancel.
  std::expected<Transcript, EngineRunError> transcribe(std::size_t samples = 16000,
                                                       std::optional<std::uint64_t> epoch = std::nullopt) {
    return ask<std::expected<Transcript, EngineRunError>>([&](auto tx) {
      return command::Transcribe{std::move(tx), std::vector<float>(samples, 0.1f), RunOptions{},
                                 epoch.value_or(shared->cancel_epoch.load())};
    });
  }
  // Copies the published info under the same lock that the unload path uses.
  std::optional<LoadedInfo> published() {
    std::lock_guard lock(shared->loaded_info_mu);
    return shared->loaded_info;
  }

  // A fake clock ticking in real time until the engine has stopped.
  std::shared_ptr<FakeClock> fake_clock() {
    // Makes a new clock on each call. The Ticker moves it on alongside real time, so waits still
    // finish, and tests can pause it to hold time still.
    clock_ = std::make_shared<FakeClock>();
    ticker_ = std::make_unique<Ticker>(*clock_);
    return clock_;
  }

  // Declared before ticker_. Members are destroyed in reverse order, so the Ticker, which holds a
  // reference to *clock_, goes before the clock.
  std::shared_ptr<FakeClock> clock_;
  std::unique_ptr<Ticker> ticker_;
  std::shared_ptr<SupervisorShared> shared;
  // Declared last, so it is destroyed first; TearDown has already joined its thread by then.
  EngineThread engine;
};

// Shows an error in its debug form, such as error: Failed("no transcription model is loaded"), so
// the tables can compare success and failure as one string.
std::string text_of(const std::expected<Transcript, EngineRunError>& r) {
  return r ? r->text : "error: " + r.error().debug();
}

// Loading publishes the info and starts one worker. Loading again replaces that worker, and its
// closed input shows as an eof event. Unloading clears the published info and closes the second
// worker.
TEST_F(EngineTest, LoadPublishesAndUnloadStopsTheWorker) {
  start(make_shared());
  // With nothing loaded, the unload is answered without any worker.
  unload();  // nothing loaded: answered at once
  auto info = load(kGpuSpec);
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_TRUE(info->on_gpu);
  ASSERT_TRUE(published());
  EXPECT_EQ(published()->device, "Fake GPU");
  EXPECT_THAT(events("start"), ElementsAre("start --transcribe-worker log=DEBUG"));
  ASSERT_TRUE(shared->devices);  // the GPU-capable worker refreshed the list

  ASSERT_TRUE(load(kGpuSpec));  // the same model again: a new worker
  EXPECT_EQ(events("start").size(), 2u);
  // The first worker ended because its input closed, not because it was killed.
  EXPECT_EQ(events("eof").size(), 1u);
  EXPECT_EQ(text_of(transcribe(3200)), "heard 3200 samples on gpu");

  unload();
  EXPECT_FALSE(published());
  EXPECT_EQ(events("eof").size(), 2u);
  // After the unload, a transcription is refused instead of starting a worker.
  EXPECT_EQ(text_of(transcribe()), "error: Failed(\"no transcription model is loaded\")");
  // Two loads and two stops: each worker is logged once when spawned and once when stopped.
  EXPECT_EQ(count_logged(log::Level::Debug, "spawned and loaded the model in"), 2);
  EXPECT_EQ(count_logged(log::Level::Debug, "stopped in"), 2);
}

// Each case scripts one worker failure, then checks whether the load succeeds, whether the GPU is
// marked unavailable, and which Load requests reached a worker. With kGpuSpec, a GPU crash or
// backend failure falls back to a CPU-only worker and marks the GPU. An error reply is treated as
// a model problem and never falls back. Index and CPU specs, and runs where the GPU is not
// allowed, never set the mark.
TEST_F(EngineTest, LoadFallbackTable) {
  struct Case {
    const char* name;
    const char* rule;
    LoadSpec spec;
    bool gpu_allowed;
    bool ok;            // the load succeeds (on the CPU after a fallback)
    // Whether shared->gpu_unavailable is set afterwards; a crash during the greeting sets it even
    // though no GPU Load was ever sent.
    bool marked;
    std::vector<std::string> loads;  // "req Load gpu|cpu" in order
    std::string error;  // when not ok
  } cases[] = {
      {"gpu crash falls back", "Load gpu: exit 3", kGpuSpec, true, true, true, {"req Load gpu", "req Load cpu"}, ""},
      {"gpu backend failure falls back", "Load gpu: backend vk lost", kGpuSpec, true, true, true,
       {"req Load gpu", "req Load cpu"}, ""},
      {"gpu greeting crash falls back", "Hello gpu: exit 5", kGpuSpec, true, true, true, {"req Load cpu"}, ""},
      {"cpu attempt fails too", "Load: exit 3", kGpuSpec, true, false, true, {"req Load gpu", "req Load cpu"},
       "transcription worker crashed (exit code: 3)"},
      {"index device never falls back", "Load gpu: exit 3", kIndexSpec, true, false, false, {"req Load gpu"},
       "transcription worker crashed (exit code: 3)"},
      {"cpu backend never falls back", "Load: exit 3", kCpuSpec, true, false, false, {"req Load cpu"},
       "transcription worker crashed (exit code: 3)"},
      {"load error is no gpu failure", "Load gpu: error Failed to load model: bad magic", kGpuSpec, true, false,
       false, {"req Load gpu"}, "Failed to load model: bad magic"},
      {"greeting error is no gpu failure", "Hello: error no backend", kGpuSpec, true, false, false, {}, "no backend"},
      {"gpu not allowed", "Load: exit 3", kGpuSpec, false, false, false, {"req Load cpu"},
       "transcription worker crashed (exit code: 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives across all cases, so each case clears the journal, the per-kind request
    // counters that "#n" rules count against, and the captured log.
    std::filesystem::remove(dir_ + "/journal");
    for (auto k : {"Hello", "Load"}) std::filesystem::remove(dir_ + "/count." + std::string(k));
    sink_->clear();
    script(c.rule);
    // With gpu_allowed false the engine starts only CPU-only workers, as the single "req Load cpu"
    // of the "gpu not allowed" case shows.
    start(make_shared(c.gpu_allowed));
    auto r = load(c.spec);
    EXPECT_EQ(r.has_value(), c.ok);
    if (r) {
      // Every successful case here is a fallback, so the model ends up on the CPU, with exactly
      // one retry warning and one mark warning.
      EXPECT_FALSE(r->on_gpu);
      EXPECT_EQ(published(), *r);
      EXPECT_EQ(count_logged(log::Level::Warn, "Retrying in a CPU-only worker"), 1);
      EXPECT_EQ(count_logged(log::Level::Warn, "Transcription GPU marked unavailable: a worker for '/models/m.gguf' "
                                               "with GPU backends transcription "),
                1);
    } else {
      EXPECT_EQ(r.error().display(), c.error);
      EXPECT_FALSE(published());
      EXPECT_EQ(text_of(transcribe()), "error: Failed(\"no transcription model is loaded\")");
    }
    EXPECT_EQ(shared->gpu_unavailable.load(), c.marked);
    EXPECT_EQ(events("req Load"), c.loads);
    // Each case needs a fresh engine and fresh shared state, so the previous engine is stopped
    // before the next start.
    stop();
  }
}

// While the mark is set, a GPU spec is loaded in a CPU-only worker. The spec itself keeps its GPU
// device, so a later restart can use the GPU again.
TEST_F(EngineTest, MarkedGpuLoadsOnTheCpuUntilCleared) {
  start(make_shared());
  shared->gpu_unavailable = true;
  auto r = load(kGpuSpec);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->on_gpu);
  EXPECT_EQ(count_logged(log::Level::Info, "Loading the transcription model on CPU: the GPU failed earlier"), 1);
  EXPECT_THAT(events("start"), ElementsAre("start --transcribe-worker --cpu-only log=DEBUG"));

  // The stored spec keeps its own device: once the mark is cleared, the
  // restart after a crash tries the GPU again.
  clear_gpu_unavailable(*shared, kGpuDeviceSettingChanged);
  EXPECT_EQ(count_logged(log::Level::Info, "Transcription GPU no longer marked unavailable: the transcribe.cpp GPU "
                                           "device setting changed"),
            1);
  // The first run, on the CPU worker, crashes. The engine restarts with the stored spec, and
  // because the mark is now cleared, the retry runs on the GPU.
  script("Run #1: exit 3");
  EXPECT_EQ(text_of(transcribe(1600)), "heard 1600 samples on gpu");
  EXPECT_THAT(events("req Run"), ElementsAre("req Run cpu", "req Run gpu"));
  clear_gpu_unavailable(*shared, "again");  // not marked: no record
  EXPECT_EQ(count_logged(log::Level::Info, "no longer marked"), 1);
}

// Each case loads one spec, scripts failures for Run requests, and checks the reply, the Run
// requests sent and the retry warnings. With kGpuSpec, a crash marks the GPU and retries once on
// the CPU; a first backend failure is forgiven with one GPU retry, and a second one marks the GPU
// and moves to the CPU. A CPU spec retries a crash once but not a backend failure. Index specs,
// worker error replies and wrong reply kinds never retry.
TEST_F(EngineTest, TranscribeRetryTable) {
  struct Case {
    const char* name;
    const char* rule;
    LoadSpec spec;
    std::string reply;
    std::vector<std::string> runs;
    // Counts of the two retry warnings. "in a fresh worker" is not part of "in a fresh GPU
    // worker", so the substring counts stay separate.
    int gpu_retry_warnings;
    int fresh_retry_warnings;
    bool marked;
  } cases[] = {
      {"gpu index crash: give up", "Run gpu: exit 3", kIndexSpec,
       "error: Failed(\"transcription worker crashed (exit code: 3)\")", {"req Run gpu"}, 0, 0, false},
      {"gpu crash: marked, one cpu retry", "Run gpu: exit 3", kGpuSpec, "heard 16000 samples on cpu",
       {"req Run gpu", "req Run cpu"}, 0, 1, true},
      {"gpu crash then cpu crash: give up", "Run: exit 3", kGpuSpec,
       "error: Failed(\"transcription worker crashed (exit code: 3)\")", {"req Run gpu", "req Run cpu"}, 0, 1, true},
      {"gpu backend failure forgiven once", "Run #1: backend lost", kGpuSpec, "heard 16000 samples on gpu",
       {"req Run gpu", "req Run gpu"}, 1, 0, false},
      {"gpu backend failure three times", "Run: backend lost", kGpuSpec,
       "error: Failed(\"transcription backend failed (lost)\")", {"req Run gpu", "req Run gpu", "req Run cpu"}, 1, 1,
       true},
      {"cpu crash once: one retry", "Run #1: exit 3", kCpuSpec, "heard 16000 samples on cpu",
       {"req Run cpu", "req Run cpu"}, 0, 1, false},
      {"cpu crash twice: give up", "Run: signal 11", kCpuSpec,
       "error: Failed(\"transcription worker crashed (killed by signal 11)\")", {"req Run cpu", "req Run cpu"}, 0, 1,
       false},
      {"cpu backend failure: no retry", "Run: backend oom", kCpuSpec,
       "error: Failed(\"transcription backend failed (oom)\")", {"req Run cpu"}, 0, 0, false},
      {"cpu index crash: no retry", "Run: exit 3",
       LoadSpec{"/models/m.gguf", DeviceSelector::by_index(0), ComputeBackend::Cpu},
       "error: Failed(\"transcription worker crashed (exit code: 3)\")", {"req Run cpu"}, 0, 0, false},
      {"worker error reply: no retry", "Run: error unsupported language", kGpuSpec,
       "error: Failed(\"unsupported language\")", {"req Run gpu"}, 0, 0, false},
      {"wrong reply kind: no retry", "Run #1: reply \"Ok\"", kGpuSpec,
       "error: Failed(\"unexpected transcription worker response: Ok\")", {"req Run gpu"}, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ + "/journal");
    // Only Run requests are scripted here, so only the Run counter is reset, letting a "#1" rule
    // match the first Run of each case.
    std::filesystem::remove(dir_ + "/count.Run");
    sink_->clear();
    start(make_shared());
    // The load happens before the script is set, so the Run rules cannot affect it.
    ASSERT_TRUE(load(c.spec));
    script(c.rule);
    EXPECT_EQ(text_of(transcribe()), c.reply);
    EXPECT_EQ(events("req Run"), c.runs);
    EXPECT_EQ(count_logged(log::Level::Warn, "Retrying the transcription in a fresh GPU worker"), c.gpu_retry_warnings);
    EXPECT_EQ(count_logged(log::Level::Warn, "Retrying the transcription in a fresh worker"), c.fresh_retry_warnings);
    EXPECT_EQ(shared->gpu_unavailable.load(), c.marked);
    stop();
  }
}

// A reply of the wrong kind fails that request but leaves the worker running; the next
// transcription is served by the same process.
TEST_F(EngineTest, WrongReplyKeepsTheWorker) {
  start(make_shared());
  ASSERT_TRUE(load(kGpuSpec));
  script("Run #1: reply \"Ok\"");
  EXPECT_FALSE(transcribe());
  EXPECT_EQ(text_of(transcribe(800)), "heard 800 samples on gpu");
  EXPECT_EQ(events("start").size(), 1u);
}

// Traces the strike through the script. Run 1 fails (a) and is forgiven, and run 2 succeeds and
// clears the strike. Run 3 fails (b), is forgiven again, and run 4 succeeds. Run 5 (c) is forgiven
// as a first strike, run 6 (d) is the second in a row and marks the GPU, and run 7 goes to a CPU
// worker.
TEST_F(EngineTest, BackendStrikeIsClearedBySuccess) {
  start(make_shared());
  ASSERT_TRUE(load(kGpuSpec));
  script("Run #1: backend a\nRun #3: backend b\nRun #5: backend c\nRun #6: backend d");
  EXPECT_TRUE(transcribe());  // forgiven, then a success clears the strike
  EXPECT_TRUE(transcribe());  // forgiven again
  EXPECT_FALSE(shared->gpu_unavailable);
  // At this point only a and b have been forgiven, each with one restart warning.
  EXPECT_EQ(count_logged(log::Level::Warn, "; restarting the worker"), 2);
  EXPECT_THAT(logged(log::Level::Warn),
              ::testing::Contains("transcription backend failed (a) during transcription on GPU 'Fake GPU' (Vulkan); "
                                  "restarting the worker"));
  EXPECT_TRUE(transcribe());  // c forgiven, d marks, the CPU answers
  EXPECT_TRUE(shared->gpu_unavailable);
  EXPECT_THAT(events("req Run").back(), "req Run cpu");
}

// Uses default SupervisorTimings and 16 kHz audio. For a run, 60 s of audio gets 1200 s on a CPU
// worker and 600 s on a GPU worker, while 5 s gets 300 s and 60 s. 15 s plus one sample (62.5 µs)
// gives 300 s plus 1250 µs, so above that 300 s floor a CPU deadline grows by 20 times each added
// sample.
TEST_F(EngineTest, DeadlinesScaleWithAudio) {
  SupervisorTimings t;
  const std::size_t s60 = 60 * 16000, s5 = 5 * 16000;
  EXPECT_EQ(request_deadline(t, RunRequest{}, false, s60, 0), 1200s);
  EXPECT_EQ(request_deadline(t, RunRequest{}, true, s60, 0), 600s);
  EXPECT_EQ(request_deadline(t, RunRequest{}, false, s5, 0), 300s);
  EXPECT_EQ(request_deadline(t, RunRequest{}, true, s5, 0), 60s);
  EXPECT_EQ(request_deadline(t, RunRequest{}, false, 16000 * 15 + 1, 0), 300s + 1250us);
  // Feeds and finalizes also count the buffered milliseconds in the last argument. On the GPU,
  // 8000 samples plus 10000 ms make 10.5 s, giving 105 s, while a negative buffer drops to the 30
  // s floor. On the CPU, a short feed gets 120 s, and a finalize with 7000 ms gets 140 s.
  EXPECT_EQ(request_deadline(t, FeedRequest{}, false, 8000, 0), 120s);
  EXPECT_EQ(request_deadline(t, FeedRequest{}, true, 8000, 10000), 105s);
  EXPECT_EQ(request_deadline(t, FeedRequest{}, true, 8000, -5000), 30s);
  EXPECT_EQ(request_deadline(t, FinalizeRequest{}, false, 0, 7000), 140s);
  EXPECT_EQ(request_deadline(t, FinalizeRequest{}, true, 0, 1000), 30s);
  EXPECT_EQ(request_deadline(t, StreamBeginRequest{}, true, 0, 0), 30s);
  EXPECT_EQ(request_deadline(t, StreamResetRequest{}, false, 0, 0), 30s);
}

// A fake clock lets a 1200 s deadline be crossed at once. The ticker is paused so time holds at
// 1199 s, the short sleep gives the engine a chance to act on it, and two more seconds then cross
// the deadline. A CPU run is not retried after the kill, but the model stays loaded and the next
// request starts a fresh worker.
TEST_F(EngineTest, HungRunIsKilledAtItsScaledDeadlineAndReplaced) {
  auto clock = fake_clock();
  auto& ticker = *ticker_;
  start(make_shared(true, clock));
  ASSERT_TRUE(load(kCpuSpec));
  script("Run #1: hang");
  std::expected<Transcript, EngineRunError> result;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    // 60 s of audio on a CPU worker, whose deadline is 1200 s as DeadlinesScaleWithAudio shows.
    result = transcribe(60 * 16000);
    done = true;
  });
  // Waits until the worker is inside the hanging request, so the deadline is already counting.
  ASSERT_TRUE(wait_journal("hang"));
  ticker.pause();
  clock->advance(1199s);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done) << "timed out before 1200 s";
  clock->advance(2s);
  ticker.resume();
  caller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "transcription worker did not respond within 1200s");  // no retry on the CPU
  EXPECT_EQ(events("req Run").size(), 1u);
  EXPECT_EQ(count_logged(log::Level::Error, "did not answer transcription within 1200s; killed it"), 1);
  // The last started pid is the hung worker; it must be gone once the fresh worker has started.
  const int hung = started_pids().back();
  EXPECT_TRUE(published());  // the model stays loaded

  EXPECT_EQ(text_of(transcribe(1600)), "heard 1600 samples on cpu");
  EXPECT_EQ(events("start").size(), 2u);
  EXPECT_TRUE(process_gone(hung));
  EXPECT_EQ(count_logged(log::Level::Info, "Starting a fresh transcription worker for the loaded model"), 1);
}

// A hanging GPU worker counts as a GPU failure. After its 60 s deadline it is killed, the GPU is
// marked, and the same request is retried on a CPU worker, which reports all 80000 samples (5 s at
// 16 kHz).
TEST_F(EngineTest, HungGpuRunMovesToTheCpu) {
  auto clock = fake_clock();
  start(make_shared(true, clock));
  ASSERT_TRUE(load(kGpuSpec));
  script("Run gpu: hang");
  std::expected<Transcript, EngineRunError> result;
  std::thread caller([&] { result = transcribe(5 * 16000); });
  ASSERT_TRUE(wait_journal("hang"));
  clock->advance(61s);  // a GPU worker's deadline for 5 s of audio is 60 s
  caller.join();
  EXPECT_EQ(text_of(result), "heard 80000 samples on cpu");
  EXPECT_TRUE(shared->gpu_unavailable);
  EXPECT_THAT(logged(log::Level::Warn),
              ::testing::Contains("Transcription GPU marked unavailable: transcription worker did not respond within 60s "
                                  "during transcription on GPU 'Fake GPU' (Vulkan)"));
}

// Both requests carry the epoch read before the cancel. The running request is ended by stopping
// its worker, and the queued one is refused without being sent, so only one Run reaches a worker
// and no retry is logged.
TEST_F(EngineTest, CancellationDuringARun) {
  start(make_shared());
  ASSERT_TRUE(load(kCpuSpec));
  script("Run #1: hang");
  const auto epoch = shared->cancel_epoch.load();
  std::expected<Transcript, EngineRunError> first, queued;
  std::thread a([&] { first = transcribe(16000, epoch); });
  ASSERT_TRUE(wait_journal("hang"));
  // Started only once the first request is hanging, so this one waits behind it.
  std::thread b([&] { queued = transcribe(16000, epoch); });
  // Gives the second request time to be queued before the cancel.
  std::this_thread::sleep_for(20ms);
  cancel_engine_request(*shared);
  a.join();
  b.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is_cancelled());
  EXPECT_EQ(first.error().display(), "transcription was cancelled");
  ASSERT_FALSE(queued);
  EXPECT_TRUE(queued.error().is_cancelled());
  EXPECT_EQ(count_logged(log::Level::Info, "Cancelling the transcription by stopping its worker (pid "), 1);
  EXPECT_EQ(events("req Run").size(), 1u);
  EXPECT_EQ(count_logged(log::Level::Warn, "Retrying"), 0);
  // The model stays loaded: the next request under the new epoch gets a fresh worker.
  EXPECT_TRUE(published());
  EXPECT_EQ(text_of(transcribe(320)), "heard 320 samples on cpu");
  EXPECT_EQ(events("start").size(), 2u);
}

// With nothing running, the cancel only moves the epoch, so the stale request is refused before
// any exchange and the worker keeps serving.
TEST_F(EngineTest, CancellationBeforeSendingKeepsTheWorker) {
  start(make_shared());
  ASSERT_TRUE(load(kCpuSpec));
  const auto old = shared->cancel_epoch.load();
  cancel_engine_request(*shared);  // nothing in flight: only the epoch moves
  auto r = transcribe(16000, old);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_TRUE(events("req Run").empty());
  EXPECT_EQ(text_of(transcribe(160)), "heard 160 samples on cpu");
  EXPECT_EQ(events("start").size(), 1u);  // the same worker served it
  EXPECT_EQ(count_logged(log::Level::Info, "Cancelling"), 0);
}

// The Load reply is delayed so that the unload arrives while it is pending. The bumped
// load_generation no longer matches the load's, so its info is not published even though the
// caller still gets its answer; the unload then closes that worker.
TEST_F(EngineTest, LateLoadIsNotPublishedAfterAnUnload) {
  start(make_shared());
  script("Load: sleep 300; ok");
  std::expected<LoadedInfo, EngineRunError> loaded;
  std::thread caller([&] { loaded = load(kGpuSpec); });
  // Waits until the worker has received the Load request.
  ASSERT_TRUE(wait_journal("req"));
  auto [unload_tx, unload_rx] = reply_channel<Unit>();
  {
    // What the manager's unload request does, under the lock of loaded_info.
    std::lock_guard lock(shared->loaded_info_mu);
    shared->load_generation.fetch_add(1);
    shared->loaded_info.reset();
    ASSERT_TRUE(engine.commands.send(command::Unload{std::move(unload_tx)}).has_value());
  }
  caller.join();
  ASSERT_TRUE(loaded);  // the caller still gets its answer
  EXPECT_FALSE(published());
  ASSERT_TRUE(unload_rx.recv());
  EXPECT_FALSE(published());
  EXPECT_EQ(events("eof").size(), 1u);
  // The generations agree again: the next load is published.
  ASSERT_TRUE(load(kGpuSpec));
  EXPECT_TRUE(published());
}

// After a crash the engine reloads the model in a new worker. When that second Load fails, its
// error becomes the reply and the model is unloaded, so the next request finds nothing loaded.
TEST_F(EngineTest, RestartFailureUnloads) {
  start(make_shared());
  ASSERT_TRUE(load(kCpuSpec));
  script("Run: exit 3\nLoad #2: error Failed to load model: gone");
  EXPECT_EQ(text_of(transcribe()), "error: Failed(\"Failed to load model: gone\")");
  EXPECT_FALSE(published());
  EXPECT_EQ(text_of(transcribe()), "error: Failed(\"no transcription model is loaded\")");
}

// Stopping the engine closes the worker's input, and the single eof event shows the worker exited
// on its own rather than being killed.
TEST_F(EngineTest, NoWorkerOutlivesTheEngine) {
  start(make_shared());
  ASSERT_TRUE(load(kGpuSpec));
  ASSERT_TRUE(transcribe());
  const auto pids = started_pids();
  ASSERT_EQ(pids.size(), 1u);
  stop();
  EXPECT_TRUE(process_gone(pids[0]));
  EXPECT_EQ(events("eof").size(), 1u);  // it ended on its own input closing
}

// ---- the device-listing worker kept for the load ----

TEST_F(EngineTest, AKeptListingWorkerTakesTheLoadWhenItFits) {
  // With keep_listing_worker set, the worker started for list_compute_devices is kept and reused
  // by a load of the same kind: a GPU load takes a GPU worker, and a run with the GPU not allowed
  // takes its CPU-only worker. A CPU spec does not fit a GPU worker, a dead kept worker is
  // replaced without blaming the GPU, and a load crash on a kept worker falls back as it would on
  // a fresh one.
  struct Case {
    const char* name;
    bool keep;
    bool gpu_allowed;
    LoadSpec request;
    const char* script;
    bool kill_kept;  // the kept worker dies before the load
    // Total number of workers started in the case.
    std::size_t starts;
    std::vector<std::string> requests;  // "req …" of the listing and the load, in order
    bool marked;
  } cases[] = {
      {"kept and taken", true, true, kGpuSpec, "", false, 1, {"req Hello gpu", "req Load gpu"}, false},
      {"cpu-only run takes its cpu-only worker", true, false, kGpuSpec, "", false, 1,
       {"req Hello cpu", "req Load cpu"}, false},
      {"not kept: a second worker", false, true, kGpuSpec, "", false, 2,
       {"req Hello gpu", "req Hello gpu", "req Load gpu"}, false},
      {"a cpu load does not fit a gpu worker", true, true, kCpuSpec, "", false, 2,
       {"req Hello gpu", "req Hello cpu", "req Load cpu"}, false},
      {"a dead kept worker is replaced, the gpu not blamed", true, true, kGpuSpec, "", true, 2,
       {"req Hello gpu", "req Hello gpu", "req Load gpu"}, false},
      {"its load crash falls back like a fresh worker's", true, true, kGpuSpec, "Load gpu: exit 3", false, 2,
       {"req Hello gpu", "req Load gpu", "req Hello cpu", "req Load cpu"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ + "/journal");
    script(c.script);
    auto s = make_shared(c.gpu_allowed);
    // env is shared as a pointer to const; the cast lets the test change keep_listing_worker
    // before start() hands it to the engine thread.
    std::const_pointer_cast<WorkerEnvironment>(s->env)->keep_listing_worker = c.keep;
    start(s);
    ASSERT_TRUE(list_compute_devices(*shared));
    // Kills the kept worker while holding kept_mu, and waits for its exit under its process_mu on
    // the real clock, so the load meets a dead kept worker.
    if (c.kill_kept) {
      std::lock_guard lock(shared->kept_mu);
      ASSERT_TRUE(shared->kept);
      auto& child = *shared->kept->worker->child;
      kill_worker(child);
      std::lock_guard ended(child.process_mu);
      ASSERT_TRUE(wait_for_exit(child.process, *real_clock(), 10s));
    }
    auto info = load(c.request);
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(events("start").size(), c.starts);
    EXPECT_EQ(events("req"), c.requests);
    EXPECT_EQ(shared->gpu_unavailable.load(), c.marked);
    EXPECT_EQ(text_of(transcribe(160)), info->on_gpu ? "heard 160 samples on gpu" : "heard 160 samples on cpu");
    stop();  // no worker, kept or loaded, outlives the engine
  }
}

// A kept worker that no load ever takes is stopped by the unload, which closes its input, and the
// kept slot is emptied.
TEST_F(EngineTest, AnUnloadStopsAKeptWorkerThatWasNeverTaken) {
  auto s = make_shared();
  std::const_pointer_cast<WorkerEnvironment>(s->env)->keep_listing_worker = true;
  start(s);
  ASSERT_TRUE(list_compute_devices(*shared));
  const auto pids = started_pids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(process_gone(pids[0]));
  unload();
  EXPECT_TRUE(process_gone(pids[0]));
  EXPECT_EQ(events("eof").size(), 1u) << "stopped by closing its input, not killed";
  {
    std::lock_guard lock(shared->kept_mu);
    EXPECT_FALSE(shared->kept);
  }
}

// start_worker_ahead launches a worker before the engine exists. The engine uses it as its first
// worker when the kinds match, and stops and replaces it otherwise; if nothing takes it, the
// unload stops it.
TEST_F(EngineTest, AWorkerStartedAheadIsTheFirstWorkerOfItsKind) {
  struct Case {
    const char* name;
    bool ahead_cpu_only;
    bool listing;     // the engine lists the devices (else it only loads)
    bool load;
    std::size_t starts;
    std::vector<std::string> requests;
  } cases[] = {
      {"listing and load on the one worker", false, true, true, 1, {"req Hello gpu", "req Load gpu"}},
      {"a load without a listing takes it too", false, false, true, 1, {"req Hello gpu", "req Load gpu"}},
      {"another kind is stopped and replaced", true, true, true, 2, {"req Hello cpu", "req Hello gpu", "req Load gpu"}},
      {"never taken: stopped by the unload", false, false, false, 1, {"req Hello gpu"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ + "/journal");
    auto env = std::make_shared<WorkerEnvironment>();
    env->program = KORVA_FAKE_WORKER;
    env->keep_listing_worker = true;
    start_worker_ahead(*env, c.ahead_cpu_only);
    // Waits until the early worker has started, so it exists before the engine does.
    ASSERT_TRUE(wait_journal("start"));
    start(std::make_shared<SupervisorShared>(true, env));
    if (c.listing) {
      ASSERT_TRUE(list_compute_devices(*shared));
    }
    if (c.load) {
      ASSERT_TRUE(load(kGpuSpec));
    }
    unload();
    EXPECT_EQ(events("start").size(), c.starts);
    EXPECT_EQ(events("req"), c.requests);
    EXPECT_EQ(events("eof").size(), c.starts) << "every worker ended by its input closing";
    stop();
  }
}

// ---- live streams ----

class StreamTest : public EngineTest {
 protected:
  // Filled by the stream callback on the engine's thread and read by the test thread, hence the
  // mutex.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> texts;
  };
  // The stream captures the current cancel_epoch. The callback records each update's full text, or
  // "-" when an update has none, and can then throw, to show that a throwing callback does not end
  // the stream.
  std::expected<void, EngineRunError> stream_start(std::uint64_t id, std::shared_ptr<Seen> seen,
                                                   bool throw_in_callback = false,
                                                   std::shared_ptr<std::atomic<bool>> aborted = nullptr) {
    LiveStream live;
    live.stream_id = id;
    live.epoch = shared->cancel_epoch.load();
    if (aborted) live.aborted = aborted;
    live.callback = [seen, throw_in_callback](StreamFeedUpdate u) {
      {
        std::lock_guard lock(seen->mu);
        seen->texts.push_back(u.text ? u.text->full : "-");
      }
      if (throw_in_callback) throw std::runtime_error("boom");
    };
    return ask<std::expected<void, EngineRunError>>(
        [&](auto tx) { return command::StreamStart{std::move(tx), RunOptions{}, StreamOptions{}, std::move(live)}; });
  }
  // A feed carries no reply channel, so its results appear only through the callback and the
  // journal.
  void feed(std::uint64_t id, std::size_t samples) {
    ASSERT_TRUE(engine.commands.send(command::StreamFeed{std::vector<float>(samples, 0.1f), id}).has_value());
  }
  // An empty result means there was no active stream with this id to finalize. epoch defaults to
  // the current one; an older one turns the finalize into a cancelled request.
  std::expected<std::optional<StreamFinalized>, EngineRunError> finalize(std::uint64_t id,
                                                                         std::optional<std::uint64_t> epoch = {}) {
    return ask<std::expected<std::optional<StreamFinalized>, EngineRunError>>([&](auto tx) {
      return command::StreamFinalize{std::move(tx), id, epoch.value_or(shared->cancel_epoch.load()), true};
    });
  }
};

// next_stream_id starts at 1. The scripted worker reports the milliseconds received, so 8000
// samples give 500 and two feeds give 1000. The feed for id + 1 sends no request, and a second
// finalize finds the stream gone.
TEST_F(StreamTest, FeedsCallBackAndFinalizeAnswers) {
  start(make_shared());
  ASSERT_TRUE(load(kGpuSpec));
  auto seen = std::make_shared<Seen>();
  const auto id = shared->next_stream_id();
  EXPECT_EQ(id, 1u);
  ASSERT_TRUE(stream_start(id, seen));
  feed(id, 8000);
  feed(id + 1, 8000);  // not the active stream: skipped
  feed(id, 8000);
  auto fin = finalize(id);
  ASSERT_TRUE(fin);
  ASSERT_TRUE(*fin);
  EXPECT_EQ((*fin)->text.full, "final 1000");
  EXPECT_EQ((*fin)->language, "en");
  EXPECT_THAT(seen->texts, ElementsAre("fed 500", "fed 1000"));
  EXPECT_THAT(events("req"), ElementsAre("req Hello gpu", "req Load gpu", "req StreamBegin gpu", "req Feed gpu",
                                         "req Feed gpu", "req Finalize gpu"));
  auto again = finalize(id);  // the stream is over
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// The callback throws on every update. Each throw is logged as an error and the stream goes on,
// ending with 3200 samples, which is 200 ms.
TEST_F(StreamTest, CallbackFaultsDoNotEndTheStream) {
  start(make_shared());
  ASSERT_TRUE(load(kCpuSpec));
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(stream_start(7, seen, true));
  feed(7, 1600);
  feed(7, 1600);
  auto fin = finalize(7);
  ASSERT_TRUE(fin && *fin);
  EXPECT_EQ((*fin)->text.full, "final 200");
  EXPECT_EQ(count_logged(log::Level::Error, "Live transcription callback panicked"), 2);
}

// A transcription while a stream is active sends StreamReset before Run and ends the stream, so
// the later feed is skipped and finalize finds no stream.
TEST_F(StreamTest, TranscribeEndsTheStream) {
  start(make_shared());
  ASSERT_TRUE(load(kCpuSpec));
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(stream_start(3, seen));
  EXPECT_TRUE(transcribe(160));
  feed(3, 1600);
  auto fin = finalize(3);
  ASSERT_TRUE(fin);
  EXPECT_FALSE(*fin);
  EXPECT_THAT(events("req"), ElementsAre("req Hello cpu", "req Load cpu", "req StreamBegin cpu",
                                         "req StreamReset cpu", "req Run cpu"));
  EXPECT_TRUE(seen->texts.empty());
}

// Covers two ways a stream ends without a result. The shared aborted flag makes feeds skip the
// worker, and a StreamAbort for the active id resets the stream while one for another id is
// ignored. A cancel moves the epoch, so the next feed is skipped and finalizing with the old epoch
// reports a cancel; each ending sends one StreamReset.
TEST_F(StreamTest, AbortedAndCancelledStreams) {
  start(make_shared());
  ASSERT_TRUE(load(kCpuSpec));
  auto seen = std::make_shared<Seen>();
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(stream_start(4, seen, false, aborted));
  *aborted = true;
  feed(4, 1600);  // skipped without an exchange
  engine.commands.send(command::StreamAbort{99});  // not the active stream: nothing
  engine.commands.send(command::StreamAbort{4});
  auto fin = finalize(4);
  ASSERT_TRUE(fin);
  EXPECT_FALSE(*fin);

  ASSERT_TRUE(stream_start(5, seen));
  const auto old = shared->cancel_epoch.load();
  cancel_engine_request(*shared);
  feed(5, 1600);  // the epoch moved: skipped
  auto cancelled = finalize(5, old);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_THAT(events("req"), ElementsAre("req Hello cpu", "req Load cpu", "req StreamBegin cpu",
                                         "req StreamReset cpu", "req StreamBegin cpu", "req StreamReset cpu"));
  EXPECT_TRUE(seen->texts.empty());
}

// An Error reply to a feed only logs a warning. A worker crash during a feed releases the stream,
// so the third feed sends nothing, finalize finds no stream, and the next transcription starts a
// new worker.
TEST_F(StreamTest, FailedFeedReleasesTheStream) {
  start(make_shared());
  ASSERT_TRUE(load(kCpuSpec));
  script("Feed #1: error no active stream\nFeed #2: exit 3");
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(stream_start(6, seen));
  feed(6, 1600);  // Error: warning, the stream goes on
  feed(6, 1600);  // crash: the stream is released
  feed(6, 1600);
  auto fin = finalize(6);
  ASSERT_TRUE(fin);
  EXPECT_FALSE(*fin);
  EXPECT_EQ(count_logged(log::Level::Warn, "Stream feed failed: no active stream"), 1);
  EXPECT_EQ(events("req Feed").size(), 2u);
  EXPECT_EQ(text_of(transcribe(160)), "heard 160 samples on cpu");  // a fresh worker
  EXPECT_EQ(events("start").size(), 2u);
}

}  // namespace
}  // namespace korva::engine
