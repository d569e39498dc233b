// The main window's operations over the stand-in windows: restoring and
// focusing it, its theme, close requests that only hide, the tray's
// visibility and the launch at login, each with the line a failure leaves.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <mutex>

#include "app/app_commands.h"
#include "app/main_window.h"
#include "app/platform_choice.h"
#include "base/log.h"
#include "feedback/tray.h"
#include "platform/sim/sim_launch_at_login.h"
#include "platform/sim/sim_tray.h"
#include "platform/sim/sim_webview_windows.h"
#include "platform/sim/system_settings_sim.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"

namespace korva::app {
namespace {

using platform::WindowError;
using platform::sim::SimWebViewWindows;

class Lines final : public log::Sink {
 public:
  void write(const log::Record& r) override {
    if (r.target == "korva::sim::windows") return;  // the stand-in's own account of its windows
    std::lock_guard lock(mu_);
    // For example, an ERROR record under target korva_app_lib with message "refused" becomes
    // "ERROR korva_app_lib: refused".
    lines_.push_back(fmt::format("{} {}: {}", log::level_name(r.level), r.target, r.message));
  }
  // Hands back every line gathered so far and empties the buffer, so each expectation sees only
  // the lines since the previous take.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The sink is added before the main window is built, so lines from the build are caught too;
// TearDown removes it by the id add_sink returned.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_id_ = log::add_sink(lines_);
    // A fatal failure here skips the test body, so no test runs without a main window.
    ASSERT_TRUE(windows_.create(main_window_spec(std::nullopt)));
  }
  void TearDown() override { log::remove_sink(sink_id_); }

  // Held as a shared pointer because log::add_sink takes one; the fixture keeps its own reference
  // to read the lines back.
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  int sink_id_ = 0;
  SimWebViewWindows windows_;
};

// Without a data directory the spec leaves browser data unset; with one, it goes in a webview
// subfolder, e.g. /p/Data becomes /p/Data/webview.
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
  // Minimized first, so the show below must also unminimize.
  ASSERT_TRUE(windows_.minimize("main"));
  show_main_window(windows_);
  auto w = windows_.window("main");
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->focus_requests, 1);
  // A show where every step succeeds logs nothing.
  EXPECT_TRUE(lines_->take().empty());

  // The native window refuses: unminimize and focus fail, show still runs.
  windows_.fail_native("main", WindowError{WindowError::Kind::Failed, "refused"});
  // Hidden again, so that visible afterwards proves the show step ran even though the steps around
  // it failed.
  ASSERT_TRUE(windows_.hide("main"));
  show_main_window(windows_);
  EXPECT_TRUE(windows_.window("main")->visible);
  // One line per failed step, unminimize before focus; show itself succeeded, so it has no line.
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{
                                "ERROR korva_app_lib: Failed to unminimize webview window: refused",
                                "ERROR korva_app_lib: Failed to focus webview window: refused",
                            }));
}

// A window set of its own holding only an overlay; the error lists the labels that do exist.
TEST_F(MainWindow, ShowWithoutAMainWindowNamesTheOthers) {
  SimWebViewWindows windows;
  platform::WebViewWindowOptions options;
  options.label = "recording_overlay";
  ASSERT_TRUE(windows.create(options));
  show_main_window(windows);
  EXPECT_EQ(lines_->take(),
            (std::vector<std::string>{R"(ERROR korva_app_lib: Main window not found. Webview labels: ["recording_overlay"])"}));
}

