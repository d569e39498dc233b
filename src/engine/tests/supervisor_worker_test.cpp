// The worker process from the parent's side: errors and their texts, the pipe
// readers, the greeting and the request exchange against a scripted worker.
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/supervisor/shared.h"
#include "engine/supervisor/worker_process.h"
#include "supervisor_fixture.h"

namespace korva::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SupervisorFixture;
using testing::Ticker;

// Each error kind has its own display() text. A timeout is shown in seconds with no trailing
// zeros, so 412500ms prints as "412.5s" and 60s as "60s".
TEST(SupervisorErrorTest, DisplayTexts) {
  struct Case {
    SupervisorError error;
    const char* text;
  } cases[] = {
      {SupervisorError::start("No such file"), "failed to start transcription worker: No such file"},
      {SupervisorError::worker("Failed to load model: x"), "Failed to load model: x"},
      {SupervisorError::crashed("exit code: 3"), "transcription worker crashed (exit code: 3)"},
      {SupervisorError::timeout(60s), "transcription worker did not respond within 60s"},
      {SupervisorError::timeout(412500ms), "transcription worker did not respond within 412.5s"},
      {SupervisorError::timeout(2s), "transcription worker did not respond within 2s"},
      {SupervisorError::backend("vk lost"), "transcription backend failed (vk lost)"},
      {SupervisorError::cancelled(), "cancelled"},
  };
  // Each case checks the whole display text, so any change to a prefix or the bracketing breaks
  // it.
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // seconds_text keeps whole seconds bare (105s gives "105s") and writes fractions down to the
  // nanosecond (1ns gives "0.000000001s") rather than rounding them away.
  EXPECT_EQ(seconds_text(105s), "105s");
  EXPECT_EQ(seconds_text(1ns), "0.000000001s");
}

