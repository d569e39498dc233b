#include "history/title.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace korva::history {

namespace {

constexpr const char* kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// The year with at least four digits (a sign before negative years).
std::string year_text(long long year) {
  if (year < 0) return fmt::format("-{:04}", -year);
  return fmt::format("{:04}", year);
}

}  // namespace

std::string entry_title(std::int64_t timestamp) {
  std::string fallback = fmt::format("Recording {}", timestamp);
  if (timestamp < std::numeric_limits<std::time_t>::min() || timestamp > std::numeric_limits<std::time_t>::max())
    return fallback;
  // localtime_r reads TZ only once per process unless asked to look again.
  tzset();
  auto t = static_cast<std::time_t>(timestamp);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_mon < 0 || tm.tm_mon > 11) return fallback;
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("Recording {} {:>2}, {} - {:>2}:{:02}{}", kMonths[tm.tm_mon], tm.tm_mday,
                     year_text(static_cast<long long>(tm.tm_year) + 1900), hour12, tm.tm_min,
                     tm.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace korva::history
