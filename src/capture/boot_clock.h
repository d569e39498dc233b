// The clock that keeps counting while the machine is suspended. The watchdog
// compares it with the steady clock to tell a system sleep from a stalled
// device: on Linux the steady clock stops during a suspension, the boot-time
// clock does not.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "base/clock.h"

namespace korva::capture {

class BootClock {
 public:
  virtual ~BootClock() = default;
  // Time since one fixed base, suspensions included; never negative.
  virtual std::chrono::nanoseconds since_base() const = 0;
};

// CLOCK_BOOTTIME measured from one base taken the first time any engine asks.
std::shared_ptr<BootClock> system_boot_clock();

// A boot clock that follows a steady clock and so sees no suspension; for
// engines given only a steady clock.
std::shared_ptr<BootClock> boot_clock_following(std::shared_ptr<Clock> clock);

// For tests: follows a FakeClock, plus whatever suspensions are simulated.
class FakeBootClock final : public BootClock {
 public:
  explicit FakeBootClock(std::shared_ptr<FakeClock> clock);
  std::chrono::nanoseconds since_base() const override;
  // The machine slept for `d`: only this clock moves, as on Linux.
  void suspend(std::chrono::nanoseconds d);

 private:
  std::shared_ptr<FakeClock> clock_;
  SteadyTime base_;
  mutable std::mutex mu_;
  std::chrono::nanoseconds suspended_{0};
};

}  // namespace korva::capture
