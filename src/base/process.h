// Child processes with piped standard streams.
//
// Every descriptor the parent opens is close-on-exec, so a child sees end of
// input on stdin as soon as its parent closes its end, even while other children
// live. SIGPIPE is ignored process-wide from the first spawn: writes to a closed
// pipe fail with EPIPE instead. Children start with SIGPIPE at its default action
// and an empty signal mask.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace korva {

struct SpawnOptions {
  std::string program;               // path of the executable (a bare name is looked up on PATH)
  std::vector<std::string> args;     // argv[1..]
  std::map<std::string, std::string> set_env;      // added or replaced
  std::vector<std::string> unset_env;              // removed
  std::optional<std::string> working_dir;
  bool pipe_stdin = true;
  bool pipe_stdout = true;
  bool pipe_stderr = true;           // otherwise inherited
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // true: normal exit with `code`; false: killed by `signal`
  int code = 0;
  int signal = 0;
  bool success() const { return exited && code == 0; }
  std::string display() const;  // "exit status 3" / "killed by signal 9"
};

class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes the pipes. A child still running is killed and reaped.
  ~Child();

  int pid() const { return pid_; }
  int stdin_fd() const { return in_; }    // -1 when not piped or closed
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  // Hand a pipe's ownership to the caller (who must close it).
  int take_stdin();
  int take_stdout();
  int take_stderr();
  void close_stdin();

  // Non-blocking: the status once the child has ended (and been reaped).
  std::optional<ExitStatus> try_wait();
  // Waits up to `timeout` on `clock`; nullopt when still running. The wait
  // wakes as the child ends (through its process descriptor), not on a timer.
  std::optional<ExitStatus> wait_for(Clock& clock, std::chrono::nanoseconds timeout);
  // The same with the deadline fixed by the caller (on `clock`).
  std::optional<ExitStatus> wait_until(Clock& clock, SteadyTime deadline);
  ExitStatus wait();
  // SIGKILL, unless the child has already been reaped (a reaped pid may belong to
  // another process by now). Returns false when there was nothing to kill.
  bool kill();
  bool reaped() const { return status_.has_value(); }

 private:
  friend std::expected<Child, std::string> spawn(const SpawnOptions&);
  // Waits until the child may have ended, for at most `limit`.
  void await_end(std::chrono::nanoseconds limit, std::chrono::nanoseconds& backoff);

  int pid_ = -1;
  int pidfd_ = -1;  // readable once the child has ended; -1 where the kernel has none
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<ExitStatus> status_;
};

// Starts the program. The error text names the program and the OS error.
std::expected<Child, std::string> spawn(const SpawnOptions& options);

// Writes all of `data`, retrying on partial writes and EINTR. False on error.
bool write_all(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes; returns the count read before end of input or error.
std::size_t read_full(int fd, void* data, std::size_t size);

// The path of the running executable (/proc/self/exe).
std::string current_executable();

}  // namespace korva
