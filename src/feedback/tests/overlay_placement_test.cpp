// Where the overlay stands, through the overlay over the stand-in display and
// windows: monitor, cursor, display scale, text size and position setting.
#include <cmath>
#include <limits>

#include "feedback/overlay_placement.h"
#include "feedback_fixture.h"

namespace korva::feedback {
namespace {

using platform::Monitor;
using platform::PhysicalBounds;
using platform::ScreenPoint;
using settings::OverlayPosition;

// One placement scenario. primary indexes into monitors, an empty cursor stands for a cursor that
// cannot be read, and an empty text_scale for a display that reports no text size.
struct PlacementCase {
  const char* name;
  std::vector<Monitor> monitors;
  std::optional<std::size_t> primary;
  std::optional<ScreenPoint> cursor;
  std::optional<std::uint32_t> text_scale;
  OverlayPosition position;
  std::string state;
  PhysicalBounds expected;
};

class OverlayPlacement : public testing::FeedbackFixture {};

TEST_F(OverlayPlacement, TableOfMonitorsScalesAndPositions) {
  // Each Monitor is given as name, x, y, width, height and scale factor; the left monitor's x of
  // -1920 puts it beside the primary.
  const Monitor hd{"HD", 0, 0, 1920, 1080, 1.0};
  const Monitor qhd{"QHD", 0, 0, 2560, 1440, 1.25};
  const Monitor left{"Left", -1920, 0, 1920, 1080, 1.0};
  const Monitor uhd{"UHD", 0, 0, 3840, 2160, 1.5};
  // Case hd bottom: x = (1920 - 266) / 2 = 827 and y = 1080 - 50 - 40 = 990. Case qhd bottom
  // scales 266 x 50 by 1.25 x 1.5 = 1.875 to 499 x 94 (from 498.75 and 93.75). Its x = (2560 -
  // 499) / 2 = 1030.5 rounds to 1031, and y = 1440 - 94 - 50 = 1296.
  const PlacementCase cases[] = {
      {"hd bottom", {hd}, 0, ScreenPoint{5, 5}, 100, OverlayPosition::Bottom, "recording", {827, 990, 266, 50}},
      {"hd top", {hd}, 0, ScreenPoint{5, 5}, 100, OverlayPosition::Top, "recording", {827, 4, 266, 50}},
      // The margin scales with the monitor alone: 40 x 1.25, not 40 x 1.875.
      {"qhd bottom", {qhd}, 0, ScreenPoint{5, 5}, 150, OverlayPosition::Bottom, "recording", {1031, 1296, 499, 94}},
      {"qhd card top", {qhd}, 0, ScreenPoint{5, 5}, 150, OverlayPosition::Top, "streaming", {905, 5, 750, 225}},
      {"left of primary, no text size", {hd, left}, 0, ScreenPoint{-100, 500}, std::nullopt, OverlayPosition::Bottom,
       "streaming", {-1160, 920, 400, 120}},
      // 300 % is held at 2.25.
      {"uhd text size capped", {uhd}, 0, ScreenPoint{5, 5}, 300, OverlayPosition::Bottom, "recording",
       {1471, 1931, 898, 169}},
      // 90 % is raised to 1.0.
      {"text size below one", {hd}, 0, ScreenPoint{5, 5}, 90, OverlayPosition::Bottom, "recording", {827, 990, 266, 50}},
      {"cursor between monitors", {left, hd}, 1, ScreenPoint{5000, 5000}, 100, OverlayPosition::Bottom, "recording",
       {827, 990, 266, 50}},
      {"no cursor", {left, hd}, 1, std::nullopt, 100, OverlayPosition::Bottom, "recording", {827, 990, 266, 50}},
      {"cursor on the left monitor", {hd, left}, 0, ScreenPoint{-1, 0}, 100, OverlayPosition::Top, "recording",
       {-1093, 4, 266, 50}},
      {"overlapping monitors: the first in order", {Monitor{"Mirror", 0, 0, 1280, 720, 1.0}, hd}, 1, ScreenPoint{5, 5},
       100, OverlayPosition::Top, "recording", {507, 4, 266, 50}},
      {"unknown state is a pill", {hd}, 0, ScreenPoint{5, 5}, 100, OverlayPosition::Bottom, "whatever",
       {827, 990, 266, 50}},
  };
  // Capped case: 1.5 x 2.25 = 3.375 gives 898 x 169, so x = (3840 - 898) / 2 = 1471 and y = 2160 -
  // 169 - 60 = 1931. Left card: x = -1920 + (1920 - 400) / 2 = -1160 and y = 1080 - 120 - 40 =
  // 920.
  create_window();
  // A cursor on no monitor, or no cursor at all, falls back to the primary index. Overlapping
  // monitors take the first in order that holds the cursor, giving x = (1280 - 266) / 2 = 507.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display_->set_monitors(c.monitors, c.primary);
    display_->set_cursor(c.cursor);
    display_->set_text_scale_percent(c.text_scale);
    set_settings([&](settings::AppSettings& s) { s.overlay_position = c.position; });
    // The state picks the size: streaming is the 400 x 120 card, and every other state here, even
    // an unknown one, is the 266 x 50 pill.
    OverlaySize size = overlay_size(c.state);
    ASSERT_TRUE(overlay_->place(size.width, size.height));
    auto w = *windows_->window(kOverlayLabel);
    // The window's x and y are optional and set only by placing, so they are dereferenced only
    // after a successful place.
    EXPECT_EQ((PhysicalBounds{*w.x, *w.y, static_cast<std::int32_t>(w.width), static_cast<std::int32_t>(w.height)}),
              c.expected);
    EXPECT_FALSE(w.visible) << "placing does not show";
  }
}

TEST_F(OverlayPlacement, CursorFromTheInputSimulationWinsOverTheDisplays) {
  // The application hands in the cursor as the input simulation reads it;
  // while that cannot be read the primary monitor is used.
  const Monitor left{"Left", -1920, 0, 1920, 1080, 1.0};
  const Monitor hd{"HD", 0, 0, 1920, 1080, 1.0};
  display_->set_monitors({left, hd}, 1);
  display_->set_cursor(ScreenPoint{5, 5});
  std::optional<ScreenPoint> simulated;
  // Builds an overlay by hand so that cursor_position can supply the input simulation's cursor in
  // place of the display's.
  OverlayDeps deps;
  deps.windows = windows_;
  deps.display = display_;
  deps.get_settings = [] { return settings::AppSettings{}; };
  deps.clock = clock_;
  deps.cursor_position = [&] { return simulated; };
  Overlay overlay(std::move(deps));
  EXPECT_EQ(overlay.cursor_monitor(), hd) << "no simulated cursor yet: the primary";
  simulated = ScreenPoint{-10, 10};
  // The simulated cursor decides even though the display still reports its cursor on the HD
  // monitor.
  EXPECT_EQ(overlay.cursor_monitor(), left);
}

TEST_F(OverlayPlacement, FailuresCarryTheirTexts) {
  create_window();
  // With no monitors at all, place fails with the cursor-monitor text.
  display_->set_monitors({}, std::nullopt);
  EXPECT_EQ(overlay_->place(266, 50), std::unexpected(std::string("failed to determine the monitor containing the cursor")));
  display_->set_monitors({{"HD", 0, 0, 1920, 1080, 1.0}}, 0);
  display_->fail_monitor_queries("no display");
  EXPECT_FALSE(overlay_->cursor_monitor()) << "failed queries leave no monitor";
  display_->fail_monitor_queries(std::nullopt);

  // A missing native handle and a failed bounds call get different prefixes, each followed by the
  // platform's own text.
  windows_->fail_native(kOverlayLabel, platform::WindowError{platform::WindowError::Kind::NoNativeHandle, "no hwnd"});
  EXPECT_EQ(overlay_->place(266, 50), std::unexpected(std::string("failed to get overlay window handle: no hwnd")));
  windows_->fail_native(kOverlayLabel, platform::WindowError{platform::WindowError::Kind::Failed, "Access is denied."});
  EXPECT_EQ(overlay_->place(266, 50), std::unexpected(std::string("failed to set overlay bounds: Access is denied.")));
}

TEST(OverlayRounding, HalfAwayFromZeroClampedAndNaN) {
  // Halves round away from zero in both directions, which is how 1030.5 became 1031 in the qhd
  // case.
  EXPECT_EQ(round_to_i32(1030.5), 1031);
  EXPECT_EQ(round_to_i32(-1030.5), -1031);
  // Values beyond the int32 range clamp to its limits, and NaN maps to zero.
  EXPECT_EQ(round_to_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(round_to_i32(std::nan("")), 0);
  // A nonsense scale still gives a window of at least one pixel.
  auto b = overlay_bounds({"M", 0, 0, 100, 100, std::nan("")}, 1.0, settings::OverlayPosition::Top, 266, 50);
  EXPECT_EQ(b.width, 1);
  EXPECT_EQ(b.height, 1);
}

}  // namespace
}  // namespace korva::feedback
