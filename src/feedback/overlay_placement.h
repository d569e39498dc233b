// Where the recording overlay stands: centred on a monitor, near its top or
// bottom edge. The window's size grows with the monitor's scale times the
// person's text size; the margins grow with the monitor's scale alone.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/display.h"
#include "platform/webview_windows.h"
#include "settings/enums.h"

namespace korva::feedback {

// The text size as a factor: percent / 100, kept within 1.0 .. 2.25; 1.0 when
// the system holds no value.
double text_scale_factor(std::optional<std::uint32_t> percent);

// Rounds half away from zero and clamps to the 32-bit range; NaN becomes 0.
std::int32_t round_to_i32(double value);

// The overlay's rectangle in physical pixels for a window of `width` x
// `height` logical pixels on `monitor`.
platform::PhysicalBounds overlay_bounds(const platform::Monitor& monitor, double text_scale,
                                        settings::OverlayPosition position, double width, double height);

}  // namespace korva::feedback
