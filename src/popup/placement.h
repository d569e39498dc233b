// Where the popup goes: next to a point of the screen (the caret, else the
// mouse cursor), above or below it, inside the work area of the monitor that
// holds the point. Pure functions: the window only gets the rectangle.
//
// Positions and sizes are physical pixels as the display reports monitors;
// the page's size is logical pixels, converted with the effective scale (the
// person's text size times the monitor's scale). Margins and gaps grow with
// the monitor's scale alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/display.h"
#include "platform/webview_windows.h"

namespace korva::popup {

// The page's size at start, and the largest it may ask for (logical pixels).
inline constexpr double kDefaultPageWidth = 452;
inline constexpr double kDefaultPageHeight = 140;
inline constexpr double kMaxPageWidth = 904;
inline constexpr double kMaxPageHeight = 420;

// The placement of the current popup.
struct PopupGeometry {
  double anchor_x = 0;
  double anchor_y = 0;
  double work_x = 0;
  double work_y = 0;
  double work_width = 0;
  double work_height = 0;
  double effective_scale = 1;  // page pixels to screen pixels
  double monitor_scale = 1;    // margins and gaps
  // Where the popup was last put; the anchor with no size before the first
  // placement.
  double placed_x = 0;
  double placed_y = 0;
  double placed_width = 0;
  double placed_height = 0;
  bool above = false;  // the popup goes above the anchor, else below
  friend bool operator==(const PopupGeometry&, const PopupGeometry&) = default;

  // Whether `p` lies inside the placed rectangle.
  bool placed_contains(platform::ScreenPoint p) const;
};

// The monitor for `anchor`: the first that holds it; with no anchor or none
// holding it, the primary, else the first; none without monitors.
std::optional<platform::Monitor> choose_monitor(std::span<const platform::Monitor> monitors,
                                                const std::optional<platform::Monitor>& primary,
                                                std::optional<platform::ScreenPoint> anchor);

// The monitor's scale times the text size (percent / 100 kept within 1.0 ..
// 2.25; the monitor's scale alone when the system holds no text size).
double effective_scale(double monitor_scale, std::optional<std::uint32_t> text_scale_percent);

// The geometry of a show on `monitor`. Without an anchor the popup is
// attached to the monitor's horizontal centre at a third of its height. It
// goes above the anchor when the room below cannot take the largest popup and
// the room above can, or has more room.
PopupGeometry popup_geometry(const platform::Monitor& monitor, double effective_scale,
                             std::optional<platform::ScreenPoint> anchor);

// The rectangle for a page of `page_width` x `page_height` logical pixels,
// rounded half away from zero: its left edge a little left of the anchor,
// above or below it, kept a margin inside the work area (a popup larger than
// the room sits at the left and top margin).
struct PlacedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const PlacedRect&, const PlacedRect&) = default;
};
PlacedRect place_rect(const PopupGeometry& geometry, double page_width, double page_height);

// A screen coordinate for the window: truncated after clamping to the 32-bit
// range; NaN becomes 0.
std::int32_t to_i32(double value);
platform::PhysicalBounds to_bounds(const PlacedRect& rect);

}  // namespace korva::popup
