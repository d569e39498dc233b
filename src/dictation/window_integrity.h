// Whether the window in the foreground belongs to a process that runs with
// more privilege than this one (a program started as administrator, or as
// root). Where the system keeps simulated keys from such a window, the text
// output and the read and write actions report that case instead of claiming
// success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foreground.h"

namespace korva::dictation {

inline constexpr std::string_view kUtilsTarget = "korva_app_lib::utils";

// What a look at the foreground window's process found.
struct ForegroundIntegrity {
  enum class Kind : std::uint8_t {
    Level,    // its privilege level
    Denied,   // this process may not look at it
    Unknown,  // no foreground window, no process named, or another failure
  };
  Kind kind = Kind::Unknown;
  std::uint32_t level = 0;
  // "Level(12288)", "Denied" or "Unknown".
  std::string debug_form() const;
  bool operator==(const ForegroundIntegrity&) const = default;
};

// The foreground window's process, looked at once. A failure other than
// refused access is logged at debug level.
ForegroundIntegrity foreground_integrity(platform::Foreground& foreground);

// True when the foreground process is taken to be more privileged than this
// one: its level is above ours (and ours is known), or we may not even look at
// it. False without a foreground window, for every other failure, and always
// where the system does not withhold input by privilege (X11). Logs the two
// levels at debug level; never fails.
bool focused_window_integrity(platform::Foreground& foreground);

}  // namespace korva::dictation
