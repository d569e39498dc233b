/*
 * Tests the steps that place the popup, run in order by the first test: choose_monitor picks the
 * monitor, effective_scale combines the monitor and text scales, popup_geometry fixes the work
 * area, the side and an empty starting rectangle, and place_rect with to_bounds turns a page size
 * into window bounds. to_i32 and placed_contains are checked on their own.
 */
#include "popup/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace korva::popup {
namespace {

using platform::Monitor;
using platform::ScreenPoint;

// Builds a monitor with no work area of its own, which popup_geometry then treats as the whole
// monitor.
Monitor monitor(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0) {
  return Monitor{std::move(name), x, y, w, h, scale};
}

Monitor with_work_area(Monitor m, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  m.work_x = x;
  m.work_y = y;
  m.work_width = w;
  m.work_height = h;
  return m;
}

// The primary leaves 40 pixels at the bottom out of its work area, so placements clamp at 1040
// rather than 1080.
const Monitor kPrimary = with_work_area(monitor("P", 0, 0, 1920, 1080), 0, 0, 1920, 1040);
const Monitor kLeftAbove = monitor("L", -1280, -200, 1280, 1024);

// The whole road of a show: monitor, scale, geometry, rectangle.
struct ShowCase {
  const char* what;
  std::vector<Monitor> monitors;
  // Index into monitors of the primary, or none when there is no primary.
  std::optional<std::size_t> primary;
  std::optional<ScreenPoint> anchor;
  std::optional<std::uint32_t> text_scale;
  double page_width;
  double page_height;
  // Name of the monitor choose_monitor must pick.
  const char* monitor;
  bool above;
  platform::PhysicalBounds expected;
};

TEST(PopupPlacement, ShowsNextToTheAnchorInsideTheWorkArea) {
  const Monitor small = with_work_area(monitor("S", 0, 0, 800, 600), 0, 0, 800, 560);
  const Monitor scaled = monitor("N", -1920, -1080, 1920, 1080, 1.25);
  // Worked through: the clamped row puts x at 1920 - 8 - 452 = 1460 and y at 1040 - 8 - 140 = 892;
  // the above row puts y at 1000 - 14 - 140 = 846; the text-scale row sizes 452 x 140 by 1.875 to
  // 847.5 x 262.5, rounded to 848 x 263, and offsets by 24 and 14 times 1.25; the last row's y,
  // -900 + 17.5 = -882.5, rounds to -883.
  const ShowCase cases[] = {
      {"an anchor on a monitor left of and above the primary", {kPrimary, kLeftAbove}, 0, ScreenPoint{-100, -150},
       std::nullopt, 452, 140, "L", false, {-460, -136, 452, 140}},
      {"an anchor outside every monitor: the primary, clamped into its work area", {kLeftAbove, kPrimary}, 1,
       ScreenPoint{5000, 5000}, std::nullopt, 452, 140, "P", true, {1460, 892, 452, 140}},
      {"outside every monitor and no primary: the first", {kLeftAbove, kPrimary}, std::nullopt,
       ScreenPoint{5000, 5000}, std::nullopt, 452, 140, "L", true, {-460, 676, 452, 140}},
      {"no anchor: a third down the primary, the left edge 24 left of its centre", {kLeftAbove, kPrimary}, 1,
       std::nullopt, std::nullopt, 452, 140, "P", false, {936, 374, 452, 140}},
      {"close to the bottom of the work area: above", {kPrimary}, 0, ScreenPoint{500, 1000}, std::nullopt, 452, 140,
       "P", true, {476, 846, 452, 140}},
      {"close to the top: below", {kPrimary}, 0, ScreenPoint{500, 20}, std::nullopt, 452, 140, "P", false,
       {476, 34, 452, 140}},
      {"a page larger than the room sits at the left and top margin", {small}, 0, ScreenPoint{400, 300},
       std::nullopt, 904, 420, "S", true, {8, 8, 904, 420}},
      {"text scale 150 on a monitor of scale 1.25", {kPrimary}, 0, ScreenPoint{100, 100}, 150u, 452, 140, "P", false,
       {100 - 30, 100 + 18, 848, 263}},
      {"halves round away from zero on negative coordinates", {kPrimary, scaled}, 0, ScreenPoint{-1000, -900},
       std::nullopt, 452, 140, "N", false, {-1030, -883, 565, 175}},
  };
  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Monitor> primary;
    if (c.primary) primary = c.monitors[*c.primary];
    auto chosen = choose_monitor(c.monitors, primary, c.anchor);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->name, c.monitor);
    // The text-scale row puts the primary at scale 1.25.
    Monitor m = *chosen;
    if (c.text_scale) m.scale = 1.25;
    const PopupGeometry g = popup_geometry(m, effective_scale(m.scale, c.text_scale), c.anchor);
    EXPECT_EQ(g.above, c.above);
    EXPECT_EQ(to_bounds(place_rect(g, c.page_width, c.page_height)), c.expected);
  }
  // An empty monitor list yields no monitor, even with an anchor given.
  EXPECT_EQ(choose_monitor({}, std::nullopt, ScreenPoint{0, 0}), std::nullopt);
}

