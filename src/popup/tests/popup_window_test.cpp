// Showing, placing and hiding the popup window, and the watcher that closes
// it on Escape, a click outside or typing, ticking on a fake clock.
#include "popup_fixture.h"

namespace korva::popup {
namespace {

using namespace std::chrono_literals;
using platform::ScreenPoint;

// The virtual-key code the watcher treats as Escape in these tests.
constexpr std::uint32_t kEscape = 0x1B;

class PopupWindow : public testing::PopupFixture {};

TEST_F(PopupWindow, ShowPlacesRaisesShowsAndAnnouncesToEveryWindow) {
  make_popup();
  show(ScreenPoint{500, 300});
  EXPECT_TRUE(popup_->visible());
  EXPECT_EQ(popup_->generation(), 1u);
  auto w = window();
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(*w.x, 476);
  EXPECT_EQ(*w.y, 314);
  EXPECT_EQ(w.width, 452);
  EXPECT_EQ(w.height, 140);
  EXPECT_EQ(w.topmost_raises, 2) << "placed before and after the show";
  auto placed = popup_->geometry();
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->placed_x, 476);
  EXPECT_EQ(placed->placed_height, 140);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "korva://popup-shown");
  EXPECT_TRUE(ev[0].payload.is_null());
  EXPECT_EQ(ev[0].target, std::nullopt);
  EXPECT_EQ(popup_->running_watchers(), 1);

  // hide_popup hides the window at once and raises the generation to 2, but the watcher thread
  // only sees that change on its next tick, so running_watchers falls to 0 only after tick().
  hide_popup(app_);
  EXPECT_FALSE(window().visible);
  EXPECT_FALSE(popup_->visible());
  EXPECT_EQ(popup_->generation(), 2u);
  EXPECT_EQ(event_names().back(), "korva://popup-hidden");
  EXPECT_EQ(events().back().target, std::nullopt);
  tick();
  EXPECT_EQ(popup_->running_watchers(), 0) << "the watcher ends on its next tick";
  EXPECT_TRUE(popup_->geometry().has_value()) << "the geometry survives the hide";
}

// With no anchor the show uses the display's cursor first; only when that gives nothing is
// fallback_cursor called, so the flag stays false in the first show and turns true in the second.
TEST_F(PopupWindow, WithoutAnAnchorTheCursorThenTheFallbackThenTheMonitorCentre) {
  std::atomic<bool> fallback_asked{false};
  auto d = deps();
  d.fallback_cursor = [&]() -> std::optional<ScreenPoint> {
    fallback_asked = true;
    return ScreenPoint{1000, 100};
  };
  make_popup(std::move(d));
  display_->set_cursor(ScreenPoint{200, 200});
  show(std::nullopt);
  EXPECT_EQ(popup_->geometry()->anchor_x, 200);
  EXPECT_FALSE(fallback_asked);

  display_->set_cursor(std::nullopt);
  show(std::nullopt);
  EXPECT_EQ(popup_->geometry()->anchor_x, 1000);
  EXPECT_TRUE(fallback_asked);
}

// Without a window (make_popup's second argument false) the show logs and returns before it
// touches visibility, the generation, events or the watcher.
TEST_F(PopupWindow, NoWindowOrNoMonitorChangesNothing) {
  make_popup(deps(), false);
  show(ScreenPoint{10, 10});
  EXPECT_EQ(log_count("korva popup: show before create_popup"), 1u);
  EXPECT_FALSE(popup_->visible());
  EXPECT_EQ(popup_->generation(), 0u);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(popup_->running_watchers(), 0);

  platform::WebViewWindowOptions o;
  o.label = std::string(kPopupLabel);
  o.visible = false;
  ASSERT_TRUE(windows_->create(o).has_value());
  // An empty monitor list with no primary index: the show logs, stays hidden, sends nothing and
  // stores no geometry.
  display_->set_monitors({}, std::nullopt);
  show(ScreenPoint{10, 10});
  EXPECT_EQ(log_count("korva popup: no monitor to show on"), 1u);
  EXPECT_FALSE(popup_->visible());
  EXPECT_FALSE(popup_->geometry().has_value());
  EXPECT_TRUE(events().empty());
}

