// The end of a whole run in this process: once the application's orderly
// shutdown is done and the run's own handles are gone, nothing the assembly
// built may still hold the application, the command registry or the pages'
// context. Its parts hold one another and the application through managed
// states, listeners and stored callbacks; a cycle among them would keep the
// whole run alive until the process ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/assembly.h"
#include "app/platform_choice.h"
#include "ipc/registry.h"
#include "shell/app.h"
#include "webui/context.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;

// Points XDG_CONFIG_HOME at a scratch folder for one test, so the key that
// protects API keys is made there, and puts the old value back.
class ScopedConfigHome {
 public:
  explicit ScopedConfigHome(const fs::path& dir) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  std::optional<std::string> old_;
};

TEST(AssemblyRelease, AfterShutdownNothingKeepsTheApplicationItsRegistryOrItsPages) {
  fs::path dir = fs::temp_directory_path() / ("korva-assembly-release-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  ScopedConfigHome config(dir / "config");

  shell::WeakApp weak_app;
  std::weak_ptr<const ipc::Registry> weak_registry;
  std::weak_ptr<const webui::AppContext> weak_context;
  bool set_up = false;
  {
    platform::sim::SimPlatform sim = make_sim_desktop();
    platform::Platform platform = sim.platform();
    shell::AppOptions app_options;
    app_options.app_data_dir = dir / "data";
    shell::App app = shell::App::create(app_options);
    weak_app = app.downgrade();

    auto registry = std::make_shared<ipc::Registry>();
    register_all_commands(*registry);
    weak_registry = registry;
    auto context = std::make_shared<const webui::AppContext>(build_context(platform));
    weak_context = context;
    AssemblyOptions options;
    options.data_dir = dir / "data";
    install_pages(app, std::move(registry), std::move(context), options, platform);
    app.set_setup_hook([options, platform, &set_up](const shell::App& hooked) {
      auto done = setup_app(hooked, options, platform);
      set_up = done.has_value();
      // The run ends as soon as it has started.
      hooked.main_loop().post([weak = hooked.downgrade()] {
        if (shell::App live = weak.lock()) live.exit(0);
      });
      return done;
    });
    ASSERT_EQ(app.run(), 0);
    ASSERT_TRUE(set_up);
    EXPECT_TRUE(weak_app.lock()) << "the run's own handle still holds it";
    shutdown_app(app);
  }
  EXPECT_FALSE(weak_app.lock()) << "the application outlived its run";
  EXPECT_TRUE(weak_registry.expired()) << "the command registry outlived the run";
  EXPECT_TRUE(weak_context.expired()) << "the pages' context outlived the run";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace korva::app
