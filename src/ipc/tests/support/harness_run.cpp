/*
 * Runs the IPC harness as a child process with scratch data and config folders. It writes all of
 * the input at once and closes stdin, collects stdout and stderr, then waits for the exit. A
 * separate thread drains stderr while the main thread reads stdout, so neither pipe can fill up
 * and stall the child.
 */
#include "harness_run.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/tests/support/sanitizer_children.h"

namespace korva::ipc::testing {

namespace {

// Reads until end of file or a read error, then closes fd and returns whatever it collected.
std::string read_fd(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

HarnessRun run_harness(const std::string& program, const std::filesystem::path& data,
                       const std::filesystem::path& config, const std::string& input) {
  SpawnOptions o;
  o.program = program;
  o.args = {"--data-dir", data.string(), "--platform", "sim", "--log-stderr"};
  o.set_env["XDG_CONFIG_HOME"] = config.string();
  auto child = spawn(o);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  HarnessRun r;
  if (!child) return r;
  std::string err;
  std::thread err_reader([&err, fd = child->take_stderr()] { err = read_fd(fd); });
  write_all(child->stdin_fd(), input.data(), input.size());
  child->close_stdin();
  r.out = read_fd(child->take_stdout());
  err_reader.join();
  r.err = std::move(err);
  auto status = child->wait_for(*real_clock(), std::chrono::seconds(30));
  // After 30 s without an exit the child is killed, and status falls back to a default ExitStatus.
  if (!status) child->kill();
  r.status = status.value_or(ExitStatus{});
  korva::testing::expect_no_sanitizer_exit(r.status.exited, r.status.code, "the IPC harness");
  return r;
}

}  // namespace korva::ipc::testing
