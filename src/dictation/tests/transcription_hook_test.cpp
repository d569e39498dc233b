// The transcription hook with real programs in a data folder of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "dictation/transcription_hook.h"

namespace korva::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TranscriptionHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so tests in other processes or other
    // tests never share a hooks folder. For example, pid 4242 running the test Foo gives
    // korva-hook-4242-Foo.
    dir_ = fs::temp_directory_path() / ("korva-hook-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run with the same pid and test name left behind, so each test
    // starts with an empty hooks folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "hooks");
    // Trace is the widest level, so any error line the hook code writes reaches the memory sink
    // that errors() reads.
    log::set_max_level(log::Level::Trace);
    sink_id_ = log::add_sink(log_);
  }
  void TearDown() override {
    // The sink is removed before the folder goes. The error_code overload keeps a failed removal
    // from throwing out of TearDown.
    log::remove_sink(sink_id_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes the hook as a shell script.
  void hook(const std::string& body) {
    // The tests treat <data folder>/hooks/transcription as the hook file that
    // run_transcription_hook looks for.
    const fs::path path = dir_ / "hooks" / "transcription";
    // The temporary stream is flushed and closed at the end of this statement, so chmod and the
    // run see the whole script. The shebang makes /bin/sh run it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // By default the abandoned callback is empty and the limits are default-constructed, so only
  // tests that pass them exercise abandoning or a smaller output cap.
  std::optional<std::string> run(const std::string& text, const std::function<bool()>& abandoned = {},
                                 HookLimits limits = {}) {
    return run_transcription_hook(dir_, text, clock_, abandoned, limits);
  }
  // Collects only Error-level messages. It also checks that each one was logged under the hook's
  // target, so a message logged elsewhere fails the test.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& l : log_->lines())
      if (l.level == log::Level::Error) {
        EXPECT_EQ(l.target, "korva_app_lib::transcription_hook");
        out.push_back(l.message);
      }
    return out;
  }

  fs::path dir_;
  RealClock clock_;
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

// Only one trailing LF is dropped and a CR is kept: "word\n\n" gives "word\n", and "word\r\n"
// gives "word\r". A hook that exits 0 with no output gives an empty string, not the original text.
TEST_F(TranscriptionHook, ItsOutputReplacesTheTextWithOneTrailingLineFeedRemoved) {
  struct Case {
    std::string script;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"cat", "hello there"},
      {"cat >/dev/null; printf 'word\\n\\n'", "word\n"},
      {"cat >/dev/null; printf 'word\\r\\n'", "word\r"},
      {"cat >/dev/null; exit 0", ""},
      {"tr a-z A-Z", "HELLO THERE"},
      // Invalid UTF-8 is kept with a replacement character for each bad sequence.
      {"cat >/dev/null; printf 'caf\\351!'", "caf\xEF\xBF\xBD!"},
      // A hook that does not read its input still gives its output.
      {"printf 'ignored input'", "ignored input"},
  };
  // Every case overwrites the same hook file and then runs it on "hello there".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    hook(c.script);
    EXPECT_EQ(run("hello there"), c.out);
  }
  EXPECT_TRUE(errors().empty());
}

// The logged message carries both the exit code and the hook's stderr text.
TEST_F(TranscriptionHook, AFailingHookKeepsTheTextAndLogsItsExitCodeAndErrorOutput) {
  hook("cat >/dev/null; echo 'no such dictionary' >&2; exit 2");
  EXPECT_EQ(run("hello there"), "hello there");
  EXPECT_EQ(errors(), std::vector<std::string>{
                          "Transcription hook failed, using original text: exited with exit code: 2: no such dictionary"});
}

TEST_F(TranscriptionHook, ErrorOutputIsCutShortInTheLogAndLargeOutputFailsTheRun) {
  // The error output may echo the transcript: only its start is logged.
  hook("cat >&2; exit 1");
  // The hook echoes all 5000 bytes to stderr. The log keeps only the first 200, followed by a
  // single U+2026 ellipsis.
  const std::string long_text(5000, 'x');
  EXPECT_EQ(run(long_text), long_text);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0], "Transcription hook failed, using original text: exited with exit code: 1: " +
                             std::string(200, 'x') + "\u2026");

  // Clearing the sink makes the second half count only its own error line.
  log_->clear();
  // The hook writes 2000 'y' bytes, twice the 1000-byte cap. The run fails, the original text is
  // kept, and the cap appears in the message.
  hook("cat >/dev/null; head -c 2000 /dev/zero | tr '\\0' y");
  HookLimits small;
  small.output_cap = 1000;
  EXPECT_EQ(run("hello", {}, small), "hello");
  EXPECT_EQ(errors(), std::vector<std::string>{
                          "Transcription hook failed, using original text: its output is larger than 1000 bytes"});
}

