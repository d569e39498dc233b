// Pieces of the settings' debug rendering that other modules' log lines share.
#pragma once

#include <string>

namespace korva::settings {

// Shortest text that reads back as the same value, with at least one digit
// after the point ("1.0", "0.18"); magnitudes of 1e16 and more, or below 1e-4
// but not zero, in exponent form ("1e-5", "1.5e16"). "NaN", "inf", "-inf".
std::string debug_f64(double value);
// The same, shortest as a single-precision value (0.7f gives "0.7").
std::string debug_f32(float value);

}  // namespace korva::settings