// A normal exit gives "exit code: N" and a signal gives "killed by signal N". Code 3 is printed in
// decimal, while 0xC0000005, which is negative once cast to int, is printed as lowercase hex with
// a 0x prefix.
TEST(SupervisorErrorTest, ExitReasons) {
  EXPECT_EQ(exit_reason({.exited = true, .code = 3}), "exit code: 3");
  EXPECT_EQ(exit_reason({.exited = true, .code = static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
  EXPECT_EQ(exit_reason({.exited = false, .signal = 9}), "killed by signal 9");
}

// ---- the pipe readers, over a pipe in this process ----

struct Pipe {
  // From pipe(2): fds[0] is the read end, handed to the reader under test, and fds[1] is the write
  // end this test feeds.
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  // Writes through the module's own write_all_bytes. Because ASSERT_TRUE sits inside a void
  // helper, a failed write only returns from this helper, not from the test.
  void write(std::string_view bytes) { ASSERT_TRUE(write_all_bytes(fds[1], {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})); }
  // Closing the only write end gives the reader end of file. The reader threads below need that to
  // return, so every run() closes the writer before it joins.
  void close_writer() { ::close(fds[1]); }
};

// Copies the value's in-memory bytes, so the length prefix is in host byte order: on a
// little-endian machine u32(4) is 04 00 00 00. The frames built below are a JSON length, the JSON,
// a PCM length, then the PCM bytes.
std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

class StderrReaderTest : public SupervisorFixture {
 protected:
  // Starts the reader thread before writing anything, so a write larger than the pipe's buffer is
  // drained as it goes and cannot block forever. It then writes, closes the writer and joins, and
  // returns the tail the reader filled.
  std::shared_ptr<NativeOutputTail> run(std::string_view bytes) {
    Pipe p;
    auto tail = std::make_shared<NativeOutputTail>();
    auto [tx, rx] = channel<StderrDone>();
    // tail and the pipe are captured by reference, which is sound only because the thread is
    // joined before run returns. The sender is moved in so the reader owns it.
    std::thread reader([&, tx = std::move(tx)]() mutable { read_worker_stderr(std::move(tx), tail, p.fds[0]); });
    p.write(bytes);
    p.close_writer();
    reader.join();
    // The reader sends one StderrDone once it reaches end of file, so the message must be waiting
    // after the join.
    EXPECT_TRUE(rx.try_recv().has_value());
    return tail;
  }
};

// A line starting with \x01 and holding level, target and message separated by tabs is a record.
// Its level is matched ignoring case, and an unknown word such as "notice" becomes Info. The
// message keeps any later tabs and is relayed as "[target] message". A \x01 line with too few tabs
// stays out of native_lines but is relayed whole at Info. CRLF loses its CR, a bad byte becomes
// U+FFFD, and an unterminated last line still counts at end of file.
TEST_F(StderrReaderTest, LinesRecordsAndTheirLevels) {
  auto tail = run(
      "plain line\r\n"
      "\x01Warn\tworker::x\tsomething\twith tab\n"
      "\x01notice\tt\tm\n"
      "\x01INFO\tonly one tab\n"
      "bad \xff byte\n"
      "last without end");
  EXPECT_THAT(tail->native_lines(),
              ElementsAre("plain line", "bad \xEF\xBF\xBD byte", "last without end"));
  // all_lines holds all six lines, both records and native lines, while native_lines holds only
  // the three that are not marked with \x01.
  EXPECT_EQ(tail->all_lines().size(), 6u);  // records stay in the tail, outside the report
  // Only lines logged under the relay target are compared, so the reader's other logging does not
  // disturb the expected list.
  std::vector<std::pair<log::Level, std::string>> relayed;
  for (const auto& l : sink_->lines())
    if (l.target == kRelayedWorkerLogTarget) relayed.emplace_back(l.level, l.message);
  EXPECT_THAT(relayed, ElementsAre(std::pair{log::Level::Info, std::string("plain line")},
                                   std::pair{log::Level::Warn, std::string("[worker::x] something\twith tab")},
                                   std::pair{log::Level::Info, std::string("[t] m")},
                                   std::pair{log::Level::Info, std::string("\x01INFO\tonly one tab")},
                                   std::pair{log::Level::Info, std::string("bad \xEF\xBF\xBD byte")},
                                   std::pair{log::Level::Info, std::string("last without end")}));
}

// 60 native lines plus 10 records make 70 lines. The tail keeps 64 of them, so the 6 oldest,
// "native 0" to "native 5", drop out. That leaves 54 native lines, from "native 6" to "native 59",
// beside the 10 records.
TEST_F(StderrReaderTest, TailKeepsTheLast64Lines) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "native " + std::to_string(i) + "\n";
  for (int i = 0; i < 10; ++i) text += "\x01INFO\tt\trecord " + std::to_string(i) + "\n";
  auto tail = run(text);
  auto native = tail->native_lines();
  ASSERT_EQ(native.size(), 54u);
  EXPECT_EQ(native.front(), "native 6");
  EXPECT_EQ(native.back(), "native 59");
  EXPECT_EQ(tail->all_lines().size(), 64u);
}

TEST_F(StderrReaderTest, LongLinesAreCutAndLoggingOffStillFillsTheTail) {
  log::set_max_level(log::Level::Error);
  auto tail = run(std::string(kMaxStderrLineBytes + 5000, 'x') + "\nnext\n");
  auto native = tail->native_lines();
  ASSERT_EQ(native.size(), 2u);
  EXPECT_EQ(native[0].size(), kMaxStderrLineBytes);
  EXPECT_EQ(native[1], "next");
  EXPECT_TRUE(sink_->lines().empty());
}

class OutputReaderTest : public SupervisorFixture {
 protected:
  // The replies read before the channel closed.
  std::vector<Response> run(std::string_view bytes) {
    // Same pattern as the stderr reader: the thread starts first, then the test writes, closes and
    // joins. Whatever replies were queued before the sender was dropped are then drained without
    // blocking.
    Pipe p;
    auto [tx, rx] = channel<Response>();
    std::thread reader([&, tx = std::move(tx)]() mutable { read_worker_output(std::move(tx), p.fds[0]); });
    p.write(bytes);
    p.close_writer();
    reader.join();
    std::vector<Response> out;
    while (auto r = rx.try_recv()) out.push_back(std::move(*r));
    return out;
  }
  // Matches messages that start with the prefix. The prefix is exactly 37 characters long, so
  // substr(37) leaves only the reader's own error text.
  std::vector<std::string> protocol_errors() const {
    std::vector<std::string> out;
    for (const auto& m : logged(log::Level::Error))
      if (m.rfind("Transcription worker protocol error: ", 0) == 0) out.push_back(m.substr(37));
    return out;
  }
};

// The first frame has a 4-byte JSON section "Ok" and an empty PCM section. The second has a
// 19-byte {"Error":"bad one"}. End of file right at a frame boundary ends the reader with no
// protocol error logged.
TEST_F(OutputReaderTest, RepliesThenCleanEnd) {
  auto replies = run(u32(4) + "\"Ok\"" + u32(0) + u32(19) + "{\"Error\":\"bad one\"}" + u32(0));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<OkReply>(replies[0]));
  EXPECT_EQ(std::get<ErrorReply>(replies[1]).message, "bad one");
  EXPECT_TRUE(protocol_errors().empty());
}

// Each malformed input must yield no reply and exactly one protocol error. In case 1, 0x40000001
// is 1073741825. In case 2 the 6-byte PCM section belongs to the first frame, so even that frame's
// reply is withheld. Cases with an empty expected text only check the error count, not its
// wording.
TEST_F(OutputReaderTest, MalformedFramesEndTheReader) {
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {u32(0x40000001) + u32(4) + "\"Ok\"" + u32(0), "frame section too large: 1073741825"},
      {u32(4) + "\"Ok\"" + u32(6) + "123456" + u32(4) + "\"Ok\"" + u32(0),
       "PCM section is not a whole number of f32s"},
      {u32(6) + "\"Ok\" x" + u32(0) + u32(4) + "\"Ok\"" + u32(0), ""},
      {u32(19) + "{\"Loaded\":\"Ok\"}  " + u32(0), ""},
      {u32(6) + "\"Ok\"", ""},  // the section ends early
      {"\x01\x02", "unexpected end of file"},
  };
  for (const auto& c : cases) {
    // The sink is cleared so each case counts only its own logged errors.
    sink_->clear();
    auto replies = run(c.bytes);
    EXPECT_TRUE(replies.empty()) << c.error;
    auto errors = protocol_errors();
    // Exactly one error per case shows the reader stops at the first malformed frame and does not
    // go on reporting what follows it.
    ASSERT_EQ(errors.size(), 1u) << c.error;
    if (!c.error.empty()) {
      EXPECT_EQ(errors[0], c.error);
    }
  }
}