TEST(PopupPlacement, ShowStartsWithTheAnchorAsAnEmptyPlacedRectangle) {
  const PopupGeometry g = popup_geometry(kPrimary, 1.0, ScreenPoint{300, 200});
  EXPECT_EQ(g.placed_x, 300);
  EXPECT_EQ(g.placed_y, 200);
  EXPECT_EQ(g.placed_width, 0);
  EXPECT_EQ(g.placed_height, 0);
  // The starting rectangle is empty, so not even the anchor's own point counts as inside it.
  EXPECT_FALSE(g.placed_contains(ScreenPoint{300, 200}));
  EXPECT_EQ(g.work_height, 1040);
  // A monitor without a work area of its own counts as whole.
  EXPECT_EQ(popup_geometry(kLeftAbove, 1.0, std::nullopt).work_height, 1024);
  EXPECT_EQ(popup_geometry(kLeftAbove, 1.0, std::nullopt).work_x, -1280);
}

TEST(PopupPlacement, TextScaleIsKeptWithinOneAndTwoAndAQuarter) {
  // 150 gives 1.25 x 1.5 = 1.875, 250 gives no more than 2.25, and 80 or 0 leave the monitor scale
  // as it is.
  EXPECT_DOUBLE_EQ(effective_scale(1.25, 150), 1.875);
  EXPECT_DOUBLE_EQ(effective_scale(1.0, 250), 2.25);
  EXPECT_DOUBLE_EQ(effective_scale(1.0, 80), 1.0);
  EXPECT_DOUBLE_EQ(effective_scale(1.5, std::nullopt), 1.5);
  EXPECT_DOUBLE_EQ(effective_scale(2.0, 0), 2.0);
}

TEST(PopupPlacement, ChoiceOfAboveComparesTheRoomOnBothSides) {
  // A work area of 500: neither side takes 420, the larger one wins.
  const Monitor short_one = monitor("T", 0, 0, 1000, 500);
  // At y 300 the room above is larger than the room below, at y 200 the reverse, so the side
  // follows the larger room.
  EXPECT_TRUE(popup_geometry(short_one, 1.0, ScreenPoint{10, 300}).above);
  EXPECT_FALSE(popup_geometry(short_one, 1.0, ScreenPoint{10, 200}).above);
  // Exactly 420 below is enough; one less goes above where that has 420.
  const Monitor tall = monitor("T", 0, 0, 1000, 1000);
  EXPECT_FALSE(popup_geometry(tall, 1.0, ScreenPoint{10, 1000 - 8 - 14 - 420}).above);
  EXPECT_TRUE(popup_geometry(tall, 1.0, ScreenPoint{10, 1000 - 8 - 14 - 419}).above);
}

TEST(PopupPlacement, WindowCoordinatesTruncateWithinThirtyTwoBits) {
  EXPECT_EQ(to_i32(2.9), 2);
  EXPECT_EQ(to_i32(-2.9), -2);
  // Out-of-range values saturate at the int32 limits instead of wrapping, and NaN becomes 0.
  EXPECT_EQ(to_i32(3e9), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_i32(-3e9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(to_i32(std::nan("")), 0);
  // A NaN scale gives a NaN size, which reaches the window as 0; the
  // position still keeps the margin.
  PopupGeometry g = popup_geometry(kPrimary, std::nan(""), ScreenPoint{10, 10});
  // x is 10 - 24 = -14, pushed up to the margin 8; y is 10 + 14 = 24.
  EXPECT_EQ(to_bounds(place_rect(g, 452, 140)), (platform::PhysicalBounds{8, 24, 0, 0}));
}

TEST(PopupPlacement, ClicksAreJudgedAgainstThePlacedRectangle) {
  PopupGeometry g;
  g.placed_x = 10;
  g.placed_y = 20;
  g.placed_width = 100;
  g.placed_height = 50;
  EXPECT_TRUE(g.placed_contains(ScreenPoint{10, 20}));
  // The rectangle is half-open: x runs from 10 to 109 and y from 20 to 69, so 110 and 70 fall
  // outside.
  EXPECT_TRUE(g.placed_contains(ScreenPoint{109, 69}));
  EXPECT_FALSE(g.placed_contains(ScreenPoint{110, 20}));
  EXPECT_FALSE(g.placed_contains(ScreenPoint{10, 70}));
  EXPECT_FALSE(g.placed_contains(ScreenPoint{9, 20}));
}

}  // namespace
}  // namespace korva::popup
