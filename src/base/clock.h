// Injectable clocks. Everything that waits or measures time takes a Clock so
// that tests of time-outs and watchdogs run in milliseconds on a FakeClock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace korva {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Sleeps for `d` on this clock (a FakeClock returns when time is advanced past it).
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;

  // Waits on `cv` until `pred` holds or the clock reaches `deadline`; returns
  // pred(). The lock must be held. A FakeClock wakes such waits on advance().
  template <class Pred>
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  SteadyTime deadline, Pred pred);
  template <class Pred>
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::nanoseconds d, Pred pred) {
    return wait_until(cv, lock, now() + d, std::move(pred));
  }

  // How long a real wait for something outside the clock (a child's exit, a
  // descriptor) may last before the clock must be read again on the way to
  // `deadline`: the whole rest for the real clock, a short step for a clock
  // that tests move by hand.
  virtual std::chrono::nanoseconds real_wait_limit(SteadyTime deadline) const;

 protected:
  // One bounded real wait step: returns when notified, or after at most the
  // clock's own step. Real clocks wait until the deadline itself.
  virtual void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         SteadyTime deadline) = 0;
};

// The process's clocks: std::chrono::steady_clock and system_clock.
class RealClock final : public Clock {
 public:
  SteadyTime now() const override;
  WallTime wall_now() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
  std::chrono::nanoseconds real_wait_limit(SteadyTime deadline) const override;

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 SteadyTime deadline) override;
};

// A clock that moves only when a test advances it. Waiters poll in short real
// steps (1 ms), so an advance wakes them promptly without any registration.
class FakeClock final : public Clock {
 public:
  FakeClock();
  SteadyTime now() const override;
  WallTime wall_now() const override;
  void sleep_for(std::chrono::nanoseconds d) override;

  void advance(std::chrono::nanoseconds d);
  void set_wall(WallTime t);
  // Number of threads currently in sleep_for (lets a test wait for a sleeper).
  int sleepers() const;
  // Number of wait steps taken so far by waits on a condition (wait_until,
  // wait_for). A waiter takes its first step only after it has fixed its
  // deadline, so once this count has moved, an advance is seen by that waiter.
  std::uint64_t wait_steps() const;

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 SteadyTime deadline) override;

 private:
  mutable std::mutex mu_;
  std::condition_variable moved_;
  SteadyTime steady_;
  WallTime wall_;
  int sleepers_ = 0;
  std::uint64_t wait_steps_ = 0;
};

// The process-wide real clock, for callers that are given no other.
std::shared_ptr<Clock> real_clock();

template <class Pred>
bool Clock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       SteadyTime deadline, Pred pred) {
  while (!pred()) {
    if (now() >= deadline) return pred();
    wait_step(cv, lock, deadline);
  }
  return true;
}

}  // namespace korva
