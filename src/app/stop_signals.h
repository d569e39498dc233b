// SIGTERM and SIGINT end a run with windows the way the tray's quit does:
// the event loop ends with status 0, the stores are flushed and the threads
// that hold the application end. The signals are blocked in the thread that
// creates the watcher (and so in every thread started after it) and read on a
// thread of the watcher's own, so no handler ever runs inside other code.
// Child processes start with no signal blocked (base/process.h).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace korva::app {

class StopSignals {
 public:
  // Blocks the two signals and starts watching them. Fails with the system's text.
  static std::expected<std::unique_ptr<StopSignals>, std::string> start();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // What a signal does from now on, with its number. A signal that came
  // before a handler was set is handed to the first handler at once.
  void on_stop(std::function<void(int signo)> handler);

 private:
  StopSignals(int signal_fd, int wake_fd);
  void watch();
  void deliver(int signo);

  int signal_fd_;
  int wake_fd_;
  std::mutex mu_;
  std::function<void(int)> handler_;
  std::optional<int> pending_;
  std::thread thread_;
};

}  // namespace korva::app
