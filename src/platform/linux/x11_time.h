// X server timestamps on this process's steady clock. The server stamps each
// input event with its own clock in milliseconds (32 bits, wrapping after
// about 49 days); a client reads the event some time later, and on a loaded
// machine much later. What the shortcuts need is when the key moved.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace korva::platform::linux_impl::x11 {

class ServerTimes {
 public:
  // The steady time of an event stamped `server_ms` that this process read at
  // `received`. Never later than `received`.
  SteadyTime to_steady(std::uint32_t server_ms, SteadyTime received);

 private:
  // The server's clock, widened past its wrap.
  std::int64_t widen(std::uint32_t server_ms);

  std::optional<std::uint32_t> last_server_;
  std::int64_t widened_ = 0;
  // Our steady time minus the server's: the smallest gap seen between an
  // event and its reading, which is that of the event read the soonest.
  std::optional<std::chrono::nanoseconds> offset_;
  SteadyTime last_received_{};
};

}  // namespace korva::platform::linux_impl::x11
