// Pages in real WebKitGTK windows on the test display :99 (scripts/ci-services)
// talking to the application through the page bridge: the commands of every
// subsystem behind the pages' router, the permission sets deciding by the
// label the bridge gives a call. The pages are the test's, served through the
// application's scheme in place of the embedded ones. Without the display the
// tests skip; in CI they fail.
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/assembly.h"
#include "app/platform_choice.h"
#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/tests/x11_test_support.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "shell/app.h"
#include "main_page_run.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
namespace x11t = platform::linux_impl::x11::testing;
using nlohmann::json;

// Shows what get_default_settings answered: the transcribe shortcut and the
// number of settings in large type on a green page (the green comes only
// with the answer), then reports the answer.
constexpr const char* kSettingsPage = R"(<!doctype html><html>
<body style="margin:0;background:#ffffff;font:28px sans-serif"><p id="out">waiting</p><script>
const h = window.__KORVA_HOST__;
h.invoke('get_default_settings').then(s => {
  document.getElementById('out').textContent =
    'transcribe: ' + s.bindings.transcribe.current_binding + ' / ' + Object.keys(s).length + ' settings';
  document.body.style.background = '#00c800';
  requestAnimationFrame(() => requestAnimationFrame(() =>
    h.invoke('plugin:event|emit', {event: 'page-report', payload: {label: h.label, settings: s}})));
}, e => h.invoke('plugin:event|emit', {event: 'page-report', payload: {label: h.label, failed: e}}));
</script></body></html>)";

// Asks the file service for a file of the data folder and reports how the
// call ended.
constexpr const char* kReadFilePage = R"(<!doctype html><html><body><script>
const h = window.__KORVA_HOST__;
const report = r => h.invoke('plugin:event|emit', {event: 'page-report', payload: Object.assign({label: h.label}, r)});
h.invoke('plugin:fs|read_file', {path: '%PATH%'}).then(v => report({read: v}), e => report({refused: e}));
</script></body></html>)";

class GtkPages : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_X11_DISPLAY();
    ::setenv("DISPLAY", x11t::kTestDisplay, 1);
    lock_.emplace();
    char made[] = "/tmp/korva-pages-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    dir_ = made;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Runs the application's page side on the GTK windows with one window per
  // entry of `windows` (label, page path); `pages` are served by path. Waits
  // (20 s at most) until every window's page has emitted "page-report", calls
  // `while_shown` with the windows still up, and gives the reports by label.
  std::map<std::string, json> run_pages(std::map<std::string, std::string> pages,
                                        std::vector<std::pair<std::string, std::string>> windows,
                                        const std::function<void()>& while_shown = {}) {
    platform::gtk::GtkDesktop desktop = platform::gtk::make_gtk_desktop();
    shell::AppOptions app_options;
    app_options.app_data_dir = dir_;
    app_options.loop = desktop.loop;
    shell::App app = shell::App::create(app_options);

    platform::sim::SimPlatform sim = make_sim_desktop();
    platform::Platform platform = sim.platform();
    platform.windows = desktop.windows;
    platform.display = desktop.display;
    platform.tray = desktop.tray;
    platform.dialogs = desktop.dialogs;
    settings::manage_settings(app, platform.system_settings, settings::user_key_protection(), {});

    AssemblyOptions options;
    options.data_dir = dir_;
    testing::install_gtk_pages(app, platform, *desktop.windows, options);
    // The test's pages in place of the embedded ones, on the same scheme.
    desktop.windows->add_scheme(platform::gtk::kPageScheme, [pages](const std::string& uri) {
      const std::string path = uri.substr(uri.find("://localhost") + 12);
      auto it = pages.find(path);
      if (it == pages.end()) return platform::gtk::SchemeResponse{404, {}, {}};
      return platform::gtk::SchemeResponse{200, {{"Content-Type", "text/html"}}, it->second};
    });

    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, json> reports;
    app.listen("page-report", [&](const shell::Payload& payload, const shell::EventTarget&) {
      std::lock_guard lock(mu);
      reports[payload.value("label", std::string())] = json::parse(payload.dump());
      cv.notify_all();
    });
    app.set_setup_hook([&](const shell::App&) -> std::expected<void, std::string> {
      for (const auto& [label, page] : windows) {
        platform::WebViewWindowOptions w;
        w.label = label;
        w.title = "pages-" + label;
        w.page = page;
        w.width = 500;
        w.height = 300;
        if (auto made = desktop.windows->create(w); !made) return std::unexpected(made.error());
      }
      return {};
    });
    std::thread driver([&] {
      {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() == windows.size(); });
      }
      if (while_shown) while_shown();
      app.exit(0);
    });
    EXPECT_EQ(app.run(), 0);
    driver.join();
    std::lock_guard lock(mu);
    return reports;
  }

  std::optional<x11t::DisplayLock> lock_;
  fs::path dir_;
};

