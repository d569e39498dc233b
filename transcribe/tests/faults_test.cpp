// Faults injected by the model file: statuses, crashes, hangs and gates, per operation, on the GPU only, or
// for the first calls of a process.
#include "helpers.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace standin_test {
namespace {

namespace gw = korva::gguf_write;
using transcribe_testing::ToneWriter;

// With two words, the tone code puts yes at frequency_of(0) = 300 Hz and no at 340 Hz.
const std::vector<std::string> kVocab = {"yes", "no"};

// 100 ms of silence, yes, a 50 ms gap, no, then 400 ms of silence: 750 ms, or 12000 samples. The
// trailing silence is longer than kSegmentGapMs, so the segment closes.
std::vector<float> yes_no() {
  ToneWriter w(kVocab);
  w.silence(100).words({"yes", "no"}).silence(400);
  return w.samples();
}

// Uses a langid model with one label so the same file also serves langid_run, with its role
// switched to asr. The FaultSpec fields are given in struct order, with gpu_only before count,
// which is the reverse of this function's parameters.
gw::File faulty(const std::string& op, const std::string& kind, int32_t status = 8, uint32_t count = 0,
                bool gpu_only = false) {
  auto f = tt::langid_model(kVocab, {"en"}, {{0, 2}});
  f.set("standin.role", gw::Value::string("asr"));
  tt::add_fault(f, {op, kind, status, gpu_only, count});
  return f;
}

// Performs `op` on a model made from `file`, everything before it succeeding; returns the op's status.
int32_t perform(const std::string& op, const std::string& path) {
  const auto audio = yes_no();
  int32_t status = 0;
  transcribe_model* m = load(path, TRANSCRIBE_BACKEND_CPU, nullptr, &status);
  if (op == "load") {
    transcribe_model_free(m);
    return status;
  }
  // For every operation other than load, the load must succeed. A null model returns -1, which no
  // test expects.
  EXPECT_EQ(status, 0);
  if (!m) return -1;
  int32_t result = -1;
  auto sp = prepared(transcribe_session_params_init);
  transcribe_session* s = nullptr;
  // The session is opened for every operation, but its status is the result only for "session".
  // langid instead opens its own langid session.
  const int32_t session_status = transcribe_session_init(m, &sp, &s);
  if (op == "session") {
    result = session_status;
  } else if (op == "run") {
    result = run(s, audio);
  } else if (op == "langid") {
    auto lp = prepared(transcribe_langid_session_params_init);
    transcribe_langid_session* ls = nullptr;
    EXPECT_EQ(transcribe_langid_session_init(m, &lp, &ls), 0);
    auto p = prepared(transcribe_langid_params_init);
    result = transcribe_langid_run(ls, audio.data(), static_cast<uint32_t>(audio.size()), &p);
    transcribe_langid_session_free(ls);
  } else {
    auto rp = prepared(transcribe_run_params_init);
    auto stp = prepared(transcribe_stream_params_init);
    // Its status is the result only for "stream_begin". feed and finalize go ahead regardless. An
    // op name this branch does not know returns -1.
    const int32_t b = transcribe_stream_begin(s, &rp, &stp);
    auto u = prepared(transcribe_stream_update_init);
    if (op == "stream_begin") result = b;
    else if (op == "feed") result = transcribe_stream_feed(s, audio.data(), static_cast<int32_t>(audio.size()), &u);
    else if (op == "finalize") result = transcribe_stream_finalize(s, &u);
  }
  transcribe_session_free(s);
  transcribe_model_free(m);
  return result;
}

// Whether operation `a` goes through operation `b` first.
bool needs(const std::string& a, const std::string& b) {
  // Mirrors the call chain in perform. For example, with a fault on stream_begin, feed is skipped
  // because its own stream_begin would already return the fault status.
  if (a == b) return false;
  if (b == "load") return true;
  if (b == "session") return a != "langid";
  if (b == "stream_begin") return a == "feed" || a == "finalize";
  return false;
}

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_cpu_only(); }
};

TEST_F(Faults, AStatusFaultHitsOnlyItsOperation) {
  const char* ops[] = {"load", "session", "run", "stream_begin", "feed", "finalize", "langid"};
  for (const char* op : ops) {
    const auto path = write(std::string("fault-") + op + ".gguf", faulty(op, "status", 17));
    for (const char* other : ops) {
      if (needs(other, op)) continue;  // cannot be reached past the fault
      // A run fault, for instance, still leaves load, session, the streaming operations and langid
      // at 0.
      EXPECT_EQ(perform(other, path), std::string(op) == other ? 17 : 0) << op << " / " << other;
    }
  }
}

TEST_F(Faults, AVoiceActivityFaultHitsTheFeed) {
  auto f = tt::vad_model();
  tt::add_fault(f, {"vad", "status", 7, false, 0});
  auto* m = load(write("fault-vad.gguf", f));
  ASSERT_NE(m, nullptr);
  auto vp = prepared(transcribe_vad_session_params_init);
  transcribe_vad_session* s = nullptr;
  ASSERT_EQ(transcribe_vad_session_init(m, &vp, &s), 0);
  // The samples are all zero, so the fault fires on the feed call itself, whatever the audio
  // holds.
  std::vector<float> audio(1024, 0.0f);
  EXPECT_EQ(transcribe_vad_stream_feed(s, audio.data(), 1024), 7);
  transcribe_vad_session_free(s);
  transcribe_model_free(m);
}

