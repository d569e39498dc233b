// How the engine writes durations: compact texts for log lines ("1.5ms", "2s",
// "250µs") and seconds with one decimal for messages ("12.3").
#pragma once

#include <chrono>
#include <string>

namespace korva::capture {

// A decimal number in the largest of s, ms, µs and ns that keeps it at least 1,
// trailing zeros of the fraction left out, the unit straight after it.
std::string compact_duration(std::chrono::nanoseconds d);

// Whole seconds plus nanoseconds / 10^9, with exactly one decimal.
std::string seconds_1dp(std::chrono::nanoseconds d);

}  // namespace korva::capture