// The main window destroyed from outside is gone from the windows; asking for
// it (the tray's "Settings...", a second launch, a page) builds it again as it
// was built at start, with the settings' theme, and shows it. Without the start-up
// description to build it from, the labels are logged as before.
TEST_F(MainWindow, AskingForADestroyedMainWindowBuildsItAgainWithTheSettingsTheme) {
  // The folder name carries the process id, so runs in parallel do not share settings files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("korva-main-window-{}", ::getpid());
  shell::AppOptions app_options;
  app_options.app_data_dir = dir;
  shell::App app = shell::App::create(app_options);
  settings::ApiKeyProtection keys{dir / "user.key"};
  // Settings are managed before the update, so the Dark theme is stored where the rebuild reads
  // it.
  settings::manage_settings(app, std::make_shared<platform::sim::SimSystemSettings>(), keys, {});
  settings::update_settings(app, [](settings::AppSettings& s) { s.theme = settings::Theme::Dark; });
  auto windows = std::make_shared<SimWebViewWindows>();
  auto ports = std::make_shared<AppPorts>();
  ports->windows = windows;
  // This stored spec is what a rebuild builds the main window from.
  ports->main_window = main_window_spec(std::filesystem::path("/p/Data"));
  app.manage(ports);

  ASSERT_TRUE(windows->create(*ports->main_window));
  show_main_window(app);
  EXPECT_TRUE(windows->window("main")->visible);
  // A rebuilt window would carry the Dark theme; nullopt shows the existing window was only shown.
  EXPECT_EQ(windows->window("main")->theme, std::nullopt) << "a window that is there is not built again";
  EXPECT_TRUE(lines_->take().empty());

  // No event handler: the close goes through, as a destroy from outside does.
  ASSERT_EQ(windows->request_close("main"), false);
  ASSERT_FALSE(windows->exists("main"));
  show_main_window(app);
  auto w = windows->window("main");
  ASSERT_TRUE(w);
  // The rebuilt window is built from the exact stored spec.
  EXPECT_EQ(w->options, *ports->main_window);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->focus_requests, 1);
  EXPECT_EQ(w->theme, platform::WindowTheme::Dark);
  EXPECT_EQ(lines_->take(),
            (std::vector<std::string>{"WARN korva_app_lib: The main window was destroyed; building it again"}));

  ASSERT_EQ(windows->request_close("main"), false);
  // The next create fails: the warning comes first, then the build error, then the not-found line
  // with an empty label list.
  windows->fail_create("no display");
  show_main_window(app);
  EXPECT_FALSE(windows->exists("main"));
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{
                                "WARN korva_app_lib: The main window was destroyed; building it again",
                                "ERROR korva_app_lib: Failed to build the main window again: no display",
                                "ERROR korva_app_lib: Main window not found. Webview labels: []",
                            }));

  // With creation working again but no spec left, no rebuild is tried: there is no warning line,
  // only the not-found line.
  windows->fail_create(std::nullopt);
  ports->main_window.reset();
  show_main_window(app);
  EXPECT_FALSE(windows->exists("main"));
  EXPECT_EQ(lines_->take(),
            (std::vector<std::string>{"ERROR korva_app_lib: Main window not found. Webview labels: []"}));
  // The app is shut down before its data folder is removed.
  app.shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST_F(MainWindow, ThemeFollowsTheSettingAndSystemFollowsTheSystemAgain) {
  // An explicit theme sets the window theme; System clears it back to nullopt.
  apply_window_theme(windows_, settings::Theme::Dark);
  EXPECT_EQ(windows_.window("main")->theme, platform::WindowTheme::Dark);
  apply_window_theme(windows_, settings::Theme::System);
  EXPECT_EQ(windows_.window("main")->theme, std::nullopt);

  // A failed theme change is only a warning, under the shortcut target.
  windows_.fail_native("main", WindowError{WindowError::Kind::Failed, "no theme"});
  apply_window_theme(windows_, settings::Theme::Light);
  EXPECT_EQ(lines_->take(),
            (std::vector<std::string>{"WARN korva_app_lib::shortcut: Failed to apply window theme: no theme"}));

  // A window set without a main window: the call does nothing and logs nothing.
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
  // The handler captures app and windows_ by reference; both outlive every event sent below.
  windows_.set_event_handler([&](const platform::WindowEvent& e) { return on_window_event(app, windows_, e); });

  for (const char* label : {"main", "recording_overlay"}) {
    // With the handler set, a close request returns true and the window stays but is hidden, for
    // the overlay as well as the main window.
    EXPECT_EQ(windows_.request_close(label), true) << label;
    EXPECT_FALSE(windows_.window(label)->visible) << label;
  }
  // Each theme change event is logged at INFO with the new theme's name.
  ASSERT_TRUE(windows_.change_theme("main", platform::WindowTheme::Dark));
  ASSERT_TRUE(windows_.change_theme("main", platform::WindowTheme::Light));
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{"INFO korva_app_lib: Theme changed to: Dark",
                                                      "INFO korva_app_lib: Theme changed to: Light"}));
  app.shutdown();
}

TEST_F(MainWindow, TrayVisibilityIsAppliedAndLogged) {
  shell::App app = shell::App::create();
  // No TrayIcon is managed yet, so the call can only log that there is no tray icon.
  set_tray_visible(app, false);
  EXPECT_EQ(lines_->take(),
            (std::vector<std::string>{"ERROR korva_app_lib::tray: Failed to set tray visibility: no tray icon"}));

  auto tray = std::make_shared<platform::sim::SimTray>();
  ASSERT_TRUE(tray->create(std::nullopt, "tip"));
  feedback::TrayDeps deps;
  deps.tray = tray;
  app.manage(std::make_shared<feedback::TrayIcon>(std::move(deps)));
  // Setting the same value twice logs twice: repeats are not skipped.
  set_tray_visible(app, false);
  set_tray_visible(app, false);
  EXPECT_FALSE(tray->shown().visible);
  // SetVisible now fails, so the next call logs the error.
  tray->fail(platform::sim::SimTray::Op::SetVisible, "gone");
  set_tray_visible(app, true);
  EXPECT_EQ(lines_->take(), (std::vector<std::string>{
                                "INFO korva_app_lib::tray: Tray visibility set to: false",
                                "INFO korva_app_lib::tray: Tray visibility set to: false",
                                "ERROR korva_app_lib::tray: Failed to set tray visibility: gone",
                            }));
  app.shutdown();
}

