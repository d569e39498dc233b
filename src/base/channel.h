// Unbounded multi-producer single-consumer channel and one-shot reply.
//
// A channel disconnects when every Sender is gone (receivers then drain what is
// queued and get Disconnected) or when the Receiver is gone (sends then fail and
// hand the value back).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.h"

namespace korva {

enum class RecvError { Empty, Timeout, Disconnected };

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; when the receiver is gone the value comes back as the error.
  std::expected<void, T> send(T value) const {
    if (!s_) return std::unexpected(std::move(value));
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return std::unexpected(std::move(value));
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return {};
  }
  bool is_connected() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mu);
    return s_->receiver_alive;
  }
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives or every sender is gone.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return take(lock);
  }
  std::expected<T, RecvError> try_recv() {
    std::unique_lock lock(s_->mu);
    if (s_->queue.empty()) {
      return std::unexpected(s_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }
    return take(lock);
  }
  // Waits until `deadline` on `clock`.
  std::expected<T, RecvError> recv_until(Clock& clock, SteadyTime deadline) {
    std::unique_lock lock(s_->mu);
    bool ready = clock.wait_until(s_->cv, lock, deadline,
                                  [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (!ready) return std::unexpected(RecvError::Timeout);
    return take(lock);
  }
  std::expected<T, RecvError> recv_for(Clock& clock, std::chrono::nanoseconds d) {
    return recv_until(clock, clock.now() + d);
  }
  // Drops queued values and refuses further sends.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
    }
    s_.reset();
  }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
    if (s_->queue.empty()) return std::unexpected(RecvError::Disconnected);
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A one-shot reply: one value from one sender. Dropping the sender unanswered
// disconnects the receiver.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(Sender<T> s) : s_(std::move(s)) {}
  // Sends once; later sends fail. Returns false when the receiver is gone.
  bool send(T value) {
    if (!s_) return false;
    bool ok = s_.send(std::move(value)).has_value();
    s_.reset();
    return ok;
  }

 private:
  Sender<T> s_;
};

template <class T>
std::pair<ReplySender<T>, Receiver<T>> reply_channel() {
  auto [tx, rx] = channel<T>();
  return {ReplySender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace korva
