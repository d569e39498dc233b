/*
 * Tests the child-process layer: spawning with pipes, environment and working folder; waiting on
 * real and fake clocks; the kill and reap rules; cleanup by destructor and move; the read_full and
 * write_all helpers under EINTR; and current_executable. Every kill(2) in the program passes
 * through a recording wrapper, so tests can count the signals sent to a pid. The helpers cap each
 * wait at 10 s, so a stuck child fails its test instead of hanging it.
 */
#include "base/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Every kill(2) made by this test program goes through here, so tests can see
// which signals the process layer sends, and to whom.
namespace {
std::mutex g_kills_mu;
std::vector<std::pair<pid_t, int>> g_kills;
}  // namespace

extern "C" int kill(pid_t pid, int sig) noexcept {
  {
    // The call is recorded before it is made, so a count also includes sends that fail.
    std::lock_guard lock(g_kills_mu);
    g_kills.emplace_back(pid, sig);
  }
  // The raw system call is used, because calling kill here would recurse into this wrapper.
  return static_cast<int>(::syscall(SYS_kill, pid, sig));
}

namespace {

using korva::Child;
using korva::SpawnOptions;
using namespace std::chrono_literals;

int kills_sent_to(pid_t pid) {
  std::lock_guard lock(g_kills_mu);
  int n = 0;
  for (const auto& k : g_kills) n += k.first == pid ? 1 : 0;
  return n;
}

// A failed spawn marks the test failed but still returns a default Child, so the caller can carry
// on.
Child spawn_ok(SpawnOptions o) {
  auto c = korva::spawn(o);
  if (!c) ADD_FAILURE() << c.error();
  return c ? std::move(*c) : Child{};
}

Child sh(std::string script) { return spawn_ok({.program = "/bin/sh", .args = {"-c", std::move(script)}}); }

// Everything until end of input; gives up after 10 s without data.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // Anything but 1 (a timeout gives 0, an error -1) means no data came within 10 s.
    if (::poll(&p, 1, 10000) != 1) {
      ADD_FAILURE() << "no end of input";
      return out;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero is end of input and a negative count an error; both end the read.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The child's end, waited for at most 10 s (then killed, and the test fails).
korva::ExitStatus finish(Child& child) {
  korva::RealClock clock;
  if (auto st = child.wait_for(clock, std::chrono::seconds(10))) return *st;
  ADD_FAILURE() << "child " << child.pid() << " still running";
  child.kill();
  return child.wait();
}

// The open directory stream's own descriptor is counted too, so only compare counts taken the same
// way.
int open_fd_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
  ::closedir(d);
  return n;
}

bool pid_gone(pid_t pid) {
  errno = 0;
  // ECHILD means there is no such child left to wait for, so the pid has already been reaped.
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(ExitStatus, Display) {
  struct Case {
    korva::ExitStatus status;
    std::string text;
    bool success;
  } cases[] = {
      {{.exited = true, .code = 0}, "exit status 0", true},
      {{.exited = true, .code = 3}, "exit status 3", false},
      {{.exited = false, .signal = 9}, "killed by signal 9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.display(), c.text);
    EXPECT_EQ(c.status.success(), c.success) << c.text;
  }
}

TEST(Process, ReportsExitCodesAndSignals) {
  korva::RealClock clock;
  auto code = sh("exit 3");
  // wait reaps the child, so reaped() is true afterwards.
  EXPECT_EQ(code.wait().display(), "exit status 3");
  EXPECT_TRUE(code.reaped());
  // The shell sends SIGTERM to itself, so it ends by signal 15, not by exit.
  auto signalled = sh("kill -TERM $$");
  auto st = signalled.wait_for(clock, 10s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->display(), "killed by signal 15");
  EXPECT_EQ(signalled.try_wait()->display(), "killed by signal 15");  // kept once reaped
}

TEST(Process, PipesCarryDataBothWays) {
  auto cat = spawn_ok({.program = "/bin/cat"});
  // More than a pipe buffer holds, so writes are partial and both sides must run.
  std::string data(1 << 20, '\0');
  // Byte i is the low byte of i*7 + i/4096, so each 4096-byte page differs; for example, i = 4097
  // gives 28680, whose low byte is 8.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  // The writes run on their own thread: cat blocks once its output pipe is full, so reading and
  // writing must overlap.
  std::thread writer([&] {
    EXPECT_TRUE(korva::write_all(cat.stdin_fd(), data.data(), data.size()));
    cat.close_stdin();
  });
  // Ten bytes of spare room, so a result of exactly data.size() shows the read stopped at end of
  // input.
  std::string back(data.size() + 10, '\0');
  EXPECT_EQ(korva::read_full(cat.stdout_fd(), back.data(), back.size()), data.size());
  writer.join();
  back.resize(data.size());
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(finish(cat).success());

  auto both = sh("echo out; echo err >&2; exit 4");
  // take_stdout hands the descriptor to the caller, who must close it; the Child then reports -1.
  int out = both.take_stdout();
  EXPECT_EQ(both.stdout_fd(), -1);
  EXPECT_EQ(read_all(both.stderr_fd()), "err\n");
  EXPECT_EQ(finish(both).code, 4);
  // Output left in the pipe can still be read after the child has ended.
  EXPECT_EQ(read_all(out), "out\n");
  ::close(out);
}

TEST(Process, ChildSeesEndOfInputWhileAnotherChildLives) {
  korva::RealClock clock;
  auto first = spawn_ok({.program = "/bin/cat"});
  auto second = spawn_ok({.program = "/bin/cat"});
  // The second child must already exist before the first's input is closed.
  ASSERT_GT(second.pid(), 0);
  // Were the first pipe's write end inherited by the second child, the first
  // would never see end of input.
  first.close_stdin();
  auto st = first.wait_for(clock, 10s);
  ASSERT_TRUE(st) << "first cat did not see end of input";
  EXPECT_TRUE(st->success());
  // try_wait returns nothing while the child is still running.
  EXPECT_FALSE(second.try_wait()) << "second cat ended too";
  second.close_stdin();
  ASSERT_TRUE(second.wait_for(clock, 10s));
}

TEST(Process, SigpipeIsIgnoredHereButNotInChildren) {
  auto done = sh("exit 0");
  finish(done);
  const char byte = 'x';
  // The reader is gone: the write fails instead of killing the test program.
  EXPECT_FALSE(korva::write_all(done.stdin_fd(), &byte, 1));

  auto yes = spawn_ok({.program = "/usr/bin/yes"});
  char buf[16];
  // yes writes without end; once the read end is closed, its next write raises SIGPIPE, which
  // children keep at its default action.
  ASSERT_GT(korva::read_full(yes.stdout_fd(), buf, sizeof buf), 0u);
  ::close(yes.take_stdout());
  EXPECT_EQ(finish(yes).display(), "killed by signal 13");
}

TEST(Process, EnvironmentAndWorkingDirectory) {
  ::setenv("KORVA_TEST_KEEP", "kept", 1);
  ::setenv("KORVA_TEST_OVERRIDE", "old", 1);
  ::setenv("KORVA_TEST_GONE", "present", 1);
  // set_env overrides and adds, unset_env removes, and the rest is inherited; ${VAR-unset} prints
  // "unset" only for a missing variable, and "a b=c" must arrive in one piece.
  auto env = spawn_ok({.program = "/bin/sh",
                       .args = {"-c", "printf '%s|%s|%s|%s' \"$KORVA_TEST_KEEP\" \"$KORVA_TEST_OVERRIDE\" "
                                      "\"${KORVA_TEST_GONE-unset}\" \"$KORVA_TEST_NEW\""},
                       .set_env = {{"KORVA_TEST_OVERRIDE", "new"}, {"KORVA_TEST_NEW", "a b=c"}},
                       .unset_env = {"KORVA_TEST_GONE"}});
  EXPECT_EQ(read_all(env.stdout_fd()), "kept|new|unset|a b=c");
  EXPECT_TRUE(finish(env).success());
  ::unsetenv("KORVA_TEST_KEEP");
  ::unsetenv("KORVA_TEST_OVERRIDE");
  ::unsetenv("KORVA_TEST_GONE");

  char tmpl[] = "/tmp/korva-process-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // canonical resolves any symlink in the temp path, because pwd -P prints the physical folder.
  const auto dir = std::filesystem::canonical(tmpl);
  auto pwd = spawn_ok({.program = "/bin/sh", .args = {"-c", "pwd -P"}, .working_dir = dir.string()});
  EXPECT_EQ(read_all(pwd.stdout_fd()), dir.string() + "\n");
  finish(pwd);
  std::filesystem::remove(dir);
}

TEST(Process, SpawnFailuresNameProgramAndErrorAndLeakNothing) {
  const int fds_before = open_fd_count();
  auto missing = korva::spawn({.program = "/nonexistent/korva-tool", .args = {"x"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/nonexistent/korva-tool"), std::string::npos) << missing.error();
  // The error carries the system's error text as well as the program's name.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  auto bad_dir = korva::spawn({.program = "/bin/true", .working_dir = "/nonexistent/dir"});
  ASSERT_FALSE(bad_dir);
  EXPECT_NE(bad_dir.error().find("/bin/true"), std::string::npos) << bad_dir.error();
  EXPECT_NE(bad_dir.error().find("/nonexistent/dir"), std::string::npos) << bad_dir.error();
  // Failed spawns close every pipe they opened.
  EXPECT_EQ(open_fd_count(), fds_before);

  // A program name without a slash is looked up on PATH.
  auto by_name = korva::spawn({.program = "true"});
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_TRUE(by_name->wait().success());
}

TEST(Process, WaitForIsBoundedOnAFakeClock) {
  korva::FakeClock clock;
  // pipe_stdin is false, so the sleeper gets no input pipe.
  auto sleeper = spawn_ok({.program = "/bin/sleep", .args = {"30"}, .pipe_stdin = false});
  std::atomic<bool> returned{false};
  // result starts with a value, so if it has none at the end, wait_until must have returned
  // nullopt.
  std::optional<korva::ExitStatus> result = korva::ExitStatus{};
  // The deadline is fixed before the waiter starts, so a late start on a busy
  // machine cannot move it past the test's advances.
  const korva::SteadyTime deadline = clock.now() + 500ms;
  std::thread waiter([&] {
    result = sleeper.wait_until(clock, deadline);
    returned = true;
  });
  // Real time passes here but the fake clock does not, so the waiter must still be blocked.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load()) << "returned before the clock reached the deadline";
  // 499 ms is one millisecond short of the deadline.
  clock.advance(499ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.load());
  clock.advance(1ms);
  waiter.join();  // returns promptly once the fake deadline is reached
  EXPECT_FALSE(result.has_value());
  // A wait that times out does not reap the child.
  EXPECT_FALSE(sleeper.reaped());

  EXPECT_TRUE(sleeper.kill());
  EXPECT_EQ(sleeper.wait().display(), "killed by signal 9");

  korva::RealClock real;
  auto quick = sh("exit 0");
  auto st = quick.wait_for(real, 10s);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->success());
  // A zero timeout returns at once while the shell still runs; the temporary's destructor then
  // kills it and reaps it.
  EXPECT_FALSE(sh("sleep 5").wait_for(real, 0ms));  // the destructor ends it
}

TEST(Process, KillNeverSignalsAnEndedChild) {
  auto reaped = spawn_ok({.program = "/bin/true"});
  const pid_t pid = reaped.pid();
  EXPECT_TRUE(finish(reaped).success());
  // Once the child is reaped, kill returns false and sends nothing.
  EXPECT_FALSE(reaped.kill());
  EXPECT_EQ(kills_sent_to(pid), 0) << "a reaped pid may belong to another process";

  // Ended but not yet reaped: it is reaped rather than signalled.
  auto zombie = spawn_ok({.program = "/bin/true"});
  siginfo_t info{};
  // WNOWAIT reports the exit but leaves the child unreaped, so it stays a zombie the Child has not
  // yet seen end.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(zombie.kill());
  EXPECT_EQ(kills_sent_to(zombie.pid()), 0);
  ASSERT_TRUE(zombie.reaped());
  EXPECT_TRUE(zombie.try_wait()->success());

  // A default Child has no process, so kill returns false.
  EXPECT_FALSE(Child{}.kill());
}

TEST(Process, DestructorAndMoveAssignmentKillAndReap) {
  const int fds_before = open_fd_count();
  pid_t pid = -1;
  {
    auto sleeper = spawn_ok({.program = "/bin/sleep", .args = {"30"}});
    pid = sleeper.pid();
    // The move takes the pid and the pipes; the source is left with -1 for both.
    Child moved = std::move(sleeper);
    EXPECT_EQ(sleeper.pid(), -1);
    EXPECT_EQ(sleeper.stdin_fd(), -1);
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_TRUE(pid_gone(pid)) << "the child was not reaped";
  // Exactly one signal: the moved-to Child's destructor sends it, and the moved-from one sends
  // none.
  EXPECT_EQ(kills_sent_to(pid), 1);

  EXPECT_EQ(open_fd_count(), fds_before) << "pipes or the process descriptor left open";

  {
    auto a = spawn_ok({.program = "/bin/sleep", .args = {"30"}});
    const pid_t replaced = a.pid();
    // Move assignment kills and reaps the child it held before taking the new one.
    a = spawn_ok({.program = "/bin/true"});
    EXPECT_TRUE(pid_gone(replaced));
    EXPECT_TRUE(finish(a).success());
  }
  EXPECT_EQ(open_fd_count(), fds_before);
}

namespace {
std::atomic<int> g_interruptions{0};
void count_interruption(int) { ++g_interruptions; }
}  // namespace

TEST(Process, ReadAndWriteSurviveInterruptingSignals) {
  struct sigaction sa {}, old {};
  sa.sa_handler = count_interruption;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocked reads and writes fail with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The signals are aimed at this thread, which is about to block in read_full.
  const pthread_t reader_thread = ::pthread_self();
  std::string data(300000, 'q');
  // A letter every 1000 bytes, so a piece that is lost, repeated or shifted no longer matches.
  for (std::size_t i = 0; i < data.size(); i += 1000) data[i] = static_cast<char>('a' + (i / 1000) % 26);

  std::thread writer([&] {
    // Interrupt the reader while it waits, then feed it in pieces.
    for (int i = 0; i < 20; ++i) {
      ::pthread_kill(reader_thread, SIGUSR1);
      // Twenty signals 2 ms apart interrupt the reader while it waits for the first data.
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(korva::write_all(fds[1], data.data(), data.size() / 2));
    // The pause lets the reader block again partway through the stream.
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(korva::write_all(fds[1], data.data() + data.size() / 2, data.size() - data.size() / 2));
    ::close(fds[1]);
  });
  // One byte of spare room, so a count equal to data.size() shows the read stopped at end of
  // input.
  std::string got(data.size() + 1, '\0');
  EXPECT_EQ(korva::read_full(fds[0], got.data(), got.size()), data.size());
  writer.join();
  got.resize(data.size());
  EXPECT_TRUE(got == data);
  // Unless at least one handler ran, nothing here was interrupted and the test proves nothing.
  EXPECT_GT(g_interruptions.load(), 0);
  ::close(fds[0]);

  // A writer blocked on a full pipe is interrupted too.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Now the main thread writes; 300000 bytes are more than a pipe buffer holds, so it blocks and
  // gets signalled while blocked.
  const pthread_t writer_thread = ::pthread_self();
  const int before = g_interruptions.load();
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) {
      ::pthread_kill(writer_thread, SIGUSR1);
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(read_all(fds[0]), data);
  });
  EXPECT_TRUE(korva::write_all(fds[1], data.data(), data.size()));
  ::close(fds[1]);
  reader.join();
  EXPECT_GT(g_interruptions.load(), before);
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(Process, CurrentExecutable) {
  const std::filesystem::path self = korva::current_executable();
  EXPECT_TRUE(self.is_absolute()) << self;
  // The name of the test binary that this file is built into.
  EXPECT_EQ(self.filename(), "base_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(self));
}
