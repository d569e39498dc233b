// The overlay's window, events and flags over the stand-in windows, with the
// hide delay on a fake clock.
#include "feedback_fixture.h"

namespace korva::feedback {
namespace {

using namespace std::chrono_literals;

class OverlayTest : public testing::FeedbackFixture {
 protected:
  void show(std::string_view state) {
    // show_overlay runs through run_on_main, and the assertion fails the test if that call did not
    // succeed.
    ASSERT_TRUE(app_.run_on_main([&] { show_overlay(app_, state); }));
    flush();  // the raise posted by the show
  }
};

TEST_F(OverlayTest, ShowPlacesShowsRaisesAndTellsThePageLast) {
  create_window();
  show("recording");
  auto w = *windows_->window(kOverlayLabel);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(*w.x, 827);
  EXPECT_EQ(*w.y, 990);
  // The show raises the window to the top exactly once.
  EXPECT_EQ(w.topmost_raises, 1);
  EXPECT_EQ(overlay_->session(), 1u);
  EXPECT_FALSE(overlay_->card_shown());
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "show-overlay");
  EXPECT_EQ(ev[0].payload.dump(), "\"recording\"");
  EXPECT_FALSE(ev[0].target) << "to every window";
  EXPECT_EQ(log_count("windows overlay bounds: x=827 y=990 width=266 height=50 scale=1 text_scale=1"), 2u)
      << "placed, then placed again";

  // streaming switches to the 400 x 120 card and takes the next session number.
  show("streaming");
  w = *windows_->window(kOverlayLabel);
  EXPECT_EQ(w.width, 400);
  EXPECT_EQ(w.height, 120);
  EXPECT_EQ(overlay_->session(), 2u);
  EXPECT_TRUE(overlay_->card_shown());
}

TEST_F(OverlayTest, HideWaitsThenHidesUnlessANewerShowCame) {
  create_window();
  show("recording");
  take_events();

  // A show within the delay wins: the pending hide only logs, once.
  hide_overlay(app_);
  // hide_overlay announces hide-overlay with a null payload at once; only hiding the window waits.
  EXPECT_EQ(event_names(), std::vector<std::string>{"hide-overlay"});
  EXPECT_TRUE(take_events()[0].payload.is_null());
  clock_->advance(299ms);
  // A show at 299 ms starts a newer session, so the pending hide at 300 ms finds itself stale and
  // only logs.
  show("transcribing");
  advance_until_done(1ms, 1);
  EXPECT_TRUE(visible());
  EXPECT_EQ(log_count("Skipping stale overlay hide: a newer session is showing the overlay"), 1u);

  // Without a show the window goes 300 ms after the hide.
  hide_overlay(app_);
  clock_->advance(299ms);
  flush();
  EXPECT_TRUE(visible()) << "still there during the delay";
  // The window goes exactly 300 ms after the hide.
  advance_until_done(1ms, 2);
  EXPECT_FALSE(visible());

  // A second hide of a hidden window is harmless.
  hide_overlay(app_);
  advance_until_done(300ms, 3);
  EXPECT_FALSE(visible());
  // The hide of the already hidden window was not stale, so the skip message still appears only
  // once.
  EXPECT_EQ(log_count("Skipping stale overlay hide: a newer session is showing the overlay"), 1u);
}

TEST_F(OverlayTest, WithoutTheWindowShowDoesNothingAndHideOnlyClearsFlags) {
  // Without an overlay window, the state call still sets the session and live-card flags. Yet
  // nothing is shown, no session number is taken and no event is sent.
  show_overlay_state(app_, "streaming");
  flush();
  EXPECT_EQ(overlay_->session(), 0u);
  EXPECT_TRUE(overlay_->session_active());
  EXPECT_TRUE(overlay_->live_card());
  // hide clears both flags even with no window.
  hide_overlay(app_);
  EXPECT_FALSE(overlay_->session_active());
  EXPECT_FALSE(overlay_->live_card());
  apply_overlay_position(app_);
  EXPECT_TRUE(events().empty());
  // Neither the hide nor the position call creates a window.
  EXPECT_TRUE(windows_->labels().empty());
}

TEST_F(OverlayTest, WithoutAMonitorTheWindowIsStillShownWhereItStood) {
  create_window();
  // With no monitors placement fails, but the window is still shown where it stood, which here is
  // no position at all.
  display_->set_monitors({}, std::nullopt);
  show("recording");
  EXPECT_TRUE(visible());
  EXPECT_FALSE(windows_->window(kOverlayLabel)->x);
  // Placing before the show and re-asserting after it each log their own failure.
  EXPECT_EQ(log_count("Failed to place recording overlay: failed to determine the monitor containing the cursor"), 1u);
  EXPECT_EQ(log_count("Failed to re-assert recording overlay position: failed to determine the monitor containing "
                      "the cursor"),
            1u);
  EXPECT_EQ(event_names(), std::vector<std::string>{"show-overlay"});
  // A later position update fails the same way and logs under its own wording.
  apply_overlay_position(app_);
  EXPECT_EQ(log_count("Failed to update recording overlay position: failed to determine the monitor containing the "
                      "cursor"),
            1u);
}

TEST_F(OverlayTest, PositionUpdateKeepsTheLastShownSizeAndMovesAHiddenWindow) {
  create_window();
  show("streaming");
  hide_overlay(app_);
  advance_until_done(300ms, 1);
  ASSERT_FALSE(visible());
  set_settings([](settings::AppSettings& s) { s.overlay_position = settings::OverlayPosition::Top; });
  update_overlay_position(app_);
  flush();
  auto w = *windows_->window(kOverlayLabel);
  EXPECT_FALSE(w.visible) << "a position update neither shows nor hides";
  // y = 4 is the top margin on the 1.0-scale HD monitor. The streaming card's 400 width is kept
  // from the last show.
  EXPECT_EQ(*w.y, 4);
  EXPECT_EQ(w.width, 400) << "the card size stays after the hide";
}

TEST_F(OverlayTest, StateRequestsFollowTheStyleAndSetTheFlags) {
  create_window();
  // Style None ignores state requests completely: no flag, no session, no event.
  set_settings([](settings::AppSettings& s) { s.overlay_style = settings::OverlayStyle::None; });
  show_overlay_state(app_, "recording");
  flush();
  EXPECT_FALSE(overlay_->session_active());
  EXPECT_EQ(overlay_->session(), 0u);
  EXPECT_TRUE(events().empty());

  set_settings([](settings::AppSettings& s) { s.overlay_style = settings::OverlayStyle::Minimal; });
  // Under Minimal, a streaming request marks the live card, and the next non-streaming state
  // clears it.
  show_overlay_state(app_, "streaming");
  EXPECT_TRUE(overlay_->session_active());
  EXPECT_TRUE(overlay_->live_card());
  show_overlay_state(app_, "processing");
  EXPECT_FALSE(overlay_->live_card());
  flush();
  // Two shows ran, one per state request, each with its own event.
  EXPECT_EQ(overlay_->session(), 2u);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].payload.dump(), "\"processing\"");
}

