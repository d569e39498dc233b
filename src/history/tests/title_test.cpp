// Entry titles: local time under the zone rules of the timestamp's year, with
// the space-padded day and 12-hour clock hour.
#include <stdlib.h>

#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "history/title.h"

namespace korva::history {
namespace {

// Sets TZ for one test and puts the former value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(EntryTitle, UtcClockAndPadding) {
  ZoneScope utc("UTC");
  const std::pair<std::int64_t, std::string> cases[] = {
      {1741187220, "Recording March  5, 2025 -  3:07PM"},
      {1741133100, "Recording March  5, 2025 - 12:05AM"},   // 00:05 is 12 AM
      {1741177800, "Recording March  5, 2025 - 12:30PM"},   // 12:30 is 12 PM
      {1741165200, "Recording March  5, 2025 -  9:00AM"},
      {1735171140, "Recording December 25, 2024 - 11:59PM"},  // no padding with two digits
      {-62135596800, "Recording January  1, 0001 - 12:00AM"},  // four digits of year
  };
  for (const auto& [ts, title] : cases) EXPECT_EQ(entry_title(ts), title) << ts;
}

TEST(EntryTitle, LocalZoneWithTheRulesOfTheYear) {
  ZoneScope helsinki("Europe/Helsinki");
  EXPECT_EQ(entry_title(1735732800), "Recording January  1, 2025 -  2:00PM");  // UTC+2
  EXPECT_EQ(entry_title(1751371200), "Recording July  1, 2025 -  3:00PM");     // summer time, UTC+3
  EXPECT_EQ(entry_title(173448000), "Recording July  1, 1975 -  2:00PM");      // no summer time yet in 1975
}

TEST(EntryTitle, UnrepresentableDateIsTheNumber) {
  ZoneScope utc("UTC");
  EXPECT_EQ(entry_title(std::numeric_limits<std::int64_t>::max()), "Recording 9223372036854775807");
  EXPECT_EQ(entry_title(std::numeric_limits<std::int64_t>::min()), "Recording -9223372036854775808");
}

}  // namespace
}  // namespace korva::history