TEST_F(Faults, AnAbortedRunKeepsWhatItDecoded) {
  Loaded l(write("fault-aborted.gguf", faulty("run", "status", TRANSCRIBE_ERR_ABORTED)));
  ASSERT_EQ(run(l.session, yes_no()), TRANSCRIBE_ERR_ABORTED);
  // Despite the aborted status, the decoded words stay readable in the session.
  EXPECT_EQ(collect(l.session).text, "yes no");
  EXPECT_EQ(transcribe_n_words(l.session), 2);
}

TEST_F(Faults, ACountedFaultHitsOnlyTheFirstCallsOfTheProcess) {
  const auto path = write("fault-counted.gguf", faulty("run", "status", 19, 2));
  Loaded l(path);
  // With a count of 2, the first two runs fail with 19 and the third succeeds.
  EXPECT_EQ(run(l.session, yes_no()), 19);
  EXPECT_EQ(run(l.session, yes_no()), 19);
  EXPECT_EQ(run(l.session, yes_no()), 0);
  // The count belongs to the file and the process, not to the loaded model.
  Loaded again(path);
  // Succeeds because this process already used up the file's two faulted calls.
  EXPECT_EQ(run(again.session, yes_no()), 0);
}

TEST_F(Faults, AGpuOnlyFaultSparesTheProcessor) {
  // The fake device must be set before the backends initialise so that AUTO can pick it.
  setenv("TRANSCRIBE_STANDIN_DEVICES", "gpu:Fake GPU:8589934592", 1);
  ASSERT_EQ(transcribe_init_backends_default(), 0);
  const auto path = write("fault-gpu.gguf", faulty("load", "status", 8, 0, true));
  int32_t status = -1;
  // AUTO lands on the fake GPU, where the gpu_only load fault returns 8 and no model.
  EXPECT_EQ(load(path, TRANSCRIBE_BACKEND_AUTO, nullptr, &status), nullptr);
  EXPECT_EQ(status, 8);
  auto* m = load(path, TRANSCRIBE_BACKEND_CPU, nullptr, &status);
  EXPECT_EQ(status, 0);
  transcribe_model_free(m);
  // Restores the CPU-only backends so that later tests do not see the fake GPU.
  unsetenv("TRANSCRIBE_STANDIN_DEVICES");
  init_cpu_only();
}

TEST_F(Faults, ACrashFaultAbortsTheProcess) {
  const auto load_crash = write("fault-crash-load.gguf", faulty("load", "crash"));
  const auto run_crash = write("fault-crash-run.gguf", faulty("run", "crash"));
  const auto feed_crash = write("fault-crash-feed.gguf", faulty("feed", "crash"));
  // EXPECT_EXIT runs the operation in a child process, so the abort does not end the test binary.
  EXPECT_EXIT(perform("load", load_crash), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(perform("run", run_crash), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(perform("feed", feed_crash), ::testing::KilledBySignal(SIGABRT), "");
  // The same model is harmless for the other operations.
  EXPECT_EQ(perform("session", run_crash), 0);
}

// Forks a child that performs `op`; returns true when the child is still running after `ms`.
bool hangs(const std::string& op, const std::string& path, int ms) {
  const pid_t pid = fork();
  if (pid == 0) {
    perform(op, path);
    // _exit keeps the child from running the parent's exit handlers and test teardown.
    _exit(0);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    // Polls every 10 ms. A child that has already exited means the operation returned.
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Kills and reaps a child that is still running, so it does not stay behind as a zombie.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return true;
}

TEST_F(Faults, AHangFaultNeverReturns) {
  const auto path = write("fault-hang-finalize.gguf", faulty("finalize", "hang"));
  EXPECT_TRUE(hangs("finalize", path, 400));
  // The same file finishes feed within 5 s, because only finalize hangs.
  EXPECT_FALSE(hangs("feed", path, 5000));
  // This process never called langid on this file, so the forked child's first call is the counted
  // one and hangs.
  const auto once = write("fault-hang-langid.gguf", faulty("langid", "hang", 8, 1));
  EXPECT_TRUE(hangs("langid", once, 400));
}

TEST_F(Faults, AGateFaultHoldsTheOperationUntilItsFileExists) {
  const fs::path gate = temp_dir() / "run.gate";
  auto f = faulty("run", "gate");
  f.set("standin.fault.gate", gw::Value::string(gate.string()));
  const auto path = write("fault-gate-run.gguf", f);
  // The gate file does not exist yet, so run stays held, while session does not wait on it.
  EXPECT_TRUE(hangs("run", path, 400));
  EXPECT_EQ(perform("session", path), 0);
  // Creating the file releases the gate, and a later run returns 0.
  std::ofstream(gate).put('\n');
  EXPECT_EQ(perform("run", path), 0);

  // Without the file's name the model is refused.
  int32_t status = 0;
  // A gate fault without a standin.fault.gate name makes the load fail with a nonzero status.
  EXPECT_EQ(load(write("fault-gate-nameless.gguf", faulty("load", "gate")), TRANSCRIBE_BACKEND_CPU, nullptr, &status),
            nullptr);
  EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace standin_test
