/*
 * Turns a logical overlay size into a physical rectangle. Each side is scaled by the monitor's
 * scale times the text factor and is never below one pixel. The window is centred horizontally and
 * set a margin, grown by the monitor's scale, from the top or bottom edge.
 */
#include "feedback/overlay_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korva::feedback {

namespace {

constexpr double kTopMargin = 4;
constexpr double kBottomMargin = 40;

}  // namespace

double text_scale_factor(std::optional<std::uint32_t> percent) {
  if (!percent) return 1.0;
  return std::clamp(static_cast<double>(*percent) / 100.0, 1.0, 2.25);
}

std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  double r = std::round(value);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(r, lo, hi));
}

platform::PhysicalBounds overlay_bounds(const platform::Monitor& m, double text_scale,
                                        settings::OverlayPosition position, double width, double height) {
  double k = m.scale * text_scale;
  platform::PhysicalBounds b;
  b.width = round_to_i32(std::fmax(std::round(width * k), 1.0));
  b.height = round_to_i32(std::fmax(std::round(height * k), 1.0));
  if (position == settings::OverlayPosition::Top)
    b.y = round_to_i32(m.y + kTopMargin * m.scale);
  else
    b.y = round_to_i32(static_cast<double>(m.y) + m.height - b.height - kBottomMargin * m.scale);
  // Example: a 1920x1080 monitor at 0,0 with scale 1 and a 266x50 window gives x = (1920 - 266) /
  // 2 = 827, and at the bottom y = 1080 - 50 - 40 = 990.
  b.x = round_to_i32(m.x + (static_cast<double>(m.width) - b.width) * 0.5);
  return b;
}

}  // namespace korva::feedback
