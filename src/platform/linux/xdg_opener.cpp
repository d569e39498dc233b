#include "platform/linux/xdg_opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/thread.h"

extern char** environ;

namespace korva::platform::linux_impl {

XdgOpener::XdgOpener(std::string program, std::chrono::milliseconds wait) : program_(std::move(program)), wait_(wait) {}

std::expected<void, std::string> XdgOpener::run(const std::string& target) {
  // The target is one argument of its own and never starts with "-" here (URLs
  // carry a scheme, paths are absolute), so it cannot read as an option.
  std::vector<char*> argv = {program_.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  // The handler (and the browser it starts) gets no signal blocked, whatever
  // this process blocks for its own signal handling.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawnp(&pid, program_.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(fmt::format("cannot start {}: {}", program_, std::strerror(rc)));
  auto deadline = std::chrono::steady_clock::now() + wait_;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status)) return std::unexpected(fmt::format("{} exited with status {}", program_, WEXITSTATUS(status)));
      return std::unexpected(fmt::format("{} was killed by signal {}", program_, WTERMSIG(status)));
    }
    if (done < 0 && errno != EINTR) return std::unexpected(fmt::format("waiting for {}: {}", program_, std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: the handler took over. Reap it whenever it ends.
  std::thread reaper = spawn_thread("xdg-open-reaper", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  reaper.detach();
  return {};
}

std::expected<void, std::string> XdgOpener::open_url(const std::string& url) { return run(url); }

std::expected<void, std::string> XdgOpener::open_path(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(fmt::format("not an absolute path: {}", path.string()));
  return run(path.string());
}

std::expected<void, std::string> XdgOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  // xdg-open cannot select an item; the folder that holds it is the next best.
  if (!path.is_absolute()) return std::unexpected(fmt::format("not an absolute path: {}", path.string()));
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
  return run(folder.string());
}

}  // namespace korva::platform::linux_impl