// The colour of one pixel of a picture, as ImageMagick writes it ("#RRGGBB").
std::string pixel(const fs::path& picture, int x, int y) {
  auto text = x11t::output_on_display(
      {"convert", picture.string(), "-crop", fmt::format("1x1+{}+{}", x, y), "-depth", "8", "txt:-"});
  if (!text) return {};
  // "# ImageMagick pixel enumeration: …", then "0,0: (r,g,b)  #RRGGBB  name".
  auto at = text->find('#', text->find('\n'));
  return at == std::string::npos ? std::string() : text->substr(at, 7);
}

TEST_F(GtkPages, APageAsksForTheDefaultSettingsThroughTheRouterAndShowsTheAnswer) {
  // Kept for a look at what the window showed.
  const fs::path shot = fs::path(KORVA_BUILD_DIR) / "Testing" / "gtk-page-default-settings.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  std::optional<std::string> where;
  auto field = [&](const std::string& name) {
    auto at = where->find(name + ":");
    return at == std::string::npos ? -1 : std::atoi(where->c_str() + at + name.size() + 1);
  };
  int x = -1, y = -1, width = -1, height = -1;
  auto reports = run_pages({{"/settings", kSettingsPage}}, {{"main", "/settings"}}, [&] {
    // xwininfo: xdotool counts a decorated window's frame twice in its place.
    where = x11t::output_on_display({"xwininfo", "-name", "pages-main"});
    if (!where) return;
    x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    width = field("Width"), height = field("Height");
    // The page may reach the screen a little after it reported; the last
    // picture is kept.
    for (int i = 0; i < 25; ++i) {
      (void)x11t::on_display({"import", "-window", "root", shot.string()});
      if (pixel(shot, x + width - 10, y + height - 10) == "#00C800") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  ASSERT_EQ(reports.count("main"), 1u) << "the page did not report within 20 s";
  const json& report = reports["main"];
  ASSERT_TRUE(report.contains("settings")) << report.dump();
  const json& s = report["settings"];
  // The answer is the whole default record.
  EXPECT_EQ(s.size(), 67u);
  EXPECT_EQ(s["bindings"]["transcribe"]["current_binding"], "ctrl+space");
  EXPECT_EQ(s["theme"], "system");
  EXPECT_EQ(s["selected_model"], "");

  // On the screen: the page turned green once the answer was there.
  ASSERT_TRUE(where.has_value());
  ASSERT_EQ(width, 500) << *where;
  ASSERT_EQ(height, 300) << *where;
  ASSERT_TRUE(fs::exists(shot)) << "import -window root wrote no picture";
  EXPECT_EQ(pixel(shot, x + width - 10, y + height - 10), "#00C800") << *where;
  // Dark text on the green: the line with the answer was drawn.
  bool text_drawn = false;
  for (int px = x + 5; px < x + width / 2 && !text_drawn; px += 1)
    for (int py = y + 25; py < y + 60 && !text_drawn; py += 3) {
      const std::string c = pixel(shot, px, py);
      text_drawn = !c.empty() && c != "#00C800";
    }
  EXPECT_TRUE(text_drawn) << "no text on the page";
}

TEST_F(GtkPages, ThePopupWindowIsRefusedReadingFilesWhichTheMainWindowMayAsk) {
  std::ofstream(dir_ / "note.txt") << "secret";
  std::string page = kReadFilePage;
  page.replace(page.find("%PATH%"), 6, (dir_ / "note.txt").string());
  auto reports = run_pages({{"/read", page}}, {{"main", "/read"}, {"korva_popup", "/read"}});
  ASSERT_EQ(reports.size(), 2u) << "not every page reported within 20 s";
  // The main window's permission set grants the file service's reads (the
  // program serves none of them); the popup's grants none.
  EXPECT_EQ(reports["main"]["refused"], "`plugin:fs|read_file` is not available") << reports["main"].dump();
  EXPECT_EQ(reports["korva_popup"]["refused"], "`plugin:fs|read_file` is not allowed in window `korva_popup`")
      << reports["korva_popup"].dump();
}

}  // namespace
}  // namespace korva::app
