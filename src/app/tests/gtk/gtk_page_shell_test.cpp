// The page's transport in the application's own window: a WebKitGTK window on
// the test display loads the test page of web/e2e/probe, whose script calls
// `is_portable` through web/src/shell and the generated bindings; the call
// goes through the window layer, the page bridge, the pages' router and the
// command registry, and the answer comes back into the page, which writes it
// into its title. The title is read from the X server as a person's tools
// would (xdotool).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/assembly.h"
#include "app/platform_choice.h"
#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/tests/x11_test_support.h"
#include "main_page_run.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
using platform::linux_impl::x11::testing::DisplayLock;
using platform::linux_impl::x11::testing::output_on_display;

// The test page's files under /__probe__/, as the browser fixtures serve them.
platform::gtk::SchemeResponse serve_probe(const std::string& uri) {
  constexpr std::string_view kPrefix = "korva://localhost/__probe__/";
  std::string path = uri.substr(0, uri.find_first_of("?#"));
  if (!path.starts_with(kPrefix) || path.find("..") != std::string::npos) return {404, {}, {}};
  fs::path file = fs::path(KORVA_WEB_PROBE) / path.substr(kPrefix.size());
  std::ifstream in(file, std::ios::binary);
  if (!in) return {404, {}, {}};
  std::ostringstream body;
  body << in.rdbuf();
  std::string type = file.extension() == ".html" ? "text/html" : file.extension() == ".js" ? "text/javascript" : "application/octet-stream";
  return {200, {{"Content-Type", type}}, body.str()};
}

// The window layer keeps the title it was built with; here the window shows
// its page's title, so that the X server has the page's answer.
void follow_page_title(const char* window_title) {
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    GtkWindow* w = GTK_WINDOW(t->data);
    const char* title = gtk_window_get_title(w);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (!title || std::string(title) != window_title || !child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    g_signal_connect(child, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer window) {
                       const char* page_title = webkit_web_view_get_title(view);
                       if (page_title && *page_title) gtk_window_set_title(GTK_WINDOW(window), page_title);
                     }),
                     w);
  }
  g_list_free(tops);
}

TEST(GtkPageShell, ThePageCallsIsPortableThroughTheShellAndShowsTheBareAnswerInItsTitle) {
  DisplayLock lock;
  ::setenv("DISPLAY", platform::linux_impl::x11::testing::kTestDisplay, 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  KORVA_REQUIRE_X11_DISPLAY();
  ASSERT_TRUE(fs::exists(fs::path(KORVA_WEB_PROBE) / "index.html")) << "the test page is built by korva_web_probe";

  fs::path data = fs::temp_directory_path() / ("korva-gtk-shell-" + std::to_string(::getpid()));
  fs::create_directories(data);
  platform::gtk::GtkDesktop desktop = platform::gtk::make_gtk_desktop();
  platform::Platform platform = make_sim_desktop().platform();
  platform.windows = desktop.windows;

  shell::AppOptions app_options;
  app_options.app_data_dir = data;
  app_options.loop = desktop.loop;
  shell::App app = shell::App::create(app_options);
  AssemblyOptions options;
  options.data_dir = data;
  testing::install_gtk_pages(app, platform, *desktop.windows, options);
  desktop.windows->add_scheme(platform::gtk::kPageScheme, serve_probe);  // in place of the embedded pages

  app.set_setup_hook([&](const shell::App&) -> std::expected<void, std::string> {
    platform::WebViewWindowOptions window;
    window.label = "main";
    window.title = "korva-shell-probe";
    window.page = "/__probe__/index.html?show=isPortable";
    window.width = 320;
    window.height = 200;
    if (auto made = desktop.windows->create(window); !made) return std::unexpected(made.error());
    follow_page_title("korva-shell-probe");
    return {};
  });

  std::string seen;
  std::atomic<bool> stop = false;
  std::thread watcher([&] {
    // A web process starts slowly on a busy machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto ids = output_on_display({"xdotool", "search", "--name", "^isPortable"});
      if (!ids || ids->empty()) continue;
      std::string id = ids->substr(0, ids->find('\n'));
      if (auto name = output_on_display({"xdotool", "getwindowname", id})) {
        seen = name->substr(0, name->find('\n'));
        break;
      }
    }
    app.exit(0);
  });
  int code = app.run();
  stop = true;
  watcher.join();
  app.shutdown();
  fs::remove_all(data);

  EXPECT_EQ(code, 0);
  // The command's bare boolean, not a result record.
  EXPECT_EQ(seen, "isPortable=false");
}

}  // namespace
}  // namespace korva::app