// ---- whole processes ----

class WorkerProcessTest : public SupervisorFixture {};

// The second argument of spawn_worker adds --cpu-only and the third asks the greeting for a device
// list. The journal records the arguments and the log level each worker was started with.
TEST_F(WorkerProcessTest, CommandLineEnvironmentAndShutdown) {
  auto shared = make_shared();
  {
    // Both workers are destroyed at the end of this block. Their shutdown closes the worker's
    // input, which the script journals as "eof".
    auto w = spawn_worker(*shared, true, false);
    ASSERT_TRUE(w) << w.error().display();
    auto w2 = spawn_worker(*shared, false, false);
    ASSERT_TRUE(w2) << w2.error().display();
  }
  EXPECT_THAT(events("start"), ElementsAre("start --transcribe-worker --cpu-only log=DEBUG",
                                           "start --transcribe-worker log=DEBUG"));
  // Both workers saw end of input and exited within the wait, so no "did not exit" warning is
  // logged and each pid is already gone.
  EXPECT_THAT(events("eof"), ElementsAre("eof", "eof"));
  for (int pid : started_pids()) EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(count_logged(log::Level::Debug, "Started CPU-only transcription worker (pid "), 1);
  EXPECT_EQ(count_logged(log::Level::Warn, "did not exit"), 0);
  // Neither greeting asked for devices, so the shared cache stays empty.
  EXPECT_FALSE(shared->devices.has_value());  // no list asked for

  // The level handed to the worker follows the current maximum log level at spawn time, so
  // lowering it turns log=DEBUG into log=ERROR.
  log::set_max_level(log::Level::Error);
  { ASSERT_TRUE(spawn_worker(*shared, true, false)); }
  EXPECT_EQ(events("start").back(), "start --transcribe-worker --cpu-only log=ERROR");
}