// Each failing show logs its error twice, and both error kinds leave the window's position unset
// while the window is still shown where it was.
TEST_F(PopupWindow, AWindowThatCannotBePlacedKeepsItsPlaceAndSaysWhy) {
  make_popup();
  windows_->fail_native(kPopupLabel, platform::WindowError{platform::WindowError::Kind::NoNativeHandle, "gone"});
  show(ScreenPoint{500, 300});
  EXPECT_EQ(log_count("korva popup: no popup window handle: gone"), 2u);
  windows_->fail_native(kPopupLabel, platform::WindowError{platform::WindowError::Kind::Failed, "refused"});
  show(ScreenPoint{500, 300});
  EXPECT_EQ(log_count("korva popup: failed to place the popup: refused"), 2u);
  EXPECT_FALSE(window().x.has_value());
  EXPECT_TRUE(window().visible) << "shown where it was";
}

// The base 452 x 140 is scaled by the monitor's 1.25 and the 150 % text size, a factor of 1.875:
// 452 gives 847.5 and 140 gives 262.5, and both halves round up to 848 and 263.
TEST_F(PopupWindow, TextScaleAndMonitorScaleSizeThePage) {
  display_->set_monitors({{"Main", 0, 0, 3840, 2160, 1.25}}, 0);
  display_->set_text_scale_percent(150);
  make_popup();
  show(ScreenPoint{100, 100});
  EXPECT_EQ(window().width, 848);
  EXPECT_EQ(window().height, 263);
}

// Ticks are 30 ms apart. The Escape pressed at 100 ms is read on the 120 ms tick but still falls
// within the grace period after the show, so the popup stays; the one pressed at 200 ms hides it,
// and the watcher ends on that same tick.
TEST_F(PopupWindow, EscapeWithinTheGracePeriodIsIgnoredLaterItHides) {
  make_popup();
  show(ScreenPoint{500, 300});
  ticks(3);  // 90 ms
  press_key(kEscape);  // at 100 ms
  ticks(3);  // 120 (seen and ignored), 150, 180
  EXPECT_TRUE(popup_->visible());
  EXPECT_EQ(count_events("korva://popup-hidden"), 0u);
  press_key(kEscape);  // at 200 ms
  tick();
  EXPECT_FALSE(popup_->visible());
  EXPECT_EQ(count_events("korva://popup-hidden"), 1u);
  EXPECT_EQ(popup_->running_watchers(), 0);
}

// A key that is already down when the grace ends is not a press; only a new down seen after the
// grace counts, so the release alone changes nothing and a fresh press is needed to hide.
TEST_F(PopupWindow, EscapeHeldDownAcrossATickCountsOnce) {
  make_popup();
  show(ScreenPoint{500, 300});
  key_source_->replay_one(platform::RawInput{.vk = kEscape, .down = true});
  ticks(6);  // down since before the grace ended: no new press
  EXPECT_TRUE(popup_->visible());
  key_source_->replay_one(platform::RawInput{.vk = kEscape, .down = false});
  tick();
  EXPECT_TRUE(popup_->visible());
  press_key(kEscape);
  tick();
  EXPECT_FALSE(popup_->visible());
}

// The window covers x 476 to 927 and y 314 to 453 inclusive (476 + 452 - 1 and 314 + 140 - 1), so
// a click at x 928 is the first column outside.
TEST_F(PopupWindow, AClickInsideKeepsThePopupAClickOutsideClosesIt) {
  make_popup();
  show(ScreenPoint{500, 300});  // placed at 476, 314, 452 x 140
  ticks(6);
  click(ScreenPoint{480, 320});
  tick();
  EXPECT_TRUE(popup_->visible());
  click(ScreenPoint{927, 453});  // the last pixel inside
  tick();
  EXPECT_TRUE(popup_->visible());
  click(ScreenPoint{928, 320});
  tick();
  EXPECT_FALSE(popup_->visible());
}

