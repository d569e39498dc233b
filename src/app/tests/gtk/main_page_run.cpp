/*
 * Runs the application's real page side in GTK windows on the test display and lets a test drive
 * it with X input. drive_main_page puts the GTK desktop over a simulated platform, installs the
 * pages, keeps every "page-report" event in arrival order, and hands the test an await function
 * that keeps sending its script to each main-page view until the report of a given index arrives;
 * the run ends once the test's drive function returns. settled_main_window and screen_point turn a
 * page's coordinates into screen coordinates for xdotool. open_history opens a history manager on
 * a data folder with settings services that do nothing.
 */
#include "main_page_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/assembly.h"
#include "app/page_bridge.h"
#include "app/platform_choice.h"
#include "history/manager.h"
#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/tests/x11_test_support.h"

namespace korva::app::testing {

namespace {

using nlohmann::json;

// Every view of the main page: an earlier run in the same process may have
// left its window behind, and the list of windows has no order to tell which
// is this run's, so the script goes to each (a page whose core is gone reports
// to nobody).
std::vector<WebKitWebView*> main_page_views() {
  std::vector<WebKitWebView*> found;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
    // Only views showing the root of the page scheme count; a view that has navigated elsewhere is
    // left out.
    if (uri && std::string(uri) == "korva://localhost/") found.push_back(WEBKIT_WEB_VIEW(child));
  }
  // Frees only the list; the windows themselves are not referenced by it.
  g_list_free(tops);
  return found;
}

}  // namespace

void install_gtk_pages(const shell::App& app, const platform::Platform& platform, platform::gtk::PageBridge& windows,
                       const AssemblyOptions& options) {
  auto registry = std::make_shared<ipc::Registry>();
  register_all_commands(*registry);
  // One context built from the platform is shared by the router's pages and the GTK bridge, so
  // both answer from the same state.
  auto context = std::make_shared<const webui::AppContext>(build_context(platform));
  install_pages(app, registry, context, options, platform);
  connect_gtk_pages(app, windows, context, options.data_dir);
}

MainPageRun drive_main_page(const std::filesystem::path& data, const char* script,
                            const std::function<void(const AwaitReport&)>& drive) {
  platform::gtk::GtkDesktop desktop = platform::gtk::make_gtk_desktop();
  platform::sim::SimPlatform sim = make_sim_desktop();
  platform::Platform platform = sim.platform();
  // Only windows, display, tray and dialogs are real GTK; everything else, such as system
  // settings, stays simulated.
  platform.windows = desktop.windows;
  platform.display = desktop.display;
  platform.tray = desktop.tray;
  platform.dialogs = desktop.dialogs;

  shell::AppOptions app_options;
  app_options.app_data_dir = data;
  app_options.loop = desktop.loop;
  shell::App app = shell::App::create(app_options);
  AssemblyOptions options;
  options.data_dir = data;
  MainPageRun run;
  // Each start failure is kept as "what: error"; capturing run by reference holds because the app
  // runs and ends inside this function.
  options.start_failure = [&](std::string_view what, std::string_view error) {
    run.start_failures.push_back(std::string(what) + ": " + std::string(error));
  };
  install_gtk_pages(app, platform, *desktop.windows, options);
  app.set_setup_hook([&](const shell::App& a) { return setup_app(a, options, platform); });

  std::mutex mu;
  std::condition_variable cv;
  app.listen("page-report", [&](const shell::Payload& payload, const shell::EventTarget&) {
    std::lock_guard l(mu);
    // The payload goes through text to become plain JSON; reports are indexed by arrival, so index
    // 1 is the second report whichever script step sent it.
    run.reports.push_back(json::parse(payload.dump()));
    // run.report keeps the first report, which single-report tests check.
    if (!run.report) run.report = run.reports.front();
    cv.notify_all();
  });

  // The script goes to the page again every half second while a report is
  // awaited: it may come before the page is there.
  const AwaitReport await_report = [&](std::size_t index, std::chrono::seconds limit) -> std::optional<json> {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock l(mu);
    // The lock is dropped while posting so the listener on the loop thread can take it; the script
    // runs on the loop because WebKit calls belong to the GTK thread. With a 60 s limit the script
    // is sent up to about 120 times, so the scripts must ignore repeats.
    while (run.reports.size() <= index && std::chrono::steady_clock::now() < deadline) {
      l.unlock();
      desktop.loop->post([script] {
        for (WebKitWebView* view : main_page_views())
          webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      });
      l.lock();
      cv.wait_for(l, std::chrono::milliseconds(500), [&] { return run.reports.size() > index; });
    }
    // Past the deadline without that report the answer is empty.
    if (run.reports.size() <= index) return std::nullopt;
    return run.reports[index];
  };
  // The driver thread runs the test's steps and then exits the app, which makes app.run below
  // return; it is joined before shutdown.
  std::thread driver([&] {
    drive(await_report);
    app.exit(0);
  });
  run.code = app.run();
  driver.join();
  // The assembly's shutdown comes before the app's own.
  shutdown_app(app);
  app.shutdown();
  return run;
}

