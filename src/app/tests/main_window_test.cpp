// The main window's operations over the stand-in windows: restoring and
// focusing it, its theme, close requests that only hide, the tray's
// visibility and the launch at login, each with the line a failure leaves.
#include <gtest/gtest.h>

#include <mutex>

#include "app/main_window.h"
#include "app/platform_choice.h"
#include "base/log.h"
#include "feedback/tray.h"
#include "platform/sim/sim_launch_at_login.h"
#include "platform/sim/sim_tray.h"
#include "platform/sim/sim_webview_windows.h"

namespace korva::app {
namespace {

using platform::WindowError;
using platform::sim::SimWebViewWindows;

class Lines final : public log::Sink {
 public:
  void write(const log::Record& r) override {
    if (r.target == "korva::sim::windows") return;  // the stand-in's own account of its windows
    std::lock_guard lock(mu_);
    lines_.push_back(fmt::format("{} {}: {}", log::level_name(r.level), r.target, r.message));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_id_ = log::add_sink(lines_);
    ASSERT_TRUE(windows_.create(main_window_spec(std::nullopt)));
  }
  void TearDown() override { log::remove_sink(sink_id_); }

  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  int sink_id_ = 0;
  SimWebViewWindows windows_;
};

TEST_F(MainWindow, BuiltHiddenAtItsSmallestSizeWithPortableBrowserData) {
  auto w = windows_.window("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->options.page, "/");
  EXPECT_EQ(w->options.title, "korva");
  EXPECT_EQ(w->width, 720);
  EXPECT_EQ(w->height, 600);
  EXPECT_EQ(w->options.min_width, 720);
  EXPECT_EQ(w->options.min_height, 600);
  EXPECT_EQ(w->options.data_directory, std::nullopt);
  EXPECT_EQ(main_window_spec(std::filesystem::path("/p/Data")).data_directory, std::filesystem::path("/p/Data/webview"));
}

TEST_F(MainWindow, ShowRestoresShowsAndFocusesAndLogsEachFailedStep) {
  ASSERT_TRUE(windows_.minimize("main"));
  show_main_window(windows_);
  auto w = windows_.window("main");
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->focus_requests, 1);
  EXPECT_TRUE(lines_->take().empty());

  // The native window refuses: unminimize and focus fail, show still runs.
  windows_.fail_native("main", WindowError{WindowError::Kind::Failed, "refused"});
  ASSERT_TRUE(windows_.hide("main"));
  show_main_window(windows_);
  EXPECT_TRUE(windows_.window("main")->visible);
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{
                                "ERROR korva_app_lib: Failed to unminimize webview window: refused",
                                "ERROR korva_app_lib: Failed to focus webview window: refused",
                            }));
}

TEST_F(MainWindow, ShowWithoutAMainWindowNamesTheOthers) {
  SimWebViewWindows windows;
  platform::WebViewWindowOptions options;
  options.label = "recording_overlay";
  ASSERT_TRUE(windows.create(options));
  show_main_window(windows);
  EXPECT_EQ(lines_->take(),
            (std::vector<std::string>{R"(ERROR korva_app_lib: Main window not found. Webview labels: ["recording_overlay"])"}));
}

TEST_F(MainWindow, ThemeFollowsTheSettingAndSystemFollowsTheSystemAgain) {
  apply_window_theme(windows_, settings::Theme::Dark);
  EXPECT_EQ(windows_.window("main")->theme, platform::WindowTheme::Dark);
  apply_window_theme(windows_, settings::Theme::System);
  EXPECT_EQ(windows_.window("main")->theme, std::nullopt);

  windows_.fail_native("main", WindowError{WindowError::Kind::Failed, "no theme"});
  apply_window_theme(windows_, settings::Theme::Light);
  EXPECT_EQ(lines_->take(),
            (std::vector<std::string>{"WARN korva_app_lib::shortcut: Failed to apply window theme: no theme"}));

  SimWebViewWindows empty;
  apply_window_theme(empty, settings::Theme::Dark);
  EXPECT_TRUE(lines_->take().empty()) << "no main window: nothing, no line";
}

