// A connection to the PulseAudio server on a mainloop thread of its own, shared
// by the capture host and the output: requests are made with the mainloop lock
// held and waited for in bounded polls, so a server that stops answering makes
// a request fail instead of hanging its caller.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio_host.h"

namespace korva::platform::linux_host {

// How long a request to the server may take before it counts as refused.
inline constexpr std::chrono::seconds kServerBound{5};

class PulseConnection {
 public:
  PulseConnection() = default;
  ~PulseConnection() { close(); }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Starts the mainloop thread (named `thread_name`) and connects; no server:
  // the client library's default.
  std::expected<void, HostError> open(const std::optional<std::string>& server, const char* thread_name);

  // Waits, with the mainloop lock held, until `pred` holds or `deadline` passes.
  template <class Pred>
  bool wait_until(std::chrono::steady_clock::time_point deadline, Pred pred) {
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock();
    }
    return true;
  }
  // The same within the server bound.
  template <class Pred>
  bool wait(Pred pred) {
    return wait_until(std::chrono::steady_clock::now() + kServerBound, std::move(pred));
  }

  // Runs an operation to its end, with the lock held; false when it did not
  // finish within the server bound (it is then cancelled).
  bool finish(pa_operation* op);

  void lock() { pa_threaded_mainloop_lock(ml_); }
  void unlock() { pa_threaded_mainloop_unlock(ml_); }
  pa_context* context() { return ctx_; }
  pa_threaded_mainloop* mainloop() { return ml_; }
  int error() { return pa_context_errno(ctx_); }

  // Ends the mainloop thread; must not run on it.
  void close();

 private:
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
};

}  // namespace korva::platform::linux_host
