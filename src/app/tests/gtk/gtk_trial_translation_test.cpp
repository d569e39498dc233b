// The home page's translation engine in the application's own main window
// (WebKitGTK on the test display), with the custom server chosen and its
// model set: a new base URL typed into its field empties the model, and the
// field says so; a trial translation then names the missing model rather
// than asking for an API key the custom server does not need. The page's
// texts come from the core's real commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "main_page_run.h"
#include "platform/tests/x11_test_support.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
namespace x11t = platform::linux_impl::x11::testing;
using nlohmann::json;

// Run in the main page until the home page's engine group shows: types a new
// base URL and leaves the field, waits for the line under the model field,
// then translates a German sentence (into the person's English) and reports
// both texts. Does nothing once it runs, so it may be sent again and again.
constexpr const char* kChangeTheServer = R"((() => {
  const host = window.__KORVA_HOST__;
  if (!host || window.__trialProbe) return;
  const url = document.querySelector("input[type='url']");
  const trial = document.querySelector('[data-trial] input');
  if (!url || !trial) {
    document.querySelector('button[data-section="korva"]')?.click();
    return;
  }
  window.__trialProbe = true;
  const report = r => host.invoke('plugin:event|emit', {event: 'page-report', payload: r});
  const type = (input, value) => {
    input.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', {bubbles: true}));
  };
  const until = async (find, ms) => {
    for (let waited = 0; waited < ms; waited += 50) {
      const found = find();
      if (found) return found;
      await new Promise(r => setTimeout(r, 50));
    }
    return null;
  };
  (async () => {
    type(url, 'http://127.0.0.1:9/v1');
    url.blur();
    const cleared = await until(() => document.querySelector('[data-model-cleared]'), 10000);
    type(trial, 'Ich komme heute etwas später nach Hause, warte bitte nicht mit dem Essen auf mich.');
    [...document.querySelectorAll('[data-trial] button')].find(b => !b.hasAttribute('aria-haspopup'))?.click();
    const alert = await until(() => document.querySelector('[data-trial] [role=alert]'), 20000);
    report({cleared: cleared?.textContent ?? null, alert: alert?.textContent ?? null});
  })();
})())";

TEST(GtkTrialTranslation, AServerAddressChangeSaysItEmptiedTheModelAndTheTrialNamesTheMissingModel) {
  x11t::DisplayLock lock;
  ::setenv("DISPLAY", x11t::kTestDisplay, 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  KORVA_REQUIRE_X11_DISPLAY();

  char made[] = "/tmp/korva-trial-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const fs::path data = made;
  std::ofstream(data / "settings_store.json")
      << json{{"settings",
               {{"onboarding_completed", true},
                {"app_language", "en"},
                {"post_process_provider_id", "custom"},
                {"post_process_models", {{"custom", "local-m"}}}}}}
             .dump();
  testing::MainPageRun run = testing::run_main_page(data, kChangeTheServer, std::chrono::seconds(90));
  std::error_code ec;
  fs::remove_all(data, ec);

  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.start_failures.empty()) << run.start_failures.front();
  ASSERT_TRUE(run.report.has_value()) << "the page reported nothing within 90 s";
  EXPECT_EQ((*run.report)["cleared"],
            "The base URL changed, so the model \u201clocal-m\u201d was cleared: choose one this server offers.")
      << *run.report;
  EXPECT_EQ((*run.report)["alert"], "The selected provider has no model: choose one in korva's settings.")
      << *run.report;
}

}  // namespace
}  // namespace korva::app
