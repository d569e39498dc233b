// The session and power signals of systemd-logind on the system bus: the
// computer back from sleep (Manager.PrepareForSleep with false) and a session
// locked or unlocked (Session.Lock, Session.Unlock). One thread with a private
// connection of its own; without a system bus, or without logind on it,
// nothing comes and nothing fails.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/key_source.h"

namespace korva::platform::linux_impl {

class LogindSignals {
 public:
  // `on_signal` runs on the watcher's thread.
  explicit LogindSignals(std::function<void(SessionSignal)> on_signal);
  ~LogindSignals();
  LogindSignals(const LogindSignals&) = delete;
  LogindSignals& operator=(const LogindSignals&) = delete;

 private:
  void run();

  std::function<void(SessionSignal)> on_signal_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korva::platform::linux_impl
