// Tests against an X server: the Xvfb on display :99 with openbox that
// scripts/ci-services starts. Without it they skip, except in CI (CI=true),
// where a missing display is a failure. Tests of every binary that use the
// display hold one lock file while they run, since they share its focus,
// keyboard and clipboard.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "base/tests/support/sanitizer_children.h"
#include "platform/linux/x11_desktop.h"

namespace korva::platform::linux_impl::x11::testing {

inline constexpr const char* kTestDisplay = ":99";

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Holds the display for one test; waits for other test binaries' tests.
class DisplayLock {
 public:
  DisplayLock() : fd_(::open("/tmp/korva-x11-display-99.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DisplayLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DisplayLock(const DisplayLock&) = delete;
  DisplayLock& operator=(const DisplayLock&) = delete;

 private:
  int fd_;
};

// Skips (or, in CI, fails) the calling test when the display cannot be used.
#define KORVA_REQUIRE_X11_DISPLAY()                                                                  \
  do {                                                                                               \
    if (auto usable = ::korva::platform::linux_impl::x11::check_x11_display(                         \
            ::korva::platform::linux_impl::x11::testing::kTestDisplay);                              \
        !usable) {                                                                                   \
      if (::korva::platform::linux_impl::x11::testing::in_ci())                                      \
        FAIL() << usable.error() << " (scripts/ci-services starts Xvfb :99)";                        \
      GTEST_SKIP() << usable.error() << " (scripts/ci-services starts Xvfb :99)";                   \
    }                                                                                                \
  } while (false)

// Runs a command on the test display and waits for it; its exit code.
inline int on_display(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
  SpawnOptions o;
  o.program = argv.front();
  o.args.assign(argv.begin() + 1, argv.end());
  o.set_env = std::move(env);
  o.set_env["DISPLAY"] = kTestDisplay;
  auto child = spawn(o);
  if (!child) return -1;
  child->close_stdin();
  auto status = child->wait_for(*real_clock(), std::chrono::seconds(20));
  if (!status) {
    child->kill();
    return -1;
  }
  return status->exited ? status->code : -1;
}

// The output of a command on the test display (standard input: `input`).
inline std::optional<std::string> output_on_display(std::vector<std::string> argv, const std::string& input = {}) {
  SpawnOptions o;
  o.program = argv.front();
  o.args.assign(argv.begin() + 1, argv.end());
  o.set_env["DISPLAY"] = kTestDisplay;
  auto child = spawn(o);
  if (!child) return std::nullopt;
  if (!input.empty()) write_all(child->stdin_fd(), input.data(), input.size());
  child->close_stdin();
  // A selection request whose owner changes before it answers is never
  // answered, and xclip -o then waits for ever: the output is read for at
  // most 5 s, after which the command is killed and counts as failed.
  std::string out;
  int fd = child->take_stdout();
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else {
      ended = true;
    }
  }
  ::close(fd);
  if (!ended) {
    child->kill();
    (void)child->wait_for(*real_clock(), std::chrono::seconds(5));
    return std::nullopt;
  }
  auto status = child->wait_for(*real_clock(), std::chrono::seconds(20));
  if (!status || !status->success()) return std::nullopt;
  return out;
}

// Runs a command on the test display with `input` on its standard input and
// waits for it to exit, without reading its output: xclip -i forks a keeper
// that holds the output pipe open until it loses the selection.
inline bool input_on_display(std::vector<std::string> argv, const std::string& input) {
  SpawnOptions o;
  o.program = argv.front();
  o.args.assign(argv.begin() + 1, argv.end());
  o.set_env["DISPLAY"] = kTestDisplay;
  auto child = spawn(o);
  if (!child) return false;
  if (!input.empty()) write_all(child->stdin_fd(), input.data(), input.size());
  child->close_stdin();
  auto status = child->wait_for(*real_clock(), std::chrono::seconds(20));
  return status && status->success();
}

// The GTK test window with a focused entry (x11_entry_window), and what its
// entry holds.
class EntryWindow {
 public:
  // `more_args` follow the title (--password: a password entry); `env` adds
  // variables (the accessibility bus, for one).
  explicit EntryWindow(const std::string& program, const std::string& title = "korva test entry",
                       std::vector<std::string> more_args = {}, std::map<std::string, std::string> env = {}) {
    SpawnOptions o;
    o.program = program;
    o.args = {title};
    o.args.insert(o.args.end(), more_args.begin(), more_args.end());
    o.set_env = std::move(env);
    o.set_env["DISPLAY"] = kTestDisplay;
    // No input method between the keys and the entry.
    o.set_env["GTK_IM_MODULE"] = "gtk-im-context-simple";
    o.unset_env = {"XMODIFIERS"};
    auto child = spawn(o);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    reader_ = std::thread([this, fd = child_.take_stdout()] {
      std::string pending;
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          std::lock_guard lock(mu_);
          if (line.rfind("ready ", 0) == 0) {
            window_ = std::stoul(line.substr(6));
          } else {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_string()) text_ = j.get<std::string>();
          }
          cv_.notify_all();
        }
      }
      ::close(fd);
    });
  }
  ~EntryWindow() {
    child_.close_stdin();
    if (auto s = child_.wait_for(*real_clock(), std::chrono::seconds(5)))
      korva::testing::expect_no_sanitizer_exit(s->exited, s->code, "the entry window");
    else
      child_.kill();
    if (reader_.joinable()) reader_.join();
  }

  int pid() const { return child_.pid(); }
  // Waits until the window is shown with the focus; its X window id.
  std::optional<unsigned long> wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return window_.has_value(); });
    return window_;
  }
  // Waits until the entry holds `text`; what it holds then.
  std::string wait_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return text_ == text; });
    return text_;
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  Child child_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<unsigned long> window_;
  std::string text_;
};

}  // namespace korva::platform::linux_impl::x11::testing
