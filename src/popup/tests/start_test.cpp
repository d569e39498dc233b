// The popup's part of the start: its window, the page's listeners once, and
// the demonstration feed only when asked for.
#include "popup_fixture.h"

#include "popup/start.h"

namespace korva::popup {
namespace {

using namespace std::chrono_literals;

// Runs start_popup with the fixture's deps, fails the test when it returns an error, and points
// popup_ at the popup the app now holds.
class PopupStart : public testing::PopupFixture {
 protected:
  void start(PopupStartOptions options = {}) {
    auto started = start_popup(app_, deps(), options);
    ASSERT_TRUE(started.has_value()) << started.error();
    popup_ = app_popup(app_);
  }
};

// The data directory "/portable/Data" gets "webview" appended for the window's web data; the
// window is created hidden, unfocusable, undecorated, transparent and always on top at 452 x 140.
TEST_F(PopupStart, BuildsTheHiddenWindowWithItsAttributes) {
  start({std::filesystem::path("/portable/Data"), false});
  auto w = window();
  platform::WebViewWindowOptions expected;
  expected.label = "korva_popup";
  expected.page = "src/korva/popup/index.html";
  expected.title = "korva";
  expected.width = 452;
  expected.height = 140;
  expected.visible = false;
  expected.resizable = expected.minimizable = expected.maximizable = expected.closable = false;
  expected.decorations = expected.shadow = false;
  expected.transparent = true;
  expected.accelerated = false;
  expected.always_on_top = true;
  expected.focused = expected.focusable = false;
  expected.skip_taskbar = true;
  expected.data_directory = std::filesystem::path("/portable/Data/webview");
  EXPECT_EQ(w.options, expected);
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(log_count("korva popup window created (hidden)"), 1u);
}

// A failed create is only logged: start_popup still succeeds and registers the listeners, so ready
// resends the stored state. When a window with the popup label already exists, start keeps it with
// its title unchanged and logs no creation.
TEST_F(PopupStart, AnExistingWindowIsKeptAndAFailedOneIsOnlyLogged) {
  windows_->fail_create(std::string("no display"));
  start();
  EXPECT_FALSE(windows_->exists(kPopupLabel));
  EXPECT_EQ(log_count("Failed to create korva popup window: no display"), 1u);
  // The listeners are there all the same.
  PopupState s;
  s.job = 1;
  emit_popup(app_, s);
  take_events();
  // Delivers the page's ready event through the app, reaching the listener that start_popup
  // registered.
  app_.deliver_from_page(kPopupLabel, kPopupReadyEvent, nullptr);
  EXPECT_EQ(count_events("korva://popup"), 1u);

  windows_->fail_create(std::nullopt);
  platform::WebViewWindowOptions other;
  other.label = std::string(kPopupLabel);
  other.title = "made before";
  ASSERT_TRUE(windows_->create(other).has_value());
  start();
  EXPECT_EQ(window().options.title, "made before");
  EXPECT_EQ(log_count("korva popup window created (hidden)"), 0u);
}

// Two starts followed by one ready must give a single resend; a second registration of the
// listener would send two.
TEST_F(PopupStart, ListenersAreRegisteredOnce) {
  start();
  start();
  PopupState s;
  s.job = 1;
  emit_popup(app_, s);
  take_events();
  app_.deliver_from_page(kPopupLabel, kPopupReadyEvent, nullptr);
  EXPECT_EQ(count_events("korva://popup"), 1u);
}

// Without the demo flag, four seconds of fake time bring no popup event. With it, the feed's first
// state carries demo job 1,000,000 and empty text.
TEST_F(PopupStart, TheDemoFeedRunsOnlyWhenAskedFor) {
  start();
  for (int i = 0; i < 40; ++i) clock_->advance(100ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count_events("korva://popup"), 0u);

  start({std::nullopt, true});
  ASSERT_TRUE(testing::eventually([&] {
    clock_->advance(100ms);
    return count_events("korva://popup") > 0;
  }));
  const auto first = events().front();
  EXPECT_EQ(first.payload["job"], 1'000'000);
  EXPECT_EQ(first.payload["text"], "");
  // The feed and the watcher end with the application: once it has ended,
  // moving the clock on wakes no one who goes back to sleep.
  app_.exit(0);
  loop_.join();
  loop_ = std::thread([] {});
  for (int i = 0; i < 5; ++i) {
    clock_->advance(100ms);
    std::this_thread::sleep_for(20ms);
  }
  // The first five advances give the feed and the watcher time to notice the exit; after that the
  // count of clock sleeps must stay still, showing no thread still sleeps on the clock.
  const std::uint64_t sleeps = clock_->sleeps();
  for (int i = 0; i < 5; ++i) {
    clock_->advance(100ms);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(clock_->sleeps(), sleeps);
  EXPECT_EQ(popup_->running_watchers(), 0);
}

}  // namespace
}  // namespace korva::popup
