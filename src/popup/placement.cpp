/*
 * Computes the popup's rectangle in two steps. popup_geometry fixes the work area, the anchor and
 * the side once per show, and place_rect turns the current page size into a clamped rectangle, so
 * a later size change only runs place_rect again. choose_monitor and effective_scale supply
 * popup_geometry's inputs, and to_bounds converts the result for the window.
 */
#include "popup/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korva::popup {

namespace {

constexpr double kMargin = 8;     // to the work area's edges
constexpr double kGap = 14;       // between the anchor and the popup
constexpr double kLeftShift = 24; // of the popup's left edge, left of the anchor

}  // namespace

bool PopupGeometry::placed_contains(platform::ScreenPoint p) const {
  return placed_x <= p.x && p.x < placed_x + placed_width && placed_y <= p.y && p.y < placed_y + placed_height;
}

std::optional<platform::Monitor> choose_monitor(std::span<const platform::Monitor> monitors,
                                                const std::optional<platform::Monitor>& primary,
                                                std::optional<platform::ScreenPoint> anchor) {
  if (anchor) {
    for (const platform::Monitor& m : monitors)
      if (m.contains(*anchor)) return m;
  }
  if (primary) return primary;
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

double effective_scale(double monitor_scale, std::optional<std::uint32_t> text_scale_percent) {
  if (!text_scale_percent) return monitor_scale;
  // A text size of 150% on a monitor at 1.25 gives 1.5 * 1.25 = 1.875, while 80% is raised to 1.0,
  // so the text size never shrinks the popup.
  return std::min(std::max(*text_scale_percent / 100.0, 1.0), 2.25) * monitor_scale;
}

PopupGeometry popup_geometry(const platform::Monitor& monitor, double v, std::optional<platform::ScreenPoint> anchor) {
  PopupGeometry g;
  // A monitor that reports a zero-sized work area falls back to its full bounds.
  if (monitor.work_width != 0 && monitor.work_height != 0) {
    g.work_x = monitor.work_x;
    g.work_y = monitor.work_y;
    g.work_width = monitor.work_width;
    g.work_height = monitor.work_height;
  } else {
    g.work_x = monitor.x;
    g.work_y = monitor.y;
    g.work_width = monitor.width;
    g.work_height = monitor.height;
  }
  const double s = monitor.scale;
  g.monitor_scale = s;
  g.effective_scale = v;
  if (anchor) {
    g.anchor_x = anchor->x;
    g.anchor_y = anchor->y;
  } else {
    g.anchor_x = monitor.x + monitor.width * 0.5;
    g.anchor_y = monitor.y + monitor.height / 3.0;
  }
  // At scale 1, with a largest popup of 420, a work area of 0..1040 and an anchor at y 900 leave
  // 1032 - 914 = 118 below and 886 - 8 = 878 above, so the popup goes above.
  const double room_below = (g.work_y + g.work_height - kMargin * s) - (g.anchor_y + kGap * s);
  const double room_above = (g.anchor_y - kGap * s) - (g.work_y + kMargin * s);
  const double tallest = kMaxPageHeight * v;
  g.above = room_below < tallest && (room_above >= tallest || room_below < room_above);
  g.placed_x = g.anchor_x;
  g.placed_y = g.anchor_y;
  return g;
}

PlacedRect place_rect(const PopupGeometry& g, double page_width, double page_height) {
  const double v = g.effective_scale;
  const double s = g.monitor_scale;
  const double pw = std::max(std::round(v * page_width), 1.0);
  const double ph = std::max(std::round(v * page_height), 1.0);
  const double m = kMargin * s;
  const double min_x = g.work_x + m;
  // At s 1.25 and v 1.5, a 452-wide page becomes 678 pixels; in a work area of 0..1920, an anchor
  // at 1900 wants x 1870, which is capped at 1920 - 10 - 678 = 1232.
  const double max_x = std::max(g.work_x + g.work_width - m - pw, min_x);
  const double min_y = g.work_y + m;
  const double max_y = std::max(g.work_y + g.work_height - m - ph, min_y);
  const double want_x = g.anchor_x - kLeftShift * s;
  const double want_y = g.above ? g.anchor_y - kGap * s - ph : g.anchor_y + kGap * s;
  return PlacedRect{std::round(std::min(std::max(want_x, min_x), max_x)),
                    std::round(std::min(std::max(want_y, min_y), max_y)), pw, ph};
}

std::int32_t to_i32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Clamping before the cast keeps out-of-range values defined; the cast then truncates toward
  // zero, so -3.7 becomes -3.
  return static_cast<std::int32_t>(std::min(std::max(value, lo), hi));
}

platform::PhysicalBounds to_bounds(const PlacedRect& r) {
  return {to_i32(r.x), to_i32(r.y), to_i32(r.width), to_i32(r.height)};
}

}  // namespace korva::popup