// Each rule makes the scripted worker answer the greeting in one way. A wrong reply and a plain
// error both give Kind::Worker, a plain error keeping its message as it is. A backend failure
// gives Kind::Backend, and an exit gives Kind::Crashed with the exit reason.
TEST_F(WorkerProcessTest, GreetingFailures) {
  auto shared = make_shared();
  struct Case {
    const char* rule;
    SupervisorError::Kind kind;
    std::string text;
  } cases[] = {
      {"Hello: reply \"Ok\"", SupervisorError::Kind::Worker, "unexpected transcription worker response: Ok"},
      {"Hello: error no backend", SupervisorError::Kind::Worker, "no backend"},
      {"Hello: backend vk", SupervisorError::Kind::Backend, "transcription backend failed (vk)"},
      {"Hello: exit 3", SupervisorError::Kind::Crashed, "transcription worker crashed (exit code: 3)"},
  };
  for (const auto& c : cases) {
    script(c.rule);
    auto w = spawn_worker(*shared, false, true);
    ASSERT_FALSE(w) << c.rule;
    EXPECT_EQ(w.error().kind, c.kind);
    EXPECT_EQ(w.error().display(), c.text);
  }
  // A failed greeting never fills the device cache.
  EXPECT_FALSE(shared->devices.has_value());
  // Every process started for a failed greeting has been reaped; none is left running.
  for (int pid : started_pids()) EXPECT_TRUE(process_gone(pid));
}

// Each device_file line has fields separated by '|'; the logged change shows the first two as name
// and kind, and a trailing "-" marks an absent index. The first list fills the cache without a
// change record. After that, any difference counts as one change, including a new order, an index
// becoming absent or a device disappearing.
TEST_F(WorkerProcessTest, DeviceListCacheAndItsChangeRecord) {
  auto shared = make_shared();
  auto greet = [&](const std::string& devices) {
    device_file(devices);
    auto w = spawn_worker(*shared, false, true);
    ASSERT_TRUE(w) << w.error().display();
  };
  auto changes = [&] { return count_logged(log::Level::Info, "transcribe-cpp compute devices changed"); };
  greet("CPU|CPU|k0|0\nVulkan0|GPU|k1|1\n");
  EXPECT_EQ(changes(), 0);
  ASSERT_TRUE(shared->devices);
  EXPECT_EQ(shared->devices->size(), 2u);
  greet("CPU|CPU|k0|0\nVulkan0|GPU|k1|1\n");
  EXPECT_EQ(changes(), 0);
  greet("Vulkan0|GPU|k1|1\nCPU|CPU|k0|0\n");  // another order
  EXPECT_EQ(changes(), 1);
  EXPECT_THAT(logged(log::Level::Info),
              ::testing::Contains("transcribe-cpp compute devices changed: [Vulkan0 (GPU), CPU (CPU)]"));
  greet("Vulkan0|GPU|k1|-\nCPU|CPU|k0|0\n");  // an index became absent
  EXPECT_EQ(changes(), 2);
  greet("Vulkan0|GPU|k1|-\n");
  EXPECT_EQ(changes(), 3);
  {
    // A greeting that asks for no list leaves the cache as the last listing set it, here one
    // device.
    auto w = spawn_worker(*shared, false, false);  // no list asked: cache unchanged
    ASSERT_TRUE(w);
  }
  EXPECT_EQ(shared->devices->size(), 1u);
}

// The crash text is the exit reason, followed by ": " and the last native stderr line when there
// is one. "close" makes the worker shut its output while still running, so it is killed after the
// wait and the text says so.
TEST_F(WorkerProcessTest, CrashReports) {
  auto shared = make_shared();
  struct Case {
    const char* rule;
    std::string text;
  } cases[] = {
      {"Run: exit 3", "exit code: 3"},
      {"Run: print first; print second line; exit 3", "exit code: 3: second line"},
      {"Run: signal 11", "killed by signal 11"},
      {"Run: close", "unresponsive after closing its output; killed"},
  };
  for (const auto& c : cases) {
    script(c.rule);
    auto w = spawn_worker(*shared, true, false);
    ASSERT_TRUE(w) << w.error().display();
    // 160 zero samples give the request a non-empty audio section.
    auto r = exchange(**w, RunRequest{}, std::vector<float>(160, 0.f), 10s);
    ASSERT_FALSE(r) << c.rule;
    EXPECT_EQ(r.error().kind, SupervisorError::Kind::Crashed);
    EXPECT_EQ(r.error().text, c.text) << c.rule;
  }
  // The error log carries every native line from before the exit, while the error text carries
  // only the last one.
  EXPECT_EQ(count_logged(log::Level::Error, "died: exit code: 3. Native output before exit:\nfirst\nsecond line"), 1);
  EXPECT_EQ(count_logged(log::Level::Error, ") died: killed by signal 11"), 1);
}