MainPageRun run_main_page(const std::filesystem::path& data, const char* script, std::chrono::seconds wait,
                          const std::function<void(const std::optional<json>&)>& while_running) {
  return drive_main_page(data, script, [&](const AwaitReport& await_report) {
    // Waits only for the first report and passes it on, possibly empty.
    const std::optional<json> report = await_report(0, wait);
    if (while_running) while_running(report);
  });
}

std::shared_ptr<history::HistoryManager> open_history(const std::filesystem::path& data) {
  history::HistoryServices services;
  // The history sees the given folder and default settings; its updates and emitted events are
  // dropped.
  services.resolve_data_dir = [data]() -> std::expected<std::filesystem::path, std::string> { return data; };
  services.get_settings = [] { return settings::AppSettings{}; };
  services.update_settings = [](const std::function<void(settings::AppSettings&)>&) {};
  services.emit_update = [](const nlohmann::ordered_json&) -> std::expected<void, std::string> { return {}; };
  auto manager = history::HistoryManager::create(services);
  // A failure to open is recorded as a test failure and gives a null pointer.
  if (!manager) ADD_FAILURE() << manager.error().display();
  return manager ? *manager : nullptr;
}

namespace {

namespace x11t = platform::linux_impl::x11::testing;

// A number of xwininfo's description, or -1.
int xwininfo_field(const std::string& description, const std::string& name) {
  auto at = description.find(name + ":");
  // For "  Width: 500" and name "Width" this reads 500; stoi skips the space after the colon.
  return at == std::string::npos ? -1 : std::stoi(description.substr(at + name.size() + 1));
}

// The window's place on the screen, read now; none when it cannot be read.
std::optional<std::pair<int, int>> window_origin(const std::string& window) {
  auto described = x11t::output_on_display({"xwininfo", "-id", window});
  if (!described) return std::nullopt;
  return std::pair{xwininfo_field(*described, "Absolute upper-left X"),
                   xwininfo_field(*described, "Absolute upper-left Y")};
}

}  // namespace

std::string settled_main_window() {
  // The title must be exactly "korva"; the first visible match is taken.
  auto ids = x11t::output_on_display({"xdotool", "search", "--onlyvisible", "--name", "^korva$"});
  if (!ids || ids->empty()) return {};
  const std::string window = ids->substr(0, ids->find('\n'));
  if (x11t::on_display({"xdotool", "windowactivate", "--sync", window}) != 0) return {};
  std::optional<std::pair<int, int>> origin;
  // The window counts as settled once its origin is the same five reads in a row, 100 ms apart, or
  // after about ten seconds; it is returned either way.
  for (int still = 0, tries = 0; still < 5 && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = window_origin(window);
    still = now == origin ? still + 1 : 0;
    origin = now;
  }
  return window;
}

std::vector<std::string> screen_point(const std::string& window, double x, double y) {
  const auto origin = window_origin(window);
  // An unreadable origin falls back to the screen's top-left corner.
  if (!origin) return {"0", "0"};
  // Page coordinates are truncated: origin (100, 50) and x 12.7 give "112".
  return {std::to_string(origin->first + static_cast<int>(x)), std::to_string(origin->second + static_cast<int>(y))};
}

}  // namespace korva::app::testing