// A failed autostart change leaves the earlier state, enabled, in place and only logs a warning.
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
  // Builds a desktop probe that counts its calls in asked and returns answers; answers is captured
  // by value, so each probe keeps its own.
  auto desktop = [&](bool answers) {
    return [&asked, answers] {
      ++asked;
      return answers;
    };
  };
  EXPECT_EQ(platform_kind("sim", desktop(true)), PlatformKind::Sim);
  EXPECT_EQ(platform_kind("linux", desktop(false)), PlatformKind::Linux);
  // An explicit value never calls the probe.
  EXPECT_EQ(asked, 0) << "a value given is not second-guessed";
  // Unset: a probe answering true picks Linux, false picks Sim.
  EXPECT_EQ(platform_kind(std::nullopt, desktop(true)), PlatformKind::Linux);
  EXPECT_EQ(platform_kind(std::nullopt, desktop(false)), PlatformKind::Sim);
  // Empty, wrong case, another platform and a trailing space are all rejected; only exact "sim"
  // and "linux" pass.
  for (const char* bad : {"", "Sim", "windows", "linux "}) {
    auto r = platform_kind(std::string(bad), desktop(true));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), fmt::format("unknown KORVA_PLATFORM value `{}`: use `sim` or `linux`", bad));
  }
}

// The tray's session bus is found by its address, the runtime folder's bus,
// or dbus-launch on PATH; with none of them the run says why it has no icon.
TEST(TrayBus, TheMissingSessionBusIsNamedOnlyWhenNoWayToOneIsThere) {
  namespace fs = std::filesystem;
  // Named with the process id so parallel runs do not collide.
  const fs::path dir = fs::temp_directory_path() / fmt::format("korva-tray-bus-{}", ::getpid());
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "bin");
  // A socket named "bus" in the runtime folder, as a session's is.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string bus = (dir / "run" / "bus").string();
  // The path must fit in sun_path with its terminating NUL, which the copy below includes.
  ASSERT_LT(bus.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, bus.c_str(), bus.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // A runtime folder with no bus socket in it.
  fs::create_directories(dir / "empty-run");
  // A stub dbus-launch, executable by its owner, for the case that puts bin on PATH.
  std::ofstream(dir / "bin" / "dbus-launch") << "#!/bin/sh\n";
  fs::permissions(dir / "bin" / "dbus-launch", fs::perms::owner_all);

  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  // The three variables' values before the cases, restored after them; nullopt marks one that was
  // unset.
  std::vector<Saved> saved;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PATH"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  struct Case {
    std::optional<std::string> address, runtime, path;
    bool named;
  };
  const std::string no_launcher = (dir / "empty-run").string();
  // Cases in order: an address set, even to a missing path; a runtime folder with a bus;
  // dbus-launch on PATH; an empty address with neither; nothing at all. Only the last two are
  // named.
  for (const Case& c : {Case{"unix:path=/nowhere", std::nullopt, no_launcher, false},
                        Case{std::nullopt, (dir / "run").string(), no_launcher, false},
                        Case{std::nullopt, (dir / "empty-run").string(), (dir / "bin").string(), false},
                        Case{"", (dir / "empty-run").string(), no_launcher, true},
                        Case{std::nullopt, std::nullopt, no_launcher, true}}) {
    // Sets the variable, or unsets it when the case gives nullopt.
    auto put = [](const char* name, const std::optional<std::string>& v) {
      if (v) ::setenv(name, v->c_str(), 1);
      else ::unsetenv(name);
    };
    put("DBUS_SESSION_BUS_ADDRESS", c.address);
    put("XDG_RUNTIME_DIR", c.runtime);
    put("PATH", c.path);
    auto why = tray_without_session_bus();
    EXPECT_EQ(why.has_value(), c.named) << c.address.value_or("(unset)") << " " << c.runtime.value_or("(unset)")
                                        << " " << c.path.value_or("(unset)");
    if (why) {
      EXPECT_TRUE(why->starts_with("No tray icon: the tray needs a D-Bus session bus and a tray host")) << *why;
    }
  }
  // Restores each variable, unsetting those that were unset before.
  for (const Saved& s : saved) {
    if (s.value) ::setenv(s.name, s.value->c_str(), 1);
    else ::unsetenv(s.name);
  }
  ::close(fd);
  // The socket is closed before its folder is removed.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korva::app
