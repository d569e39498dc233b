/*
 * Starts child processes with posix_spawn, wiring optional pipes to their standard streams, and
 * wraps each in a move-only Child that owns the pid, a process descriptor and the parent's pipe
 * ends. spawn builds the pipes, file actions, signal attributes, argv and environment, then hands
 * the parent ends to the Child. The waits read the status through waitpid and cache it in status_,
 * which later waits, kill and the destructor consult first, so a pid is not signalled once it has
 * been reaped. write_all, read_full and current_executable wrap partial writes, partial reads and
 * readlink.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace korva {

namespace {

// Turns an errno value, or a code returned by posix_spawn, into the system's message text.
std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);  // not retried on EINTR: on Linux the descriptor is gone either way
    // Resetting to -1 makes a second call, such as the destructor after close_stdin, do nothing.
    fd = -1;
  }
}

// A normal exit sets exited and code; a signal sets signal and leaves exited false; any other
// status keeps the defaults.
ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  // call_once installs the handler on the first spawn only; later spawns skip it.
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

// A close-on-exec pipe whose ends are not among the standard descriptors, so
// that the child's dup2 onto 0, 1 or 2 always makes a fresh, inheritable copy.
bool make_pipe(int fds[2], int& err) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    err = errno;
    return false;
  }
  for (int k = 0; k < 2; ++k) {
    // If 0, 1 or 2 were closed, pipe2 can return them; such an end is moved to the lowest free
    // descriptor from 3 up, and the original is closed.
    if (fds[k] <= 2) {
      int moved = ::fcntl(fds[k], F_DUPFD_CLOEXEC, 3);
      if (moved < 0) {
        err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
      }
      ::close(fds[k]);
      fds[k] = moved;
    }
  }
  return true;
}

std::vector<std::string> child_environment(const SpawnOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    // A name listed in set_env or unset_env drops the inherited entry; with set_env {LANG: C}, an
    // inherited LANG=en is left out and LANG=C is appended after the inherited entries.
    bool dropped = o.set_env.contains(std::string(name)) ||
                   std::find(o.unset_env.begin(), o.unset_env.end(), name) != o.unset_env.end();
    if (!dropped) env.emplace_back(entry);
  }
  for (const auto& [name, value] : o.set_env) {
    // unset_env wins, so a name listed in both ends up absent.
    if (std::find(o.unset_env.begin(), o.unset_env.end(), name) == o.unset_env.end()) {
      env.push_back(name + "=" + value);
    }
  }
  return env;
}

}  // namespace

std::string ExitStatus::display() const {
  if (exited) return fmt::format("exit status {}", code);
  return fmt::format("killed by signal {}", signal);
}

// The source keeps -1 in every field and no status, so its destructor neither closes nor kills
// anything.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      status_(std::exchange(o.status_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    Child old(std::move(*this));  // killed and reaped if still running
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  // Closing the pipes first lets a child blocked on stdin see end of input; the kill and the
  // reaping follow, and the process descriptor is closed only after that.
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !status_) {
    kill();
    wait();
  }
  close_fd(pidfd_);
  pid_ = -1;
}

// After the exchange the Child holds -1, so it no longer closes the descriptor it handed out.
int Child::take_stdin() { return std::exchange(in_, -1); }
int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }
void Child::close_stdin() { close_fd(in_); }

std::optional<ExitStatus> Child::try_wait() {
  // A cached status is returned as is; a default Child with pid -1 returns nullopt.
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r;
  do {
    // WNOHANG returns 0 while the child runs, which leaves status_ empty.
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = decode_status(raw);
  } else if (r < 0 && errno == ECHILD) {
    // Someone else reaped it (a process-wide SIGCHLD policy); the status is lost.
    status_ = ExitStatus{.exited = true, .code = -1};
  }
  return status_;
}

std::optional<ExitStatus> Child::wait_for(Clock& clock, std::chrono::nanoseconds timeout) {
  return wait_until(clock, clock.now() + timeout);
}

std::optional<ExitStatus> Child::wait_until(Clock& clock, SteadyTime deadline) {
  // Used only without a process descriptor: the sleeps go 200 µs, 400 µs, 800 µs, 1.6 ms, 3.2 ms,
  // then stay at 5 ms.
  std::chrono::nanoseconds backoff = std::chrono::microseconds(200);
  for (;;) {
    // The status is checked before the deadline, so a child that has ended is reported even when
    // the deadline has already passed.
    if (auto s = try_wait()) return s;
    if (clock.now() >= deadline) return std::nullopt;
    // The clock may be a test's fake one: a real wait lasts no longer than the
    // clock allows before it is read again.
    await_end(clock.real_wait_limit(deadline), backoff);
  }
}

void Child::await_end(std::chrono::nanoseconds limit, std::chrono::nanoseconds& backoff) {
  if (pidfd_ >= 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit);
    // The limit is split for timespec: 1.5 s gives {1, 500000000}.
    const timespec wait{static_cast<time_t>(secs.count()), static_cast<long>((limit - secs).count())};
    // A process descriptor becomes readable when the process ends; a timeout or an early return
    // both lead back to try_wait in the caller's loop.
    pollfd ended{pidfd_, POLLIN, 0};
    ::ppoll(&ended, 1, &wait, nullptr);  // an interruption only means looking again
    return;
  }
  // Without a process descriptor, short sleeps growing to 5 ms.
  std::this_thread::sleep_for(std::min(backoff, limit));
  backoff = std::min(backoff * 2, std::chrono::nanoseconds(std::chrono::milliseconds(5)));
}

ExitStatus Child::wait() {
  if (status_) return *status_;
  // A Child that never started reports exit code -1 instead of blocking.
  if (pid_ <= 0) return ExitStatus{.exited = true, .code = -1};
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  // Any waitpid failure other than EINTR, such as ECHILD, is also reported as exit code -1.
  status_ = r == pid_ ? decode_status(raw) : ExitStatus{.exited = true, .code = -1};
  return *status_;
}

bool Child::kill() {
  if (pid_ <= 0 || status_) return false;
  // Until it is reaped the pid stays ours, so the signal cannot reach a stranger.
  // A child that has already ended is reaped here instead of signalled.
  if (try_wait()) return false;
  // True only when the signal was sent; the child is not reaped here, so wait or try_wait must
  // follow.
  return ::kill(pid_, SIGKILL) == 0;
}

std::expected<Child, std::string> spawn(const SpawnOptions& options) {
  ignore_sigpipe_once();
  auto fail = [&](std::string_view what, int err) {
    // For program "foo", fail("start", ENOENT) gives "failed to start foo: " followed by the
    // system's message.
    return std::unexpected(fmt::format("failed to {} {}: {}", what, options.program, os_error(err)));
  };

  // Parent and child ends of each piped stream; every one is close-on-exec.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // close_fd skips -1, so this also works after a partial failure, such as stdin's pipe made and
  // stdout's failing.
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  int e = 0;
  // The chain stops at the first failure, and e holds that call's errno.
  if ((options.pipe_stdin && !make_pipe(in, e)) || (options.pipe_stdout && !make_pipe(out, e)) ||
      (options.pipe_stderr && !make_pipe(err, e))) {
    close_all();
    return fail("create pipes for", e);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // In the child the read end of the stdin pipe becomes 0 and the write ends of the other pipes
  // become 1 and 2; every other pipe end is close-on-exec and vanishes at exec.
  if (options.pipe_stdin) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (options.pipe_stderr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  // The child starts with default signal handling and nothing blocked: our
  // ignored SIGPIPE and the spawning thread's mask are not its business.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args;
  args.reserve(options.args.size() + 1);
  // argv[0] is the program text exactly as given.
  args.push_back(options.program);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // argv and envp point into args and env, which must stay alive until the spawn call returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // A name without '/' is searched on PATH by posix_spawnp; any '/' makes posix_spawn use it as a
  // path.
  int rc = options.program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data())
               : ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno, so rc goes to the message.
  if (rc != 0) {
    close_all();
    if (options.working_dir) {
      // With a working directory the text names it too, as in "failed to start foo in work: "
      // followed by the system's message.
      return std::unexpected(fmt::format("failed to start {} in {}: {}", options.program,
                                         *options.working_dir, os_error(rc)));
    }
    return fail("start", rc);
  }

  Child child;
  child.pid_ = pid;
  // The pid cannot be reused before we reap it, so the descriptor (close-on-exec
  // by itself) is this child's.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Closing the child's ends here lets the child see end of input once in_ is closed, and lets the
  // parent see end of output once the child and its descendants close theirs.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  // Streams that were not piped stay -1 in the Child.
  child.in_ = std::exchange(in[1], -1);
  child.out_ = std::exchange(out[0], -1);
  child.err_ = std::exchange(err[0], -1);
  return child;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked; the loop resumes after the last byte written.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Returns less than size on end of input or on a read error, and does not say which.
std::size_t read_full(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string current_executable() {
  std::string path(256, '\0');
  for (;;) {
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // buffer is retried with twice the size (256, 512, 1024, …); a failure gives an empty string.
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace korva
