/*
 * Provides three BootClocks, each measuring time from a base and clamping to zero. The system
 * clock reads CLOCK_BOOTTIME. The following clock tracks a steady Clock, so it never sees a
 * suspension. The test fake adds simulated suspensions to a FakeClock's time. The following and
 * fake clocks take their base at construction, and the system clock on its first reading.
 */
#include "capture/boot_clock.h"

#include <time.h>

namespace korva::capture {

namespace {

std::chrono::nanoseconds boottime_now() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class SystemBootClock final : public BootClock {
 public:
  std::chrono::nanoseconds since_base() const override {
    // A function-local static, so the base is set on the first since_base call in the process and
    // shared by every later caller. C++ makes its initialisation thread-safe.
    static const std::chrono::nanoseconds base = boottime_now();
    auto now = boottime_now();
    return now > base ? now - base : std::chrono::nanoseconds(0);
  }
};

class FollowingBootClock final : public BootClock {
 public:
  explicit FollowingBootClock(std::shared_ptr<Clock> clock)
      : clock_(std::move(clock)), base_(clock_->now()) {}
  std::chrono::nanoseconds since_base() const override {
    auto now = clock_->now();
    return now > base_ ? now - base_ : std::chrono::nanoseconds(0);
  }

 private:
  std::shared_ptr<Clock> clock_;
  SteadyTime base_;
};

}  // namespace

std::shared_ptr<BootClock> system_boot_clock() {
  // Every caller gets the same shared instance.
  static const std::shared_ptr<BootClock> clock = std::make_shared<SystemBootClock>();
  return clock;
}

std::shared_ptr<BootClock> boot_clock_following(std::shared_ptr<Clock> clock) {
  return std::make_shared<FollowingBootClock>(std::move(clock));
}

FakeBootClock::FakeBootClock(std::shared_ptr<FakeClock> clock)
    : clock_(std::move(clock)), base_(clock_->now()) {}

std::chrono::nanoseconds FakeBootClock::since_base() const {
  auto now = clock_->now();
  std::lock_guard lock(mu_);
  // Suspensions are added after the clamp, so they count even when the fake steady clock has not
  // moved. The lock guards only suspended_, and the FakeClock is read before it is taken.
  return (now > base_ ? now - base_ : std::chrono::nanoseconds(0)) + suspended_;
}

void FakeBootClock::suspend(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  suspended_ += d;
}

}  // namespace korva::capture
