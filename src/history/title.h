// The display title of a history entry: "Recording " and the entry's time as
// local date and time, e.g. "Recording March  5, 2025 -  3:07PM".
#pragma once

#include <cstdint>
#include <string>

namespace korva::history {

// Local time follows the time-zone rules (TZ) in force for the timestamp's
// year. English month names whatever the locale; day and 12-hour clock hour
// padded with a space to two characters. A timestamp that is no representable
// date gives "Recording " and the number.
std::string entry_title(std::int64_t timestamp);

}  // namespace korva::history