TEST_F(TranscriptionHook, InputAndOutputLargerThanAPipeFlowBothWays) {
  hook("cat");
  std::string big;
  // The input comes to 428,893 bytes: 40,000 lines of "line N\n" plus "end". That is far above a
  // 64 KiB Linux pipe buffer, so the test fails if the input is written in full before any output
  // is read.
  for (int i = 0; i < 40000; ++i) big += "line " + std::to_string(i) + "\n";
  big += "end";
  EXPECT_EQ(run(big), big);
}

TEST_F(TranscriptionHook, AHookPastItsTimeLimitIsKilled) {
  // sleep 60 never ends by itself within the test, so only the time limit can stop it.
  hook("sleep 60");
  FakeClock clock;
  std::atomic<bool> done{false};
  std::optional<std::string> out;
  const auto started = std::chrono::steady_clock::now();
  // The run blocks until the hook ends or is killed, so it runs on another thread while this
  // thread drives the fake clock.
  std::thread runner([&] {
    out = run_transcription_hook(dir_, "hello", clock);
    done = true;
  });
  // Just short of the limit it still runs; past it, it is killed at once.
  std::this_thread::sleep_for(100ms);
  // At 29 s the run must still be going. Adding 1 s + 1 ms reaches 30.001 s, so the limit lies
  // above 29 s and no higher than that.
  clock.advance(29s);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done);
  clock.advance(1s + 1ms);
  runner.join();
  // The run finishing in well under the hook's 60 s of real time shows that the kill did not wait
  // for sleep to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(errors(), std::vector<std::string>{"Transcription hook failed, using original text: timed out"});
}

TEST_F(TranscriptionHook, AnAbandonedRunKillsTheHookAndGivesNothing) {
  const fs::path marker = dir_ / "finished";
  hook("sleep 2; touch '" + marker.string() + "'");
  std::atomic<int> asked{0};
  const auto started = std::chrono::steady_clock::now();
  // The callback reports abandoned from its fourth call on. The run must then return nullopt in
  // under a second, long before the hook's 2 s sleep ends.
  auto out = run("hello", [&] { return ++asked > 3; });
  EXPECT_EQ(out, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // Waits past the hook's 2 s sleep. Had the process lived, it would have created the marker by
  // now.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(fs::exists(marker)) << "the hook was not killed";
  // An abandoned run logs no error.
  EXPECT_TRUE(errors().empty());
}

TEST_F(TranscriptionHook, NothingRunsWithoutAHookFileAFolderOrAText) {
  const fs::path marker = dir_ / "ran";
  // No hook at all.
  EXPECT_EQ(run("hello"), "hello");
  // A folder of that name.
  fs::create_directories(dir_ / "hooks" / "transcription");
  EXPECT_EQ(run("hello"), "hello");
  fs::remove_all(dir_ / "hooks" / "transcription");
  // An empty text, or no data folder.
  hook("touch '" + marker.string() + "'; echo changed");
  // An empty text and an empty data folder path each return at once. The marker check below proves
  // the hook ran in neither case.
  EXPECT_EQ(run(""), "");
  EXPECT_EQ(run_transcription_hook(fs::path(), "hello", clock_), "hello");
  EXPECT_FALSE(fs::exists(marker));
  // A link to a script counts as the script.
  fs::rename(dir_ / "hooks" / "transcription", dir_ / "real-hook");
  // The symlink is followed, so a script linked from elsewhere runs as the hook.
  fs::create_symlink(dir_ / "real-hook", dir_ / "hooks" / "transcription");
  EXPECT_EQ(run("hello"), "changed");
  EXPECT_TRUE(errors().empty());
}

TEST_F(TranscriptionHook, AHookThatCannotStartKeepsTheText) {
  // A file without the permission to run it.
  std::ofstream(dir_ / "hooks" / "transcription") << "#!/bin/sh\necho changed\n";
  ::chmod((dir_ / "hooks" / "transcription").c_str(), 0644);
  EXPECT_EQ(run("hello"), "hello");
  ASSERT_EQ(errors().size(), 1u);
  // Only the prefix is checked, because the rest of the message holds a system error text.
  EXPECT_TRUE(errors()[0].starts_with("Transcription hook failed, using original text: failed to start ")) << errors()[0];
}

}  // namespace
}  // namespace korva::dictation
