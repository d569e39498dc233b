// How a read, write or speak run ended and how long its steps took, and the
// one report line every such run logs at its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "popup/write_report.h"

namespace korva::crosslang_actions {

// The outcome and report record are the popup's, which shows a write's
// failure and hands its report back.
using ActionOutcome = popup::ActionOutcome;
using ActionReport = popup::ActionReport;

// Whole milliseconds from `start` to `now` (the rest dropped); 0 when the
// clock went backwards.
std::uint64_t whole_ms(SteadyTime start, SteadyTime now);

// "korva {action}: {outcome}, capture Some(212) ms, context None ms, first
// token …, field …, back first …, back done …, total 1843 ms".
std::string report_line(std::string_view action, const ActionReport& report);
// Logs it at info level under the actions' target.
void log_report(std::string_view action, const ActionReport& report);

}  // namespace korva::crosslang_actions
