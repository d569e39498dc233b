// The home page's translation engine in the application's own main window
// (WebKitGTK on the test display), with the custom server chosen and its
// model set: a new base URL typed into its field (through the X server, as a
// person types) empties the model, and the field says so; a trial translation
// then names the missing model rather than asking for an API key the custom
// server does not need. The page's texts come from the core's real commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main_page_run.h"
#include "platform/tests/x11_test_support.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
namespace x11t = platform::linux_impl::x11::testing;
using nlohmann::json;

// Run in the main page until the home page's engine group shows with the
// stored settings in its fields (what was typed before them would be set
// aside); then reports, each place once it has stayed put for half a second:
// where the base URL field is; once it has the keyboard; once the line under
// the model field shows, that line and where the trial's field is; once that
// field has the keyboard; and what the trial says. Does nothing once it runs,
// so it may be sent again and again.
constexpr const char* kEngineProbe = R"((() => {
  const host = window.__KORVA_HOST__;
  if (!host || window.__trialProbe) return;
  const url = document.querySelector("input[type='url']");
  const trial = document.querySelector('[data-trial] input');
  if (!url || !trial) {
    document.querySelector('button[data-section="korva"]')?.click();
    return;
  }
  if (url.value === '' || ![...document.querySelectorAll('input')].some(i => i.value === 'local-m')) return;
  window.__trialProbe = true;
  const report = r => host.invoke('plugin:event|emit', {event: 'page-report', payload: r});
  const until = async (find, ms) => {
    for (let waited = 0; waited < ms; waited += 100) {
      const found = find();
      if (found) return found;
      await new Promise(r => setTimeout(r, 100));
    }
    return null;
  };
  const placed = async element => {
    let last = '', still = 0, r = null;
    for (let tries = 0; still < 5 && tries < 100; ++tries) {
      element.scrollIntoView({block: 'center'});
      r = element.getBoundingClientRect();
      const now = JSON.stringify([r.x, r.y, r.width, r.height]);
      still = now === last ? still + 1 : 0;
      last = now;
      await new Promise(r => setTimeout(r, 100));
    }
    return {x: r.x, y: r.y, width: r.width, height: r.height};
  };
  const focused = async element => {
    const has = await until(() => document.activeElement === element && document.hasFocus(), 60000);
    return {focused: has === true};
  };
  (async () => {
    report(await placed(url));
    report(await focused(url));
    const cleared = await until(() => document.querySelector('[data-model-cleared]'), 60000);
    report({cleared: cleared?.textContent ?? null, ...(await placed(trial))});
    report(await focused(trial));
    const alert = await until(() => document.querySelector('[data-trial] [role=alert]'), 60000);
    report({alert: alert?.textContent ?? null});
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
  std::string input_failed;
  std::optional<json> cleared, outcome;
  testing::MainPageRun run = testing::drive_main_page(data, kEngineProbe, [&](const testing::AwaitReport& await_report) {
    const std::optional<json> url_field = await_report(0, std::chrono::seconds(150));
    if (!url_field) return;
    const std::string id = testing::settled_main_window();
    if (id.empty()) {
      input_failed = "no visible main window";
      return;
    }
    const auto xdotool = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "xdotool");
      if (x11t::on_display(args) != 0 && input_failed.empty()) input_failed = "xdotool " + args[1] + " failed";
    };
    // Clicks into the field at `where`, as a person's pointer would, until
    // the page reports (as its report `focus_report`) that the field has the
    // keyboard, and types `text` over what it holds. On a busy machine the
    // window manager can take a while to give the window the keyboard; a
    // person would click again, and so does this.
    const auto type_into = [&](const json& where, std::size_t focus_report, const std::string& text) {
      bool focused = false;
      for (int click = 0; click < 3 && !focused; ++click) {
        std::vector<std::string> move = {"mousemove", "--sync"};
        for (const std::string& c : testing::screen_point(
                 id, where["x"].get<double>() + 12, where["y"].get<double>() + where["height"].get<double>() / 2))
          move.push_back(c);
        xdotool(move);
        xdotool({"click", "1"});
        focused = await_report(focus_report, std::chrono::seconds(15)).value_or(json::object()).value("focused", false);
      }
      if (!focused && input_failed.empty()) input_failed = "a field did not take the focus after three clicks";
      xdotool({"key", "ctrl+a"});
      xdotool({"type", "--delay", "20", text});
    };
    type_into(*url_field, 1, "http://127.0.0.1:9/v1");
    xdotool({"key", "Tab"});
    cleared = await_report(2, std::chrono::seconds(90));
    if (!cleared) return;
    // German, into the person's English: a request, which needs a model.
    type_into(*cleared, 3, "Wir sehen uns morgen am Bahnhof, ich warte dort auf dich.");
    xdotool({"key", "Return"});
    outcome = await_report(4, std::chrono::seconds(90));
  });
  std::error_code ec;
  fs::remove_all(data, ec);

  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.start_failures.empty()) << run.start_failures.front();
  ASSERT_TRUE(run.report.has_value()) << "the page reported nothing within 150 s";
  EXPECT_EQ(input_failed, "");
  ASSERT_TRUE(cleared.has_value()) << "the page reported nothing after the base URL was typed";
  EXPECT_EQ((*cleared)["cleared"],
            "The base URL changed, so the model \u201clocal-m\u201d was cleared: choose one this server offers.")
      << *cleared;
  ASSERT_TRUE(outcome.has_value()) << "the trial reported nothing";
  EXPECT_EQ((*outcome)["alert"], "The selected provider has no model: choose one in korva's settings.") << *outcome;
}

}  // namespace
}  // namespace korva::app