TEST_F(MainWindow, CloseRequestsHideEveryWindowAndThemeChangesAreLogged) {
  shell::App app = shell::App::create();
  platform::WebViewWindowOptions overlay;
  overlay.label = "recording_overlay";
  ASSERT_TRUE(windows_.create(overlay));
  ASSERT_TRUE(windows_.show("main"));
  ASSERT_TRUE(windows_.show("recording_overlay"));
  windows_.set_event_handler([&](const platform::WindowEvent& e) { return on_window_event(app, windows_, e); });

  for (const char* label : {"main", "recording_overlay"}) {
    EXPECT_EQ(windows_.request_close(label), true) << label;
    EXPECT_FALSE(windows_.window(label)->visible) << label;
  }
  ASSERT_TRUE(windows_.change_theme("main", platform::WindowTheme::Dark));
  ASSERT_TRUE(windows_.change_theme("main", platform::WindowTheme::Light));
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{"INFO korva_app_lib: Theme changed to: Dark",
                                                      "INFO korva_app_lib: Theme changed to: Light"}));
  app.shutdown();
}

TEST_F(MainWindow, TrayVisibilityIsAppliedAndLogged) {
  shell::App app = shell::App::create();
  set_tray_visible(app, false);
  EXPECT_EQ(lines_->take(),
            (std::vector<std::string>{"ERROR korva_app_lib::tray: Failed to set tray visibility: no tray icon"}));

  auto tray = std::make_shared<platform::sim::SimTray>();
  ASSERT_TRUE(tray->create(std::nullopt, "tip"));
  feedback::TrayDeps deps;
  deps.tray = tray;
  app.manage(std::make_shared<feedback::TrayIcon>(std::move(deps)));
  set_tray_visible(app, false);
  set_tray_visible(app, false);
  EXPECT_FALSE(tray->shown().visible);
  tray->fail(platform::sim::SimTray::Op::SetVisible, "gone");
  set_tray_visible(app, true);
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{
                                "INFO korva_app_lib::tray: Tray visibility set to: false",
                                "INFO korva_app_lib::tray: Tray visibility set to: false",
                                "ERROR korva_app_lib::tray: Failed to set tray visibility: gone",
                            }));
  app.shutdown();
}

TEST_F(MainWindow, AutostartFailureIsOnlyLogged) {
  platform::sim::SimLaunchAtLogin launch;
  apply_autostart(launch, true);
  EXPECT_TRUE(launch.enabled());
  launch.set_failure("no session");
  apply_autostart(launch, false);
  EXPECT_TRUE(launch.enabled());
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{
                                "WARN korva_app_lib::autostart: Failed to apply autostart setting (enabled=false): no session"}));
}

TEST(PlatformChoice, TheVariableDecidesOnceAndUnknownValuesAreNamed) {
  int asked = 0;
  auto desktop = [&](bool answers) {
    return [&asked, answers] {
      ++asked;
      return answers;
    };
  };
  EXPECT_EQ(platform_kind("sim", desktop(true)), PlatformKind::Sim);
  EXPECT_EQ(platform_kind("linux", desktop(false)), PlatformKind::Linux);
  EXPECT_EQ(asked, 0) << "a value given is not second-guessed";
  EXPECT_EQ(platform_kind(std::nullopt, desktop(true)), PlatformKind::Linux);
  EXPECT_EQ(platform_kind(std::nullopt, desktop(false)), PlatformKind::Sim);
  for (const char* bad : {"", "Sim", "windows", "linux "}) {
    auto r = platform_kind(std::string(bad), desktop(true));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), fmt::format("unknown KORVA_PLATFORM value `{}`: use `sim` or `linux`", bad));
  }
}

}  // namespace
}  // namespace korva::app