// A mouse button that goes down while the cursor position is unknown can't be judged inside or
// outside, so the popup stays open.
TEST_F(PopupWindow, AClickWithoutACursorPositionIsNotJudged) {
  make_popup();
  show(ScreenPoint{500, 300});
  ticks(6);
  key_source_->replay_one(platform::RawInput{.button = platform::MouseButton::Right, .down = true});
  display_->set_cursor(std::nullopt);
  tick();
  EXPECT_TRUE(popup_->visible());
}

// One row: the show's dismiss_on_typing flag, the keys pressed after the grace, and whether the
// popup should end hidden.
struct TypingCase {
  const char* what;
  bool dismiss_on_typing;
  std::vector<std::uint32_t> keys;
  bool hides;
};

// Escape hides the popup in both modes. With dismiss_on_typing, letters and Enter hide it too, but
// the listed modifier, lock and Windows keys never do.
TEST_F(PopupWindow, TypingClosesOnlyTheCheckPopupAndModifiersNeverDo) {
  const TypingCase cases[] = {
      {"letters with typing allowed", false, {'A', 'B'}, false},
      {"Escape with typing allowed", false, {kEscape}, true},
      {"a letter on the check popup", true, {'A'}, true},
      {"Enter on the check popup", true, {0x0D}, true},
      {"modifiers, locks and Windows keys on the check popup", true,
       {0x10, 0x11, 0x12, 0xA0, 0xA3, 0xA5, 0x14, 0x90, 0x91, 0x5B, 0x5C, 0xE8}, false},
  };
  make_popup();
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(c.what);
    show(ScreenPoint{500, 300}, c.dismiss_on_typing);
    ticks(6);
    for (std::uint32_t vk : c.keys) press_key(vk);
    tick();
    EXPECT_EQ(!popup_->visible(), c.hides);
    // Hides a popup the case left open, so every case starts from a hidden window.
    if (popup_->visible()) hide_popup(app_);
    tick();
    // The watcher must have ended before the next case shows again; the assertion stops at the
    // first case that leaves one running, since later counts would include it.
    ASSERT_EQ(popup_->running_watchers(), 0);
  }
}

// A key pressed before the show is not read as typing by the new watcher, even seven ticks later.
TEST_F(PopupWindow, TypingBeforeTheShowDoesNotCloseTheCheckPopup) {
  make_popup();
  press_key('Q');
  show(ScreenPoint{500, 300}, true);
  ticks(7);
  EXPECT_TRUE(popup_->visible());
}

// A second show raises the generation to 2 without a hide; the first watcher sees the changed
// generation on its next tick and exits, leaving one. The window is placed again 24 left of x 800,
// at 776.
TEST_F(PopupWindow, ASecondShowEndsTheFirstWatcherWithoutAHide) {
  make_popup();
  show(ScreenPoint{500, 300});
  show(ScreenPoint{800, 300});
  EXPECT_EQ(popup_->generation(), 2u);
  tick();
  EXPECT_EQ(popup_->running_watchers(), 1);
  EXPECT_TRUE(popup_->visible());
  EXPECT_EQ(*window().x, 776) << "re-placed";
  EXPECT_EQ(count_events("korva://popup-hidden"), 0u);
  EXPECT_EQ(count_events("korva://popup-shown"), 2u);
  ticks(5);
  press_key(kEscape);
  tick();
  EXPECT_FALSE(popup_->visible()) << "the second watcher still works";
}

// start_thread always fails here: the show logs the reason and keeps the popup visible with no
// watcher, so only hide_popup closes it.
TEST_F(PopupWindow, AWatcherThatCannotStartLeavesThePopupUntilHidden) {
  auto d = deps();
  d.start_thread = [](std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  make_popup(std::move(d));
  show_popup(app_, ScreenPoint{500, 300}, false);
  flush();
  EXPECT_EQ(log_count("korva popup: no watcher thread: Resource temporarily unavailable"), 1u);
  EXPECT_TRUE(popup_->visible());
  EXPECT_EQ(popup_->running_watchers(), 0);
  hide_popup(app_);
  EXPECT_FALSE(window().visible);
}

}  // namespace
}  // namespace korva::popup