// A reply that will not decode makes the output reader log a protocol error and stop. The exchange
// then sees the output end as it would on a crash.
TEST_F(WorkerProcessTest, MalformedReplyIsACrash) {
  auto shared = make_shared();
  script("Run: reply {\"Nope\":1}");
  auto w = spawn_worker(*shared, true, false);
  ASSERT_TRUE(w);
  auto r = exchange(**w, RunRequest{}, {}, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SupervisorError::Kind::Crashed);
  // The worker still runs with its output unread: killed after the wait.
  EXPECT_EQ(r.error().text, "unresponsive after closing its output; killed");
  EXPECT_EQ(count_logged(log::Level::Error, "Transcription worker protocol error: "), 1);
}

// Backend and plain errors leave the same worker in use for later requests. "okexit 0" replies
// with a transcript and then exits, and the reply still arrives, all from a single start.
TEST_F(WorkerProcessTest, ReplyThenExitAndUsableAfterErrors) {
  auto shared = make_shared();
  script("Run #1: backend lost device\nRun #2: error no model loaded\nRun #3: okexit 0\n");
  auto w = spawn_worker(*shared, true, false);
  ASSERT_TRUE(w);
  auto r1 = exchange(**w, RunRequest{}, {}, 10s);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().display(), "transcription backend failed (lost device)");
  auto r2 = exchange(**w, RunRequest{}, {}, 10s);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().display(), "no model loaded");
  auto r3 = exchange(**w, RunRequest{}, {}, 10s);
  ASSERT_TRUE(r3) << r3.error().display();
  EXPECT_TRUE(std::holds_alternative<TranscriptReply>(*r3));
  EXPECT_EQ(events("start").size(), 1u);
}

TEST_F(WorkerProcessTest, SendAfterShutdownIsRefused) {
  auto shared = make_shared();
  auto w = spawn_worker(*shared, true, false);
  ASSERT_TRUE(w);
  // Kept before the reset so the child handle can still be used after the worker object is gone.
  auto child = (*w)->child;
  // Resetting shuts the worker down, so the later send to its child has to fail.
  w->reset();
  auto frame = encode_request_frame(RunRequest{}, {});
  ASSERT_TRUE(frame);
  EXPECT_FALSE(send_frame(*child, std::move(*frame)));
  kill_worker(*child);  // the process has ended and been reaped: nothing happens
}

// The Ticker drives the fake clock. It is paused so that only the manual advances move time past
// the deadline: 179s stays inside 180s, and 2s more reach 181s.
TEST_F(WorkerProcessTest, HungWorkerIsKilledAtTheDeadline) {
  auto clock = std::make_shared<FakeClock>();
  Ticker ticker(*clock);
  auto shared = make_shared(true, clock);
  script("Load: print loading weights; hang");
  auto w = spawn_worker(*shared, true, false);
  ASSERT_TRUE(w);
  // std::expected needs some value to start with; the exchange thread overwrites it.
  std::expected<Response, SupervisorError> result = std::unexpected(SupervisorError::cancelled());
  std::atomic<bool> done{false};
  std::thread t([&] {
    result = exchange(**w, LoadRequest{"/m.gguf"}, {}, 180s);
    done = true;
  });
  // The worker must be hanging inside the load before time is moved, or the deadline could pass
  // before the request was even served.
  ASSERT_TRUE(wait_journal("hang"));
  ticker.pause();
  clock->advance(179s);
  // Gives the exchange thread time to act on 179s; it must still be waiting.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(done);
  clock->advance(2s);
  ticker.resume();
  t.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "transcription worker did not respond within 180s");
  EXPECT_THAT(logged(log::Level::Error),
              ::testing::Contains(::testing::EndsWith(
                  "did not answer model load within 180s; killed it. Native output before the hang:\nloading weights")));
  // Timing out already killed and reaped the worker, so the reset finds it gone and logs no "did
  // not exit" warning.
  const int pid = started_pids().back();
  w->reset();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(count_logged(log::Level::Warn, "did not exit"), 0);
}

