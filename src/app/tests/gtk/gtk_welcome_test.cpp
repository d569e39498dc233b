// The first-run welcome in the application's own main window (720 by 600, the
// embedded main page in WebKitGTK on the test display), light and then dark:
// the page fits the window without scrolling either way, and the box that
// offers the voice model takes the theme's colours.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// Run in the main page once the welcome shows: measures the document and the
// voice box after the fonts loaded, switches the page to the dark theme the
// way the page applies a theme, measures again and reports both.
constexpr const char* kMeasure = R"((() => {
  const host = window.__KORVA_HOST__;
  if (!host || window.__fitProbe || !document.querySelector('[data-welcome-voice]')) return;
  window.__fitProbe = true;
  const frames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const measure = () => {
    const e = document.scrollingElement;
    const box = getComputedStyle(document.querySelector('[data-welcome-voice]'));
    return {theme: document.documentElement.getAttribute('data-theme'), width: innerWidth, height: innerHeight,
            scrollWidth: e.scrollWidth, clientWidth: e.clientWidth, scrollHeight: e.scrollHeight,
            clientHeight: e.clientHeight, boxBackground: box.backgroundColor, boxColor: box.color,
            page: getComputedStyle(document.documentElement).backgroundColor};
  };
  (async () => {
    await document.fonts.ready;
    await frames();
    const light = measure();
    document.documentElement.setAttribute('data-theme', 'dark');
    await frames();
    host.invoke('plugin:event|emit', {event: 'page-report', payload: {light, dark: measure()}});
  })();
})())";

// The relative luminance of a CSS "rgb(r, g, b)" colour, 0 (black) to 1.
double luminance(const std::string& css) {
  double c[3] = {0, 0, 0};
  if (std::sscanf(css.c_str(), "rgb(%lf, %lf, %lf", &c[0], &c[1], &c[2]) != 3) return -1;
  return (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) / 255.0;
}

TEST(GtkWelcome, FitsTheMainWindowWithoutScrollingAndTheVoiceBoxFollowsTheTheme) {
  x11t::DisplayLock lock;
  ::setenv("DISPLAY", x11t::kTestDisplay, 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  KORVA_REQUIRE_X11_DISPLAY();

  char made[] = "/tmp/korva-welcome-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const fs::path data = made;
  std::ofstream(data / "settings_store.json")
      << json{{"settings", {{"onboarding_completed", false}, {"theme", "light"}, {"app_language", "en"}}}}.dump();
  testing::MainPageRun run = testing::run_main_page(data, kMeasure, std::chrono::seconds(90));
  std::error_code ec;
  fs::remove_all(data, ec);

  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.start_failures.empty()) << run.start_failures.front();
  ASSERT_TRUE(run.report.has_value()) << "the page reported nothing within 90 s";
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    const json& m = (*run.report)[theme];
    EXPECT_EQ(m["theme"], theme) << m;
    EXPECT_EQ(m["width"], 720) << m;
    EXPECT_EQ(m["height"], 600) << m;
    EXPECT_LE(m["scrollWidth"].get<int>(), m["clientWidth"].get<int>()) << m;
    EXPECT_LE(m["scrollHeight"].get<int>(), m["clientHeight"].get<int>()) << m;
    // The box is of the page's lightness, and its text of the other.
    const double page = luminance(m["page"]), box = luminance(m["boxBackground"]), text = luminance(m["boxColor"]);
    const bool dark = std::string(theme) == "dark";
    EXPECT_EQ(page < 0.5, dark) << m;
    EXPECT_EQ(box < 0.5, dark) << m;
    EXPECT_EQ(text > 0.5, dark) << m;
  }
}

}  // namespace
}  // namespace korva::app