TEST_F(OverlayTest, StartUpCreatesTheHiddenWindowOnlyWhenAMonitorIsFound) {
  // Creation needs a monitor to place on; without one no window is made.
  display_->set_monitors({}, std::nullopt);
  create_overlay_window(app_, std::nullopt);
  EXPECT_FALSE(windows_->exists(kOverlayLabel));
  EXPECT_EQ(log_count("Failed to determine overlay position, not creating overlay window"), 1u);

  display_->set_monitors({{"HD", 0, 0, 1920, 1080, 1.0}}, 0);
  // A failing window creation is logged and leaves no window.
  windows_->fail_create("no web view");
  create_overlay_window(app_, std::nullopt);
  EXPECT_EQ(log_count("Failed to create recording overlay window: no web view"), 1u);
  windows_->fail_create(std::nullopt);

  // With a data directory given, the web view gets a webview folder inside it.
  create_overlay_window(app_, dir_ / "Data");
  auto w = windows_->window(kOverlayLabel);
  ASSERT_TRUE(w);
  EXPECT_EQ(log_count("Recording overlay window created successfully (hidden)"), 1u);
  platform::WebViewWindowOptions expected;
  expected.label = "recording_overlay";
  expected.page = "src/overlay/index.html";
  expected.title = "Recording";
  expected.width = 266;
  expected.height = 50;
  expected.visible = false;
  expected.resizable = expected.minimizable = expected.maximizable = expected.closable = false;
  expected.decorations = false;
  expected.shadow = false;
  expected.transparent = true;
  expected.accelerated = false;
  expected.always_on_top = true;
  expected.focused = false;
  expected.focusable = false;
  expected.skip_taskbar = true;
  expected.data_directory = dir_ / "Data" / "webview";
  EXPECT_EQ(w->options, expected);
  EXPECT_FALSE(w->visible);
  EXPECT_FALSE(w->x) << "no position at creation";
}

}  // namespace
}  // namespace korva::feedback
