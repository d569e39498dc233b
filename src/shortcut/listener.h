// A keyboard and mouse listener: one thread that taps the desktop's key and
// mouse-button input through the platform's key source and delivers a
// KeyEvent for each relevant transition, in order, to its owner.
//
// A plain listener only observes. One made with a blocking set also withholds
// the events of those hotkeys from other applications. The thread re-arms its
// tap after the session comes back or the computer resumes, and reports its
// failures as single lines (by default on standard error).
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/clock.h"
#include "platform/key_source.h"
#include "shortcut/blocking_hotkeys.h"
#include "shortcut/hotkey_error.h"
#include "shortcut/key_event.h"
#include "shortcut/listener_hooks.h"

namespace korva::shortcut {

struct ListenerOptions {
  std::shared_ptr<Clock> clock;  // what recv_timeout waits on; none: the real clock
  ListenerReport report;         // where failure lines go; none: standard error
};

class KeyboardListener {
 public:
  // Starts the thread and returns at once, without waiting for the tap: a tap
  // that cannot be installed only ends the thread, which closes the events.
  // wait_ready() tells an owner that needs the tap which of the two happened.
  static std::expected<KeyboardListener, HotkeyError> create(std::shared_ptr<platform::KeySource> source,
                                                             ListenerOptions options = {});
  static std::expected<KeyboardListener, HotkeyError> with_blocking(std::shared_ptr<platform::KeySource> source,
                                                                    std::shared_ptr<BlockingHotkeys> blocking,
                                                                    ListenerOptions options = {});

  KeyboardListener(KeyboardListener&& other) noexcept = default;
  KeyboardListener& operator=(KeyboardListener&& other) noexcept;
  // Stops the thread and waits for it: its tap is removed when this returns.
  ~KeyboardListener();

  // The next event without waiting; none when nothing is queued or the thread has ended.
  std::optional<KeyEvent> try_recv();
  // The next event, waiting at most `timeout`: Timeout when none came,
  // EventLoopNotRunning once the thread has ended and the queue is empty.
  std::expected<KeyEvent, HotkeyError> recv_timeout(std::chrono::nanoseconds timeout);

  // Waits at most `timeout` for the thread to install its tap. Fails with
  // Platform ("Failed to install keyboard hook: …") when the tap could not be
  // installed, EventLoopNotRunning when the thread ended without saying, and
  // Timeout when neither happened in time (a later call may still succeed).
  std::expected<void, HotkeyError> wait_ready(std::chrono::nanoseconds timeout);

 private:
  KeyboardListener() = default;
  static std::expected<KeyboardListener, HotkeyError> start(std::shared_ptr<platform::KeySource> source,
                                                            std::shared_ptr<BlockingHotkeys> blocking,
                                                            ListenerOptions options);
  void stop();

  Receiver<KeyEvent> events_;
  // One message from the thread once it has tried its tap: none when the tap
  // is in place, else the failure line.
  Receiver<std::optional<std::string>> ready_;
  std::optional<std::expected<void, HotkeyError>> readiness_;  // the answer, once known
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<Clock> clock_;
  std::thread thread_;
};

}  // namespace korva::shortcut
