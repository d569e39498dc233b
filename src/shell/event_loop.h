// The main thread: an event loop that runs posted work one item after the
// other, and the way other threads hand work to it and wait for the answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/channel.h"
#include "base/clock.h"

namespace korva::shell {

// The loop of the thread that owns windows and other main-thread-only work.
// A windowed back-end drives its toolkit's loop through this interface; runs
// without a display use HeadlessEventLoop.
class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Queues `task` to run on the main thread. False (and the task is dropped)
  // once the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Runs the loop on the calling thread, which becomes the main thread, until
  // exit() is called. `on_start` runs first, on the main thread, before any
  // posted work. Returns the exit code.
  virtual int run(std::function<void()> on_start = {}) = 0;
  // Asks the loop to end with `code` once the task in hand is done. Tasks still
  // queued are dropped.
  virtual void exit(int code) = 0;
  virtual bool is_main_thread() const = 0;
  virtual bool has_ended() const = 0;
};

class HeadlessEventLoop final : public EventLoop {
 public:
  HeadlessEventLoop() = default;
  bool post(std::function<void()> task) override;
  int run(std::function<void()> on_start = {}) override;
  void exit(int code) override;
  bool is_main_thread() const override;
  bool has_ended() const override;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<std::thread::id> main_;
  std::optional<int> exit_code_;
  bool ended_ = false;
};

enum class MainThreadError {
  Stopped,  // the loop ended before the work ran; the work was dropped
  Timeout,  // no answer in time (the work may still run later)
};
const char* display(MainThreadError e);

template <class R>
using MainResult = std::expected<R, MainThreadError>;

// Runs `work` on the main thread and waits for its result: inline when already
// on the main thread, otherwise posted and awaited through a reply channel for
// at most `timeout` on `clock`. `work` must own what it uses: after a time-out
// it may still run. An exception thrown by `work` on the main thread is caught
// by the loop and reads here as Stopped.
template <class F, class R = std::invoke_result_t<F&>>
auto run_on_main(EventLoop& loop, F work, Clock& clock, std::chrono::nanoseconds timeout)
    -> MainResult<std::conditional_t<std::is_void_v<R>, std::monostate, R>> {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto call = [](F& w) -> Value {
    if constexpr (std::is_void_v<R>) {
      w();
      return std::monostate{};
    } else {
      return w();
    }
  };
  if (loop.is_main_thread()) return call(work);
  auto [tx, rx] = reply_channel<Value>();
  // Only the posted work may own the sender: when the loop drops the work
  // unrun, the receiver below sees the channel disconnect.
  bool posted = loop.post([sender = std::make_shared<ReplySender<Value>>(std::move(tx)),
                           w = std::move(work), call]() mutable { sender->send(call(w)); });
  if (!posted) return std::unexpected(MainThreadError::Stopped);
  auto got = rx.recv_for(clock, timeout);
  if (got) return std::move(*got);
  return std::unexpected(got.error() == RecvError::Timeout ? MainThreadError::Timeout
                                                           : MainThreadError::Stopped);
}

}  // namespace korva::shell
