// The manager's host over a running application, also for a model load or
// live preview that outlives the end of the run.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/sim/system_settings_sim.h"
#include "settings/app_state.h"
#include "transcription/app_wiring.h"

namespace korva::transcription {
namespace {

namespace fs = std::filesystem;

// After the application releases its state, the host keeps answering with the last settings it
// read and drops changes instead of failing.
TEST(AppHostAtTheEnd, OnceTheStateIsReleasedTheSettingsAreTheLastSeenAndChangesAreDropped) {
  // The process id in the folder name keeps parallel runs of the test binary apart; remove_all
  // clears what an earlier run left.
  const fs::path dir = fs::temp_directory_path() / ("korva-app-host-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  {
    settings::ApiKeyProtection keys{dir / "user.key"};
    shell::AppOptions options;
    options.app_data_dir = dir;
    shell::App app = shell::App::create(options);
    settings::manage_settings(app,
                              std::make_shared<platform::sim::SimSystemSettings>(platform::sim::SimSystemSettings::State{
                                  {"en-US"}, std::vector<std::string>{"en-US"}, std::nullopt}),
                              keys, {});
    (void)settings::update_settings(app, [](settings::AppSettings& s) { s.selected_model = "mine"; });
    AppHost host(app, nullptr);
    EXPECT_EQ(host.get_settings().selected_model, "mine");

    // Holding this pointer keeps the settings state alive after release_state, so the store can
    // still be read below.
    std::shared_ptr<settings::SettingsState> kept = app.try_state<settings::SettingsState>();
    app.release_state();
    EXPECT_EQ(host.get_settings().selected_model, "mine");
    host.update_settings([](settings::AppSettings& s) { s.selected_model = "other"; });
    // The store still says "mine", which shows the update_settings call above never reached it.
    EXPECT_EQ(kept->store().get_settings().selected_model, "mine");
  }
  // The error_code overload makes a failed cleanup silent instead of throwing.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace korva::transcription
