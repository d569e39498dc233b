// X server timestamps turned into steady times: an event read late keeps the
// moment the server gave it, the server's 32-bit clock may wrap, and a server
// clock that drifts from ours is followed.
#include "platform/linux/x11_time.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace korva::platform::linux_impl::x11 {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const SteadyTime kT0 = SteadyTime{} + 10h;

struct Reading {
  std::uint32_t server_ms;
  milliseconds received;  // after kT0
  milliseconds expected;  // after kT0
};

TEST(ServerTimes, EventsGetTheMomentTheServerGaveThem) {
  struct Case {
    const char* what;
    std::vector<Reading> readings;
  };
  const std::vector<Case> cases = {
      {"read at once", {{5000, 0ms, 0ms}, {5050, 50ms, 50ms}, {5300, 300ms, 300ms}}},
      {"a release read 900 ms late is still 50 ms after its press",
       {{5000, 0ms, 0ms}, {5050, 950ms, 50ms}, {5060, 951ms, 60ms}}},
      {"the first event read late: the next prompt one corrects the times from then on",
       {{5000, 300ms, 300ms}, {5400, 400ms, 400ms}, {5450, 700ms, 450ms}}},
      {"the server's clock wraps",
       {{0xFFFFFFF0u, 0ms, 0ms}, {0xFFFFFFFFu, 15ms, 15ms}, {0x10u, 32ms, 32ms}, {0x20u, 500ms, 48ms}}},
      {"a server clock running fast: the times follow ours", {{5000, 0ms, 0ms}, {5100, 50ms, 50ms}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerTimes times;
    for (const Reading& r : c.readings) {
      // The gap between the clocks may creep up by a thousandth of the time
      // between readings (drift), so a late reading moves a time by that much.
      const auto got = times.to_steady(r.server_ms, kT0 + r.received);
      EXPECT_LE(got, kT0 + r.received) << r.server_ms;
      EXPECT_GE(got, kT0 + r.expected) << r.server_ms;
      EXPECT_LE(got, kT0 + r.expected + 1ms) << r.server_ms;
    }
  }
}

TEST(ServerTimes, AServerClockRunningSlowIsFollowed) {
  // The server's clock loses 50 ms over 100 s of ours; events are read at once.
  ServerTimes times;
  EXPECT_EQ(times.to_steady(1000, kT0), kT0);
  EXPECT_EQ(times.to_steady(1000 + 99'950, kT0 + 100s), kT0 + 100s);
  // Past what the drift allows (0.1 %), a late reading moves the gap no further.
  EXPECT_EQ(times.to_steady(1000 + 100'950, kT0 + 102s), kT0 + 101s + 2ms);
}

}  // namespace
}  // namespace korva::platform::linux_impl::x11
