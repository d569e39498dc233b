/*
 * Implements the real clock over std::chrono's steady and system clocks, and a fake clock that
 * moves only when advance() is called. Clock::wait_until calls wait_step over and over until its
 * predicate holds or now() reaches the deadline. The real clock's step waits straight to the
 * deadline, while the fake clock polls the caller's condition variable in 1 ms real steps, so it
 * sees advances made under its own mutex. The fake sleep_for instead waits on the fake's own
 * condition variable, which advance() notifies.
 */
#include "base/clock.h"

#include <algorithm>
#include <thread>

namespace korva {

SteadyTime RealClock::now() const { return std::chrono::steady_clock::now(); }
WallTime RealClock::wall_now() const { return std::chrono::system_clock::now(); }
void RealClock::sleep_for(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }
// The base rule is a 1 ms step; FakeClock keeps it, and only RealClock overrides it.
std::chrono::nanoseconds Clock::real_wait_limit(SteadyTime) const { return std::chrono::milliseconds(1); }

std::chrono::nanoseconds RealClock::real_wait_limit(SteadyTime deadline) const {
  // A deadline already passed gives zero instead of a negative wait.
  return std::max(deadline - now(), SteadyTime::duration::zero());
}

void RealClock::wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          SteadyTime deadline) {
  // An early or spurious wake does no harm: wait_until rechecks its predicate and the time before
  // waiting again.
  cv.wait_until(lock, deadline);
}

FakeClock::FakeClock()
    : steady_(SteadyTime{} + std::chrono::hours(1)),
      wall_(WallTime{} + std::chrono::seconds(1'700'000'000)) {}

SteadyTime FakeClock::now() const {
  std::lock_guard lock(mu_);
  return steady_;
}

WallTime FakeClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  const SteadyTime until = steady_ + d;
  // Counted under mu_ before the wait, so a test that sees sleepers() rise knows this sleep's
  // target time is already fixed.
  ++sleepers_;
  moved_.wait(lock, [&] { return steady_ >= until; });
  --sleepers_;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard lock(mu_);
    steady_ += std::chrono::duration_cast<SteadyTime::duration>(d);
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  }
  moved_.notify_all();
}

void FakeClock::set_wall(WallTime t) {
  std::lock_guard lock(mu_);
  wall_ = t;
}

int FakeClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

std::uint64_t FakeClock::wait_steps() const {
  std::lock_guard lock(mu_);
  return wait_steps_;
}

void FakeClock::wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          SteadyTime) {
  {
    // Only the counter is guarded by mu_; the caller's lock holds a different mutex.
    std::lock_guard count_lock(mu_);
    ++wait_steps_;
  }
  // The waiter's condition variable is not ours, so poll in short real steps:
  // an advance() is seen within a millisecond.
  cv.wait_for(lock, std::chrono::milliseconds(1));
}

std::shared_ptr<Clock> real_clock() {
  // Created on the first call, with thread-safe initialisation, and then shared by every caller.
  static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace korva