// exit_wait is cut to 100ms, and the warning shows it as 0.1s. The "close" rule makes the worker
// ignore end of input, so shutdown waits that long, warns and then kills it.
TEST_F(WorkerProcessTest, WorkerThatIgnoresEndOfInputIsKilledAtShutdown) {
  SupervisorTimings t;
  t.exit_wait = 100ms;
  auto shared = make_shared(true, real_clock(), t);
  script("Run: close");
  auto w = spawn_worker(*shared, true, false);
  ASSERT_TRUE(w);
  auto frame = encode_request_frame(RunRequest{}, {});
  // The frame is sent directly rather than through an exchange, so no reply is awaited and the
  // journal's "hang" marks the point where the worker stopped responding.
  ASSERT_TRUE(send_frame(*(*w)->child, std::move(*frame)));
  ASSERT_TRUE(wait_journal("hang"));
  w->reset();
  EXPECT_EQ(count_logged(log::Level::Warn, "did not exit within 0.1s; killing it"), 1);
  EXPECT_TRUE(process_gone(started_pids().back()));
}

// ---- device listing ----

TEST_F(WorkerProcessTest, ListingStartsAWorkerOnlyWithoutACache) {
  // The first listing starts a worker, which reports two devices. Later listings return the cached
  // list even after the GPU is marked unavailable, and start no worker.
  auto shared = make_shared();
  auto first = list_compute_devices(*shared);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2u);
  shared->gpu_unavailable = true;
  EXPECT_EQ(list_compute_devices(*shared), first);  // cached, even with the mark
  EXPECT_EQ(events("start").size(), 1u);

  // A fresh state that is already marked and has no cache returns nothing without starting any
  // worker.
  auto marked = make_shared();
  marked->gpu_unavailable = true;
  EXPECT_FALSE(list_compute_devices(*marked));
  EXPECT_EQ(events("start").size(), 1u);
}

// make_shared's argument decides whether GPU backends are allowed, as the --cpu-only start shows.
// A failed listing only sets the GPU mark when GPU backends were allowed. Both failures log an
// error, and marking an already marked state logs no second warning.
TEST_F(WorkerProcessTest, ListingFailuresAndTheGpuMark) {
  script("Hello: exit 4");
  auto cpu_only = make_shared(false);
  EXPECT_FALSE(list_compute_devices(*cpu_only));
  EXPECT_EQ(events("start").back(), "start --transcribe-worker --cpu-only log=DEBUG");
  EXPECT_FALSE(cpu_only->gpu_unavailable);

  auto gpu = make_shared(true);
  EXPECT_FALSE(list_compute_devices(*gpu));
  EXPECT_TRUE(gpu->gpu_unavailable);
  EXPECT_THAT(logged(log::Level::Warn),
              ::testing::Contains("Transcription GPU marked unavailable: a worker with GPU backends transcription "
                                  "worker crashed (exit code: 4) while listing compute devices"));
  EXPECT_EQ(count_logged(log::Level::Error, "Could not start a transcription worker to list compute devices: "), 2);
  mark_gpu_unavailable(*gpu, "again");
  EXPECT_EQ(count_logged(log::Level::Warn, "Transcription GPU marked unavailable"), 1);
}

// The greeting sleeps, so the two listings overlap. Only one worker starts, and both callers get
// the same list.
TEST_F(WorkerProcessTest, ConcurrentListingsStartOneWorker) {
  auto shared = make_shared();
  script("Hello: sleep 100; ok");
  std::optional<std::vector<DeviceInfo>> a, b;
  std::thread t1([&] { a = list_compute_devices(*shared); });
  std::thread t2([&] { b = list_compute_devices(*shared); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(events("start").size(), 1u);
}

}  // namespace
}  // namespace korva::engine
