#include "platform/linux/x11_time.h"

#include <algorithm>

namespace korva::platform::linux_impl::x11 {

namespace {

// How fast the two clocks may drift apart: the gap may grow by at most this
// much per second between readings. A late reading then barely moves it,
// while a server clock that runs slow is followed.
constexpr double kDriftPerSecond = 0.001;

}  // namespace

std::int64_t ServerTimes::widen(std::uint32_t server_ms) {
  if (last_server_) {
    // Events arrive in order; a step back is the older one of two close events.
    widened_ += static_cast<std::int32_t>(server_ms - *last_server_);
  } else {
    widened_ = server_ms;
  }
  last_server_ = server_ms;
  return widened_;
}

SteadyTime ServerTimes::to_steady(std::uint32_t server_ms, SteadyTime received) {
  using std::chrono::nanoseconds;
  const std::chrono::milliseconds server(widen(server_ms));
  const nanoseconds gap = received.time_since_epoch() - std::chrono::duration_cast<nanoseconds>(server);
  if (!offset_ || gap < *offset_) {
    offset_ = gap;
  } else if (received > last_received_) {
    const auto since = std::chrono::duration_cast<nanoseconds>(received - last_received_);
    const nanoseconds allowed(static_cast<std::int64_t>(static_cast<double>(since.count()) * kDriftPerSecond));
    *offset_ += std::min(gap - *offset_, allowed);
  }
  last_received_ = std::max(last_received_, received);
  const SteadyTime at(std::chrono::duration_cast<SteadyTime::duration>(server + *offset_));
  return std::min(at, received);
}

}  // namespace korva::platform::linux_impl::x11
