/*
 * Turns a signed nanosecond count into text. compact_duration writes the exact value in the
 * largest unit that keeps the whole part at least 1, and seconds_1dp writes seconds with one
 * decimal.
 */
#include "capture/duration_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace korva::capture {

std::string compact_duration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  std::int64_t unit = 1;
  const char* suffix = "ns";
  if (ns >= 1'000'000'000) {
    unit = 1'000'000'000;
    suffix = "s";
  } else if (ns >= 1'000'000) {
    unit = 1'000'000;
    suffix = "ms";
  } else if (ns >= 1'000) {
    unit = 1'000;
    suffix = "µs";
  }
  std::int64_t whole = ns / unit;
  std::int64_t frac = ns % unit;
  std::string out = sign + std::to_string(whole);
  if (frac != 0) {
    // The fraction is zero-padded to the unit's width before its trailing zeros are removed. For
    // example, 1,500,000 ns uses ms, with whole 1 and frac "500000" trimmed to "5", giving
    // "1.5ms"; 2,000,000,000 ns has no fraction and gives "2s".
    int digits = unit == 1'000'000'000 ? 9 : unit == 1'000'000 ? 6 : 3;
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += suffix;
  return out;
}

std::string seconds_1dp(std::chrono::nanoseconds d) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  double value = static_cast<double>(secs.count()) +
                 static_cast<double>((d - secs).count()) / 1e9;
  return fmt::format("{:.1f}", value);
}

}  // namespace korva::capture
