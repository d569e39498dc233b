// The settings of a running application as its parts reach them, also from
// threads of a take that a quit did not wait out.
#include <gtest/gtest.h>

#include "settings/app_state.h"
#include "settings/weak_settings.h"
#include "test_support.h"

namespace korva::settings {
namespace {

// The system's languages are read once per process: these are the ones that
// the test of that reading expects, so the tests may share a process in any
// order.
std::shared_ptr<platform::sim::SimSystemSettings> english_system() {
  return std::make_shared<platform::sim::SimSystemSettings>(
      platform::sim::SimSystemSettings::State{{"en-US"}, std::vector<std::string>{"en-US", "zh-TW"}, std::nullopt});
}

TEST(SettingsOfTheApp, OnceTheStateIsReleasedTheReaderGivesDefaultsAndTheWriterStoresNothing) {
  testing::Env env;
  shell::AppOptions options;
  options.app_data_dir = env.dir.path();
  shell::App app = shell::App::create(options);
  manage_settings(app, english_system(), env.keys, {});
  (void)update_settings(app, [](AppSettings& s) { s.selected_model = "mine"; });
  auto read = settings_reader(app);
  auto write = settings_writer(app);
  EXPECT_EQ(read().selected_model, "mine");

  std::shared_ptr<SettingsState> kept = app.try_state<SettingsState>();
  app.release_state();
  EXPECT_EQ(read().selected_model, AppSettings{}.selected_model);
  write([](AppSettings& s) { s.selected_model = "other"; });
  EXPECT_EQ(kept->store().get_settings().selected_model, "mine");
  EXPECT_EQ(running_settings(app.downgrade()), nullptr);
}

TEST(SettingsOfTheAppDeath, ADirectReadWithoutTheStateStopsTheProcessAndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)get_settings(shell::App::create()), "settings read before the settings state was put in place");
  EXPECT_DEATH(
      {
        shell::App app = shell::App::create();
        app.release_state();
        (void)get_settings(app);
      },
      "settings read after the application let go of its state");
}

}  // namespace
}  // namespace korva::settings
