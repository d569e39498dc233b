/*
 * Checks the compact form, which picks a unit from ns to s and drops trailing zeros, and the
 * seconds form rounded to one decimal.
 */
#include "capture/duration_text.h"

#include <gtest/gtest.h>

namespace korva::capture {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, CompactAndOneDecimal) {
  const std::pair<std::chrono::nanoseconds, const char*> compact[] = {
      {1500us, "1.5ms"}, {2s, "2s"}, {250us, "250µs"}, {800ns, "800ns"},
      {12345us, "12.345ms"}, {7us, "7µs"}, {0ns, "0ns"}, {1500ms, "1.5s"}};
  for (auto [d, text] : compact) EXPECT_EQ(compact_duration(d), text);
  EXPECT_EQ(seconds_1dp(12340ms), "12.3");
  // 59.96 s rounds up to 60.0, carrying into the whole seconds.
  EXPECT_EQ(seconds_1dp(59960ms), "60.0");
  EXPECT_EQ(seconds_1dp(0ns), "0.0");
  EXPECT_EQ(seconds_1dp(2s), "2.0");
}

}  // namespace
}  // namespace korva::capture
