// A whole run of the assembly in this process on the stand-ins: what its start
// tells the person about a missing sound server, and what a quit does to the
// screen before the end of the run waits for what is still under way.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/assembly.h"
#include "app/platform_choice.h"
#include "app/tray_actions.h"
#include "feedback/notice_store.h"
#include "feedback/overlay.h"
#include "ipc/registry.h"
#include "shell/app.h"
#include "webui/context.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;

class AssemblyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-assembly-run-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    // The key that protects API keys is made in the configuration folder.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    if (old_config_) ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the assembly on `sim` with `options`; `in_run` goes on the main
  // loop once the setup is done and must end the run. `after_loop` sees the
  // application once its loop has ended, before the end of the run's waits.
  void run(platform::sim::SimPlatform& sim, AssemblyOptions options, std::function<void(const shell::App&)> in_run,
           std::function<void(const shell::App&)> after_loop) {
    platform::Platform platform = sim.platform();
    shell::AppOptions app_options;
    app_options.app_data_dir = dir_ / "data";
    shell::App app = shell::App::create(app_options);
    auto registry = std::make_shared<ipc::Registry>();
    register_all_commands(*registry);
    options.data_dir = dir_ / "data";
    install_pages(app, registry, std::make_shared<const webui::AppContext>(build_context(platform)), options, platform);
    bool set_up = false;
    app.set_setup_hook([options, platform, &set_up, in_run](const shell::App& hooked) {
      auto done = setup_app(hooked, options, platform);
      set_up = done.has_value();
      hooked.main_loop().post([hooked, in_run] { in_run(hooked); });
      return done;
    });
    ASSERT_EQ(app.run(), 0);
    ASSERT_TRUE(set_up);
    after_loop(app);
    shutdown_app(app);
  }

  fs::path dir_;
  std::optional<std::string> old_config_;
};

// Without a sound server the run still starts, and its main window has a
// notice that says why there is no microphone, without the overlay showing
// it as if a take had failed; with one there is no such notice.
TEST_F(AssemblyRun, AStartWithoutASoundServerSaysSoInANoticeOfTheMainWindow) {
  for (bool no_sound_server : {true, false}) {
    SCOPED_TRACE(no_sound_server ? "no sound server" : "a sound server");
    platform::sim::SimPlatform sim = make_sim_desktop();
    AssemblyOptions options;
    options.no_sound_server = no_sound_server;
    std::vector<feedback::Notice> notices;
    bool overlay_shown = true;
    run(
        sim, options,
        [&](const shell::App& app) {
          notices = app.try_state<feedback::NoticeStore>()->snapshot();
          overlay_shown = sim.windows->is_visible(feedback::kOverlayLabel).value_or(true);
          app.exit(0);
        },
        [](const shell::App&) {});
    if (no_sound_server) {
      EXPECT_EQ(notices, (std::vector<feedback::Notice>{{feedback::NoticeCode::NoMicrophone, feedback::NoticeLevel::Error,
                                                         feedback::NoticeSource::Dictation, "no_sound_server"}}));
    } else {
      EXPECT_TRUE(notices.empty());
    }
    EXPECT_FALSE(overlay_shown);
  }
}

// The tray's quit with the main window and the overlay shown: both are
// hidden, and the icon too, by the time the loop has ended, so that nothing
// of korva stands on the screen while the run waits for a model load.
TEST_F(AssemblyRun, TheTraysQuitHidesEveryWindowAndTheIconBeforeTheLoopEnds) {
  platform::sim::SimPlatform sim = make_sim_desktop();
  std::vector<std::string> shown_before, shown_after;
  const auto shown = [&] {
    std::vector<std::string> out;
    for (const std::string& label : sim.windows->labels())
      if (sim.windows->is_visible(label).value_or(false)) out.push_back(label);
    std::sort(out.begin(), out.end());
    return out;
  };
  bool icon_before = false, icon_after = true;
  run(
      sim, AssemblyOptions{},
      [&](const shell::App& app) {
        ASSERT_TRUE(sim.windows->show("main").has_value());
        ASSERT_TRUE(sim.windows->show(feedback::kOverlayLabel).has_value());
        shown_before = shown();
        icon_before = sim.tray->shown().visible;
        handle_tray_menu_event(app, "quit");
      },
      [&](const shell::App&) {
        shown_after = shown();
        icon_after = sim.tray->shown().visible;
      });
  EXPECT_EQ(shown_before, (std::vector<std::string>{"main", std::string(feedback::kOverlayLabel)}));
  EXPECT_TRUE(icon_before);
  EXPECT_TRUE(shown_after.empty()) << shown_after.front();
  EXPECT_FALSE(icon_after);
}

}  // namespace
}  // namespace korva::app
