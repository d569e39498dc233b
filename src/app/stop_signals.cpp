/*
 * Turns SIGTERM and SIGINT into calls of one handler. start blocks both signals in the calling
 * thread, opens a signalfd for them and an eventfd for waking, then runs watch on a thread of its
 * own. watch polls both descriptors and passes each signal it reads to deliver. deliver calls the
 * handler outside the lock, or keeps the first signal as pending until on_stop sets a handler. The
 * destructor writes the eventfd so watch returns, joins the thread, and only then closes both
 * descriptors.
 */
#include "app/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/thread.h"

namespace korva::app {

namespace {

constexpr std::string_view kTarget = "korva_app_lib";

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

std::expected<std::unique_ptr<StopSignals>, std::string> StopSignals::start() {
  sigset_t set = stop_set();
  // The signals must be blocked before the signalfd is read, or they would still take their
  // default action and end the process.
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) return std::unexpected(std::string(std::strerror(err)));
  int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int wfd = ::eventfd(0, EFD_CLOEXEC);
  if (wfd < 0) {
    std::string why = std::strerror(errno);
    ::close(sfd);
    return std::unexpected(why);
  }
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<StopSignals> watcher(new StopSignals(sfd, wfd));
  watcher->thread_ = spawn_thread("stop-signals", [w = watcher.get()] { w->watch(); });
  return watcher;
}

StopSignals::StopSignals(int signal_fd, int wake_fd) : signal_fd_(signal_fd), wake_fd_(wake_fd) {}

StopSignals::~StopSignals() {
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(signal_fd_);
  ::close(wake_fd_);
}

void StopSignals::on_stop(std::function<void(int)> handler) {
  std::optional<int> pending;
  {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
    pending = std::exchange(pending_, std::nullopt);
  }
  if (pending) deliver(*pending);
}

void StopSignals::deliver(int signo) {
  std::function<void(int)> handler;
  {
    std::lock_guard lock(mu_);
    if (!handler_) {
      // Only the first signal that arrives without a handler is kept; later ones are dropped.
      if (!pending_) pending_ = signo;
      return;
    }
    // Copied so the handler runs without mu_ held; a handler that calls on_stop would otherwise
    // lock the non-recursive mutex twice.
    handler = handler_;
  }
  handler(signo);
}

void StopSignals::watch() {
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, 500);  // bounded: the wake descriptor ends it sooner
    if (n < 0) {
      if (errno == EINTR) continue;
      log::error(kTarget, "Signal watch failed: {}", std::strerror(errno));
      return;
    }
    // A wake write ends the loop even when a signal is ready in the same round.
    if (fds[1].revents != 0) return;
    if (n == 0 || fds[0].revents == 0) continue;
    signalfd_siginfo info{};
    // A short or failed read is skipped rather than delivered.
    if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    deliver(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace korva::app
