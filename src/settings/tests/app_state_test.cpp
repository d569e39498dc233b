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

// A thread of a take that outlives the end of the run acts on the settings
// the person had, whichever reader it holds and whether or not that reader
// read before; it changes nothing.
TEST(SettingsOfTheApp, OnceTheStateIsReleasedEveryReaderGivesTheLastSettingsAndTheWriterStoresNothing) {
  testing::Env env;
  shell::AppOptions options;
  options.app_data_dir = env.dir.path();
  shell::App app = shell::App::create(options);
  // Made before the state is there, as a part built early would make it.
  auto early = settings_reader(app);
  manage_settings(app, english_system(), env.keys, {});
  // A first start: the history holds nothing the defaults would delete.
  (void)settings_state(app).store().settle_reset([](const AppSettings&) { return false; });
  (void)update_settings(app, [](AppSettings& s) {
    s.selected_model = "mine";
    s.history_limit = 50;
  });
  auto read = settings_reader(app);
  auto unread = settings_reader(app);
  auto write = settings_writer(app);
  auto chosen = retention_chosen_reader(app);
  EXPECT_EQ(read().selected_model, "mine");
  EXPECT_EQ(early().selected_model, "mine");
  EXPECT_TRUE(chosen());

  std::shared_ptr<SettingsState> kept = app.try_state<SettingsState>();
  app.release_state();
  for (const auto& reader : {read, unread, early}) {
    EXPECT_EQ(reader().selected_model, "mine");
    EXPECT_EQ(reader().history_limit, 50u);
  }
  EXPECT_TRUE(chosen());
  write([](AppSettings& s) { s.selected_model = "other"; });
  retention_chooser(app)([](AppSettings& s) { s.history_limit = 1; });
  EXPECT_EQ(kept->store().get_settings().selected_model, "mine");
  EXPECT_EQ(kept->store().get_settings().history_limit, 50u);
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
  // Through the readers that parts hold, too.
  EXPECT_DEATH((void)settings_reader(shell::App::create())(),
               "settings read before the settings state was put in place");
  EXPECT_DEATH((void)retention_chosen_reader(shell::App::create())(),
               "settings read before the settings state was put in place");
}

}  // namespace
}  // namespace korva::settings
