// Shortest round-trip texts of floating-point numbers.
#pragma once

#include <string>

namespace korva {

// Shortest decimal text that reads back to the same double. Whole numbers keep
// ".0" ("2.0", "-0.0"); large and small magnitudes use an exponent the way the
// JSON writer does ("1e+300" style is not used: "1e300", "1e-7"). Non-finite
// values give "NaN", "inf" and "-inf".
std::string format_f64(double value);

// The same for a 32-bit float, shortest as a float: 0.7f gives "0.7", where
// format_f64(0.7f) gives "0.699999988079071".
std::string format_f32(float value);

// The double whose shortest text equals format_f32(value): what a float becomes
// when it is shown as a float but stored in a double-based document (0.7f -> 0.7).
double f32_as_shown(float value);

// The same texts without the ".0" of whole numbers ("2", "0.5").
std::string format_f64_plain(double value);

}  // namespace korva
