// The GTK back-ends on the test display: the main loop, pages served through
// the application's scheme, the page contract's calls, answers and events,
// the refusal of pages of other origins, and the display.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <string_view>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/linux/gtk/gtk_view_pictures.h"
#include "platform/linux/system_settings_linux.h"
#include "platform/sim/sim_tray.h"
#include "platform/tests/x11_test_support.h"
// Last: Xlib's macros (None, Bool, ...) would rename the names of the others.
#include <gdk/gdkx.h>

namespace korva::platform::gtk {
namespace {

using linux_impl::x11::testing::DisplayLock;

// The desktop's GTK settings of this process (read once, when GTK starts):
// the desktop prefers dark themes.
class DesktopGtkSettings {
 public:
  DesktopGtkSettings() {
    char made[] = "/tmp/korva-gtk-config-XXXXXX";
    if (::mkdtemp(made) == nullptr) return;
    dir_ = made;
    std::filesystem::create_directories(dir_ / "gtk-3.0");
    std::ofstream(dir_ / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~DesktopGtkSettings() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before GTK starts, which is in the test's run of the loop.
    static const DesktopGtkSettings desktop_gtk_settings;
    ::setenv("DISPLAY", linux_impl::x11::testing::kTestDisplay, 1);
    // Settings written by a test stay in this process.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  // Runs `work` on the loop's thread and waits for its result (5 s at most).
  template <typename Work>
  auto on_main(Work work) {
    return shell::run_on_main(*desktop_.loop, work, *real_clock(), std::chrono::seconds(5));
  }
  // Changes a key of the desktop's interface settings (GSettings, in memory
  // here) as a desktop's appearance panel changes it.
  void desktop_sets(const char* key, const char* value) {
    ASSERT_TRUE(on_main([key, value] {
                  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
                  g_settings_set_string(settings, key, value);
                  g_settings_sync();
                  g_object_unref(settings);
                }).has_value());
  }
  // A hidden window of the application's pages, on the loop's thread.
  void create_hidden_window(const std::string& label) {
    WebViewWindowOptions options;
    options.label = label;
    options.page = "/";
    options.visible = false;
    ASSERT_TRUE(desktop_.windows->create(options).has_value());
  }
  DisplayLock lock_;
  GtkDesktop desktop_ = make_gtk_desktop();
};

TEST_F(GtkTest, LoopRunsPostedWorkInOrderOnItsThreadAndEndsWithTheExitCode) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& loop = *desktop_.loop;
  std::vector<int> order;
  std::thread::id main_id;
  EXPECT_TRUE(loop.post([&] { order.push_back(1); }));  // before run: waits for the loop
  std::thread other;
  int code = loop.run([&] {
    main_id = std::this_thread::get_id();
    order.push_back(0);
    EXPECT_TRUE(loop.is_main_thread());
    other = std::thread([&] {
      EXPECT_FALSE(loop.is_main_thread());
      for (int i = 2; i <= 4; ++i) loop.post([&order, i] { order.push_back(i); });
      auto answer = shell::run_on_main(loop, [&] { return std::this_thread::get_id(); }, *real_clock(),
                                       std::chrono::seconds(5));
      EXPECT_TRUE(answer.has_value());
      if (answer) {
        EXPECT_EQ(*answer, main_id);
      }
      loop.post([&] {
        loop.exit(7);
        order.push_back(5);  // the task in hand finishes
      });
      loop.post([&] { order.push_back(99); });  // queued after the exit: dropped
    });
  });
  other.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(loop.has_ended());
  EXPECT_FALSE(loop.post([] {}));
}

// A page that exercises the contract and reports what it saw with a last
// call "done".
constexpr const char* kContractPage = R"(<!doctype html><html><body><script>
const h = window.__KORVA_HOST__;
const out = {label: h.label, frozen: Object.isFrozen(h), languages: h.systemLanguages};
h.listen(e => { out.event = e; h.invoke('done', out); });
h.invoke('echo', {a: 1}).then(v => { out.echo = v; return h.invoke('fail'); })
  .catch(e => { out.failed = e; return h.invoke('ready'); });
</script></body></html>)";

// A page of another origin that tries to call, then moves on to an
// application page that reports.
constexpr const char* kForeignPage = R"(<!doctype html><html><body><script>
window.__KORVA_HOST__.invoke('foreign', {});
location.href = 'korva://localhost/report';
</script></body></html>)";
constexpr const char* kReportPage = R"(<!doctype html><html><body><script>
window.__KORVA_HOST__.invoke('done', {});
</script></body></html>)";

// Ends `loop` with 1 when it still runs after `limit`.
std::thread end_after(std::shared_ptr<GtkEventLoop> loop, std::chrono::seconds limit) {
  return std::thread([loop = std::move(loop), limit] {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && !loop->has_ended())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loop->exit(1);
  });
}

SchemeResponse html(std::string body) { return {200, {{"Content-Type", "text/html"}}, std::move(body)}; }

struct Seen {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> calls;  // label, command
  nlohmann::json done;
};

// Runs the loop with one window showing `page` until a page calls "done" (or
// 20 s pass).
void run_window(GtkDesktop& d, const std::string& label, const std::string& page, Seen& seen) {
  d.windows->add_scheme(kPageScheme, [](const std::string& uri) {
    if (uri.ends_with("/report")) return html(kReportPage);
    return html(kContractPage);
  });
  d.windows->add_scheme("elsewhere", [](const std::string&) { return html(kForeignPage); });
  d.windows->add_page_script("window.__KORVA_SYSTEM_LANGUAGES__ = {languages: ['fi'], chinese_script: null};");
  d.windows->set_page_host_data([](const std::string& l) { return nlohmann::json{{"label", l}}.dump(); });
  d.windows->set_call_handler([&seen, &d](const std::string& l, std::string cmd, std::string args, PageAnswer answer) {
    {
      std::lock_guard lock(seen.mu);
      seen.calls.emplace_back(l, cmd);
    }
    if (cmd == "echo") {
      // Answered from another thread, as the task pool does.
      std::thread([answer, args] { answer(true, args); }).detach();
    } else if (cmd == "fail") {
      answer(false, nlohmann::json("it failed").dump());
    } else if (cmd == "ready") {
      answer(true, "null");
      d.windows->deliver_event(std::string("someone-else"), "ping", R"({"n":1})");
      d.windows->deliver_event(l, "ping", R"({"n":2})");
    } else if (cmd == "done") {
      std::lock_guard lock(seen.mu);
      seen.done = nlohmann::json::parse(args);
      d.loop->exit(0);
    }
  });
  std::thread timeout = end_after(d.loop, std::chrono::seconds(20));
  int code = d.loop->run([&] {
    WebViewWindowOptions options;
    options.label = label;
    options.page = page;
    options.title = "gtk-test";
    options.width = 300;
    options.height = 200;
    auto made = d.windows->create(options);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    EXPECT_FALSE(d.windows->create(options).has_value()) << "a label is taken once";
  });
  timeout.join();
  EXPECT_EQ(code, 0) << "no page reported within 20 s";
}

TEST_F(GtkTest, PageCallsCarryTheWindowLabelAndGetAnswersErrorsAndItsEvents) {
  KORVA_REQUIRE_X11_DISPLAY();
  Seen seen;
  run_window(desktop_, "w1", "/", seen);
  nlohmann::json expected = {
      {"label", "w1"},
      {"frozen", true},
      {"languages", {{"languages", {"fi"}}, {"chinese_script", nullptr}}},
      {"echo", {{"a", 1}}},
      {"failed", "it failed"},
      {"event", {{"event", "ping"}, {"payload", {{"n", 2}}}}},
  };
  EXPECT_EQ(seen.done, expected);
  for (const auto& [label, cmd] : seen.calls) EXPECT_EQ(label, "w1") << cmd;
}

TEST_F(GtkTest, PagesOfAnotherOriginGetNoAnswer) {
  KORVA_REQUIRE_X11_DISPLAY();
  Seen seen;
  run_window(desktop_, "w2", "elsewhere://localhost/", seen);
  std::vector<std::pair<std::string, std::string>> expected{{"w2", "done"}};
  EXPECT_EQ(seen.calls, expected) << "the foreign page's call reached the program";
}

// Events sent as soon as a window exists (a take right after start-up) reach
// the page its view is still loading, in order.
TEST_F(GtkTest, EventsSentBeforeThePageIsInPlaceReachIt) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) {
    return html(R"(<!doctype html><html><body><script>
const got = [];
const h = window.__KORVA_HOST__;
h.listen(e => {
  got.push(e.payload.n);
  if (got.length === 2) h.invoke('done', got);
});
</script></body></html>)");
  });
  nlohmann::json got;
  w.set_call_handler([&](const std::string&, std::string cmd, std::string args, PageAnswer answer) {
    answer(true, "null");
    if (cmd != "done") return;
    got = nlohmann::json::parse(args);
    desktop_.loop->exit(0);
  });
  std::thread timeout = end_after(desktop_.loop, std::chrono::seconds(20));
  int code = desktop_.loop->run([&] {
    WebViewWindowOptions options;
    options.label = "a";
    options.page = "/";
    options.visible = false;
    ASSERT_TRUE(w.create(options).has_value());
    w.deliver_event(std::string("a"), "e", R"({"n":1})");
    w.deliver_event(std::nullopt, "e", R"({"n":2})");
  });
  timeout.join();
  EXPECT_EQ(code, 0) << "the page did not hear both events within 20 s";
  EXPECT_EQ(got, nlohmann::json({1, 2}));
}

TEST_F(GtkTest, WindowsAreFoundByLabelAndMissingLabelsSayNotFound) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) { return html("<p>x</p>"); });
  std::thread driver;
  int code = desktop_.loop->run([&] {
    WebViewWindowOptions options;
    options.label = "a";
    options.page = "/";
    options.visible = false;
    ASSERT_TRUE(w.create(options).has_value());
    driver = std::thread([&] {
      EXPECT_EQ(w.labels(), std::vector<std::string>{"a"});
      EXPECT_EQ(w.is_visible("a").value_or(true), false);
      EXPECT_TRUE(w.show("a").has_value());
      EXPECT_EQ(w.is_visible("a").value_or(false), true);
      EXPECT_TRUE(w.hide("a").has_value());
      EXPECT_EQ(w.is_visible("a").value_or(true), false);
      for (auto r : {w.show("b"), w.hide("b"), w.set_focus("b"), w.raise_topmost("b")}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, WindowError::Kind::NotFound);
      }
      EXPECT_FALSE(w.exists("b"));
      desktop_.loop->exit(0);
    });
  });
  driver.join();
  EXPECT_EQ(code, 0);
}

// The page processes of the web engine that run below this process (the
// sandbox puts a launcher between them).
std::set<int> own_page_processes() {
  auto parent_of = [](int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    return std::atoi(text.c_str() + close + 4);  // ") S <ppid>"
  };
  std::set<int> out;
  const int self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "WebKitWebProces") continue;
    int up = parent_of(pid);
    for (int depth = 0; depth < 4 && up > 1 && up != self; ++depth) up = parent_of(up);
    if (up == self) out.insert(pid);
  }
  return out;
}

// The windows of one data folder run their pages in one page process (each
// process of its own would hold the whole engine again); a window of another
// data folder gets its own.
TEST_F(GtkTest, WindowsOfOneDataFolderShareOnePageProcess) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) {
    return html("<p>x</p><script>window.__KORVA_HOST__.invoke('ready', {});</script>");
  });
  char made[] = "/tmp/korva-gtk-data-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::filesystem::path other_data = made;
  std::mutex mu;
  std::set<std::string> ready;
  w.set_call_handler([&](const std::string& label, std::string cmd, std::string, PageAnswer answer) {
    answer(true, "null");
    std::lock_guard lock(mu);
    if (cmd == "ready") ready.insert(label);
    if (ready.size() == 4) desktop_.loop->exit(0);
  });
  const std::set<int> before = own_page_processes();
  std::thread timeout = end_after(desktop_.loop, std::chrono::seconds(30));
  int code = desktop_.loop->run([&] {
    struct Made {
      const char* label;
      bool accelerated;
      bool other_folder;
    };
    for (const Made& m : {Made{"main", true, false}, Made{"overlay", false, false}, Made{"popup", false, false},
                          Made{"elsewhere", true, true}}) {
      WebViewWindowOptions options;
      options.label = m.label;
      options.page = "/";
      options.visible = false;
      options.accelerated = m.accelerated;
      if (m.other_folder) options.data_directory = other_data;
      ASSERT_TRUE(w.create(options).has_value()) << m.label;
    }
  });
  timeout.join();
  std::set<int> now = own_page_processes();
  std::error_code ec;
  std::filesystem::remove_all(other_data, ec);
  ASSERT_EQ(code, 0) << "not every page loaded within 30 s";
  std::set<int> added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  EXPECT_EQ(added.size(), 2u) << "three windows of the default folder and one of another";
}

// The window titled `title` as the X server has it: x, y, width, height.
std::optional<std::array<int, 4>> x_geometry(const std::string& title) {
  auto ids = linux_impl::x11::testing::output_on_display({"xdotool", "search", "--name", "^" + title + "$"});
  if (!ids || ids->empty()) return std::nullopt;
  auto text = linux_impl::x11::testing::output_on_display(
      {"xdotool", "getwindowgeometry", "--shell", ids->substr(0, ids->find('\n'))});
  if (!text) return std::nullopt;
  std::array<int, 4> g{};
  const char* names[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
  for (int i = 0; i < 4; ++i) {
    auto at = text->find(std::string("\n") + names[i]);
    if (at == std::string::npos) return std::nullopt;
    g[i] = std::atoi(text->c_str() + at + 1 + std::strlen(names[i]));
  }
  return g;
}

TEST_F(GtkTest, BoundsPlaceAndSizeAWindowExactlyEvenBelowThePageViewsNaturalSize) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) { return html("<p>x</p>"); });
  struct Case {
    PhysicalBounds bounds;
  };
  std::thread driver;
  int code = desktop_.loop->run([&] {
    // As the recording overlay is built.
    WebViewWindowOptions options;
    options.label = "pill";
    options.title = "bounds-test";
    options.page = "/";
    options.width = 266;
    options.height = 50;
    options.visible = false;
    options.resizable = false;
    options.decorations = false;
    options.transparent = true;
    options.always_on_top = true;
    options.focused = false;
    options.focusable = false;
    options.skip_taskbar = true;
    ASSERT_TRUE(w.create(options).has_value());
    driver = std::thread([&] {
      for (const Case& c : {Case{{827, 990, 266, 50}}, Case{{10, 20, 400, 120}}, Case{{1500, 40, 90, 30}}}) {
        SCOPED_TRACE(::testing::Message() << c.bounds.width << "x" << c.bounds.height);
        auto placed = shell::run_on_main(
            *desktop_.loop, [&] { return w.set_bounds("pill", c.bounds).has_value() && w.raise_topmost("pill").has_value(); },
            *real_clock(), std::chrono::seconds(5));
        ASSERT_TRUE(placed.value_or(false));
        std::array<int, 4> want{c.bounds.x, c.bounds.y, c.bounds.width, c.bounds.height};
        std::optional<std::array<int, 4>> have;
        for (int i = 0; i < 50 && (have = x_geometry("bounds-test")) != want; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(have, want);
        // The window tells where it is and its size, as placed.
        std::expected<PhysicalBounds, WindowError> told = std::unexpected(WindowError{});
        for (int i = 0; i < 50 && (!(told = w.bounds("pill")) || *told != c.bounds); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(told.has_value()) << told.error().message;
        EXPECT_EQ(*told, c.bounds);
      }
      EXPECT_FALSE(w.bounds("no such window").has_value());
      desktop_.loop->exit(0);
    });
  });
  driver.join();
  EXPECT_EQ(code, 0);
}

// An undecorated red window titled `title` at `x`, `y` (logical pixels),
// shown beneath the windows a test looks at. Main thread.
GtkWidget* show_red_window(const char* title, int x, int y, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  GtkWidget* red = gtk_drawing_area_new();
  g_signal_connect(red, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 1, 0, 0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), red);
  gtk_widget_show_all(window);
  return window;
}

// The screen's pixels of a rectangle (X server pixels) as the person sees
// them (red, green, blue per pixel, row by row), read through a connection of
// the caller's own.
std::vector<std::array<int, 3>> screen_pixels(::Display* d, int x, int y, int width, int height) {
  std::vector<std::array<int, 3>> out;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return out;
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      out.push_back({int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)});
    }
  XDestroyImage(image);
  return out;
}

// A see-through card window (as the popup and the overlay are built) over a
// red window, on a screen that no compositor draws, shown three times: each
// time its page draws its card only a while after the window is shown (as
// the overlay waits for its settings), and on the other side than the last
// time. The card shows where the page draws it, and the clear margins show
// the red beneath, never black; on a display scaled by two too (GDK_SCALE=2),
// where the page pictures itself with twice the pixels each way.
TEST_F(GtkTest, SeeThroughWindowsWithoutACompositorShowWhatIsBeneathTheirMarginsNotBlack) {
  KORVA_REQUIRE_X11_DISPLAY();
  for (int scale : {1, 2}) {
    SCOPED_TRACE(fmt::format("scale {}", scale));
    GtkDesktop desktop = make_gtk_desktop();
    auto& w = *desktop.windows;
    // The card: 110 x 80, white, rounded, at least 20 pixels of clear margin
    // around it; left in odd showings, right in even ones, as each showing's
    // event says.
    w.add_scheme(kPageScheme, [](const std::string&) {
      return html(R"(<html style="background:transparent"><body style="margin:0;background:transparent">
<div id="card" style="position:absolute;top:20px;width:110px;height:80px;background:#fff;border-radius:12px;display:none"></div>
<script>
const card = document.getElementById("card");
window.__KORVA_HOST__.listen((e) => {
  card.style.display = "none";
  setTimeout(() => { card.style.left = e.payload.left ? "20px" : "170px"; card.style.display = "block"; }, 400);
});
window.__KORVA_HOST__.invoke("ready", {});
</script></body></html>)");
    });
    // Where the window is on the screen (X server pixels) and its size
    // (logical pixels, as the page's are).
    constexpr int kX = 650, kY = 340, kWidth = 300, kHeight = 120;
    constexpr std::array<int, 3> kRed{255, 0, 0}, kWhite{255, 255, 255};
    std::atomic<bool> listening{false};
    w.set_call_handler([&](const std::string&, std::string cmd, std::string, PageAnswer answer) {
      answer(true, "null");
      if (cmd == "ready") listening = true;
    });
    std::thread driver;
    std::vector<std::vector<std::array<int, 3>>> showings;
    bool composited = false;
    GtkWidget* beneath = nullptr;  // the main loop's
    int code = desktop.loop->run([&] {
      // As GDK_SCALE does, for the windows made from here on.
      gdk_x11_display_set_window_scale(gdk_display_get_default(), scale);
      composited = gdk_screen_is_composited(gdk_screen_get_default());
      beneath = show_red_window("beneath", (kX - 100) / scale, (kY - 90) / scale, 500, 300);

      WebViewWindowOptions options;
      options.label = "card";
      options.title = fmt::format("card-test-{}", scale);
      options.page = "/";
      options.width = kWidth;
      options.height = kHeight;
      options.visible = false;
      options.resizable = false;
      options.decorations = false;
      options.transparent = true;
      options.accelerated = false;
      options.always_on_top = true;
      options.focused = false;
      options.focusable = false;
      options.skip_taskbar = true;
      ASSERT_TRUE(w.create(options).has_value());
      driver = std::thread([&] {
        auto on_main = [&](auto work) {
          return shell::run_on_main(*desktop.loop, work, *real_clock(), std::chrono::seconds(5));
        };
        // The window manager may place it elsewhere than asked: put it back.
        (void)linux_impl::x11::testing::on_display({"timeout", "10", "xdotool", "search", "--sync", "--onlyvisible",
                                                    "--name", "^beneath$", "windowmove", "--sync", "%1",
                                                    std::to_string(kX - 100), std::to_string(kY - 90)});
        for (int i = 0; i < 300 && !listening; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(listening) << "the page did not load within 30 s";
        ::Display* d = XOpenDisplay(linux_impl::x11::testing::kTestDisplay);
        for (int showing = 1; showing <= 3 && listening && d != nullptr; ++showing) {
          w.deliver_event("card", "place", showing % 2 == 1 ? R"({"left":true})" : R"({"left":false})");
          const bool placed = on_main([&] {
                                return w.set_bounds("card", {kX, kY, kWidth * scale, kHeight * scale}).has_value() &&
                                       w.raise_topmost("card").has_value();
                              }).value_or(false);
          EXPECT_TRUE(placed);
          if (!placed) break;
          // Until the card is drawn on its side and the red shows on the
          // other and in a margin corner (at most 15 s).
          const int card_x = showing % 2 == 1 ? 75 : 225, other_x = showing % 2 == 1 ? 225 : 75;
          std::vector<std::array<int, 3>> seen;
          auto at = [&](int x, int y) { return seen[static_cast<std::size_t>((y * kWidth * scale + x) * scale)]; };
          for (int i = 0; i < 150; ++i) {
            seen = screen_pixels(d, kX, kY, kWidth * scale, kHeight * scale);
            if (seen.size() == std::size_t(kWidth * kHeight * scale * scale) && at(card_x, 60) == kWhite &&
                at(other_x, 60) == kRed && at(5, 5) == kRed && at(kWidth - 5, kHeight - 5) == kRed)
              break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          showings.push_back(std::move(seen));
          if (!on_main([&] { return w.hide("card").has_value(); }).value_or(false)) break;
        }
        if (d) XCloseDisplay(d);
        desktop.loop->post([&] {
          gtk_widget_destroy(beneath);
          (void)w.hide("card");
          gdk_x11_display_set_window_scale(gdk_display_get_default(), 1);
          desktop.loop->exit(0);
        });
      });
    });
    driver.join();
    ASSERT_EQ(code, 0);
    if (composited) GTEST_SKIP() << "a compositor draws this screen";
    ASSERT_EQ(showings.size(), 3u);
    for (std::size_t showing = 1; showing <= showings.size(); ++showing) {
      SCOPED_TRACE("showing " + std::to_string(showing));
      const auto& seen = showings[showing - 1];
      ASSERT_EQ(seen.size(), std::size_t(kWidth * kHeight * scale * scale));
      auto at = [&](int x, int y) { return seen[static_cast<std::size_t>((y * kWidth * scale + x) * scale)]; };
      const int card_x = showing % 2 == 1 ? 75 : 225, other_x = showing % 2 == 1 ? 225 : 75;
      EXPECT_EQ(at(card_x, 60), kWhite) << "the card";
      for (auto [x, y] : {std::pair{5, 5}, std::pair{kWidth - 5, 5}, std::pair{5, kHeight - 5},
                          std::pair{kWidth - 5, kHeight - 5}, std::pair{other_x, 60}, std::pair{card_x, 8}})
        EXPECT_EQ(at(x, y), kRed) << "the margin at " << x << "," << y;
      int black = 0;
      for (const auto& p : seen) black += p[0] < 16 && p[1] < 16 && p[2] < 16;
      EXPECT_EQ(black, 0) << "black pixels in the window's rectangle";
    }
  }
}

unsigned long x_window_of(const char* title);

// The colour of one pixel of the screen, read through a connection of the
// caller's own (0xRRGGBB).
unsigned long screen_pixel(::Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0x1000000;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

// The web view of the toplevel titled `title` (null when there is none).
WebKitWebView* view_of(const char* title) {
  WebKitWebView* view = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    const char* have = gtk_window_get_title(GTK_WINDOW(t->data));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
    if (have && std::string(have) == title && child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return view;
}

// Each change of the middle pixel of a decorated window's page area (as the
// main window is at start) shown at once, before its page (which `serve`
// gives) has loaded, from the moment the X server maps it, over a screen that
// is red beneath it, until it is `page`.
struct MiddleColours {
  bool mapped = false;
  std::vector<unsigned long> colours;
  std::string text() const {
    std::string out;
    for (unsigned long c : colours) out += fmt::format("#{:06x} ", c);
    return out;
  }
};
// The colour of the window beneath every showing (show_red_window).
constexpr unsigned long kRedBeneath = 0xff0000;
// One showing of the window, watched until its middle is `page` or `limit`
// passed; `while_hidden` runs before it is shown, off the main loop.
struct Showing {
  unsigned long page = 0;
  std::chrono::seconds limit{15};
  std::function<void()> while_hidden;
};
// The window is made hidden, titled `title`, before the first showing, and
// hidden after each; `on_made` gets its view on the main loop as soon as it is
// made, before its page has loaded.
std::vector<MiddleColours> watch_showings(GtkDesktop& desktop, SchemeHandler serve, const std::vector<Showing>& showings,
                                          const std::string& title = "first-frame-test",
                                          const std::function<void(WebKitWebView*)>& on_made = {}) {
  auto& w = *desktop.windows;
  w.add_scheme(kPageScheme, std::move(serve));
  std::thread watcher;
  std::vector<MiddleColours> all;
  GtkWidget* beneath = nullptr;  // the main loop's
  const int code = desktop.loop->run([&] {
    // Beneath: the whole screen red.
    beneath = show_red_window("beneath-all", 0, 0, 1920, 1080);
    watcher = std::thread([&] {
      using linux_impl::x11::testing::on_display;
      (void)on_display({"timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^beneath-all$"});
      ::Display* d = XOpenDisplay(linux_impl::x11::testing::kTestDisplay);
      // Drawn red where the window will show (with its frame), however long a
      // busy machine takes: until then the screen there keeps what earlier
      // windows left, which the watch would take for the window's own.
      for (const auto drawn = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           d != nullptr && std::chrono::steady_clock::now() < drawn;
           std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        bool red = true;
        for (int x : {90, 300, 510})
          for (int y : {530, 710, 870}) red = red && screen_pixel(d, x, y) == kRedBeneath;
        if (red) break;
      }
      const auto make = [&] {
        WebViewWindowOptions options;
        options.label = "main";
        options.title = title;
        options.page = "/";
        options.width = 400;
        options.height = 300;
        options.visible = false;
        if (!w.create(options)) return false;
        // Clear of where the other tests of this program leave windows.
        (void)w.set_bounds("main", {100, 560, 400, 300});
        if (on_made) on_made(view_of(title.c_str()));
        return true;
      };
      bool made = false;
      for (const Showing& showing : showings) {
        MiddleColours& seen = all.emplace_back();
        if (d == nullptr) break;
        if (showing.while_hidden) {
          if (!made) made = shell::run_on_main(*desktop.loop, make, *real_clock(), std::chrono::seconds(10)).value_or(false);
          if (made) showing.while_hidden();
        }
        // Made and shown in one go when nothing comes between: shown before
        // its page has loaded.
        const unsigned long id = shell::run_on_main(
                                     *desktop.loop,
                                     [&] {
                                       if (!made && !(made = make())) return 0ul;
                                       if (!w.show("main")) return 0ul;
                                       return x_window_of(title.c_str());
                                     },
                                     *real_clock(), std::chrono::seconds(10))
                                     .value_or(0ul);
        const auto end = std::chrono::steady_clock::now() + showing.limit;
        int x = 0, y = 0;
        while (id != 0 && std::chrono::steady_clock::now() < end) {
          XWindowAttributes a{};
          if (!XGetWindowAttributes(d, id, &a)) break;
          if (a.map_state != IsViewable) continue;
          if (!seen.mapped) {
            ::Window child = 0;
            XTranslateCoordinates(d, id, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
            seen.mapped = true;
          }
          const unsigned long pixel = screen_pixel(d, x, y);
          if (seen.colours.empty() || seen.colours.back() != pixel) seen.colours.push_back(pixel);
          if (pixel == showing.page) break;
        }
        (void)shell::run_on_main(*desktop.loop, [&] { return w.hide("main").has_value(); }, *real_clock(),
                                 std::chrono::seconds(10));
        // Unmapped by the X server, and the red beneath drawn again where it
        // was, before the next showing maps it again: the screen keeps the
        // hidden window's last pixels until the window beneath has redrawn
        // them, which the next showing's watch would take for its own.
        for (const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             id != 0 && std::chrono::steady_clock::now() < gone;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
          XWindowAttributes a{};
          if (!XGetWindowAttributes(d, id, &a)) break;
          if (a.map_state == IsUnmapped && (!seen.mapped || screen_pixel(d, x, y) == kRedBeneath)) break;
        }
      }
      if (d) XCloseDisplay(d);
      desktop.loop->post([&] {
        gtk_widget_destroy(beneath);
        desktop.loop->exit(0);
      });
    });
  });
  watcher.join();
  EXPECT_EQ(code, 0);
  return all;
}
MiddleColours watch_middle_from_mapping(GtkDesktop& desktop, SchemeHandler serve, unsigned long page,
                                        std::chrono::seconds limit = std::chrono::seconds(15)) {
  return watch_showings(desktop, std::move(serve), {Showing{page, limit, {}}}).front();
}

constexpr unsigned long kBeneath = kRedBeneath;

// A window shown before its page drew: from the moment the X server maps it,
// the middle of its page area shows what is beneath it or the page, never
// the blank window of a page that has not drawn yet.
TEST_F(GtkTest, AWindowShownBeforeItsPageDrewShowsThePageInItsFirstMappedFrame) {
  KORVA_REQUIRE_X11_DISPLAY();
  constexpr unsigned long kPage = 0x0000ff;
  const MiddleColours seen = watch_middle_from_mapping(
      desktop_,
      [](const std::string&) {
        // The page takes its time, as the main window's scripts do.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return html(R"(<html style="background:#0000ff"><body></body></html>)");
      },
      kPage);
  ASSERT_TRUE(seen.mapped) << "the window was not mapped within 15 s";
  ASSERT_FALSE(seen.colours.empty());
  EXPECT_EQ(seen.colours.back(), kPage) << "the page never showed; seen: " << seen.text();
  for (unsigned long c : seen.colours) EXPECT_TRUE(c == kBeneath || c == kPage) << "seen: " << seen.text();
}

// A page whose own (module) scripts hold the window's showing until its
// content is on it, as the main window's page does while it asks the core
// which screen to open on: its bare background never shows, however late
// the scripts run after the page's document is in place.
TEST_F(GtkTest, AHoldTakenByThePagesOwnScriptsKeepsItsBareBackgroundUnseen) {
  KORVA_REQUIRE_X11_DISPLAY();
  constexpr unsigned long kContent = 0x00ff00;
  const MiddleColours seen = watch_middle_from_mapping(
      desktop_,
      [](const std::string& uri) {
        if (uri.ends_with("/page.js")) {
          // Scripts come later than the document, as on a busy machine, and
          // take their time to run, as the main page's do: the view tells its
          // load finished before a large module has run.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          std::string bulk;
          for (int i = 0; i < 5000; ++i) bulk += fmt::format("export function f{0}(a) {{ return a * {0} + {0}; }}\n", i);
          return SchemeResponse{200, {{"Content-Type", "text/javascript"}}, bulk + R"(
            const release = window.__KORVA_HOST__.holdShowing();
            window.addEventListener('load', () => window.__KORVA_HOST__.invoke('loaded'));
            setTimeout(() => {
              document.body.innerHTML =
                '<div style="position:fixed;inset:0 0 20px 0;background:#00ff00"></div>';
              release();
            }, 1000);)"};
        }
        return html(R"(<html style="background:#0000ff"><head><script type="module" src="/page.js"></script></head>)"
                    R"(<body></body></html>)");
      },
      kContent);
  ASSERT_TRUE(seen.mapped) << "the window was not mapped within 15 s";
  ASSERT_FALSE(seen.colours.empty());
  EXPECT_EQ(seen.colours.back(), kContent) << "the content never showed; seen: " << seen.text();
  for (unsigned long c : seen.colours) EXPECT_TRUE(c == kBeneath || c == kContent) << "seen: " << seen.text();
}

// The page processes (WebKit's web processes) this test process started.
std::set<pid_t> page_processes() {
  const auto parent_and_name = [](pid_t pid) -> std::pair<pid_t, std::string> {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return {0, {}};
    return {std::atoi(text.c_str() + close + 4), text.substr(open + 1, close - open - 1)};
  };
  std::set<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    if (!parent_and_name(pid).second.starts_with("WebKitWebProces")) continue;
    // Its parent, or (in a sandbox) its parent's parent, is this process.
    for (pid_t up = parent_and_name(pid).first, hops = 0; up > 1 && hops < 3; up = parent_and_name(up).first, ++hops)
      if (up == ::getpid()) out.insert(pid);
  }
  return out;
}

// The page processes a test ends, as a view's signals reach them (shared with
// those signals and freed with them).
struct PageProcessEnds {
  std::set<pid_t> before = page_processes();  // page processes of earlier windows, left alone
  std::atomic<int> count{0};                  // ends that `view` saw, once counted by count_ends()
  std::atomic<bool> at_plain_page{false};     // the plain page's process ends as its page is in place
  void end_page_processes() const {
    for (pid_t pid : page_processes())
      if (!before.contains(pid)) ::kill(pid, SIGKILL);
  }
};

// Counts in `ends` every end of `view`'s page process.
void count_ends(WebKitWebView* view, const std::shared_ptr<PageProcessEnds>& ends) {
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, int, gpointer data) {
                          ++(*static_cast<std::shared_ptr<PageProcessEnds>*>(data))->count;
                        }),
                        new std::shared_ptr<PageProcessEnds>(ends),
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PageProcessEnds>*>(data); },
                        GConnectFlags(0));
}

// What a page process goes through while it asks for its page.
enum class PageProcessFate {
  Slowed,        // stopped for 6 s, longer than WebKit waits before it says the process does not answer
  Stopped,       // stopped for good: hung
  StoppedLater,  // stopped for good once its page has loaded, before it drew: WebKit never notices
  Killed,        // ended
};

// A window shown at once, before its page, whose page process is slowed,
// hangs or ends while it asks for the page: from the moment the X server
// maps it, the middle of its page area shows what is beneath it or the page
// (loaded again when its process hung or ended), never the blank window of
// a page that has not drawn, however long its process takes.
TEST_F(GtkTest, AWindowWhosePageProcessIsSlowedHangsOrEndsShowsOnlyItsPage) {
  KORVA_REQUIRE_X11_DISPLAY();
  constexpr unsigned long kPage = 0x00ff00;
  for (PageProcessFate fate : {PageProcessFate::Slowed, PageProcessFate::Stopped, PageProcessFate::StoppedLater,
                                PageProcessFate::Killed}) {
    SCOPED_TRACE(fate == PageProcessFate::Slowed         ? "slowed"
                 : fate == PageProcessFate::Stopped      ? "stopped"
                 : fate == PageProcessFate::StoppedLater ? "stopped once loaded"
                                                         : "killed");
    GtkDesktop desktop = make_gtk_desktop();
    // Hung: ended after 3 s (6 s) without an answer, rather than 30; the
    // page that loaded is given 3 s to draw, which its hung process never
    // does; a slowed one is waited for.
    if (fate == PageProcessFate::Stopped)
      desktop.windows->set_presentation_limits({std::chrono::seconds(10), std::chrono::seconds(3)});
    if (fate == PageProcessFate::StoppedLater)
      desktop.windows->set_presentation_limits({std::chrono::seconds(3), std::chrono::seconds(6)});
    const std::set<pid_t> before = page_processes();
    std::atomic<int> asked{0};
    std::vector<pid_t> stopped;  // the main loop's
    std::thread resume;
    desktop.windows->set_call_handler([&](const std::string&, std::string cmd, std::string, PageAnswer answer) {
      answer(true, "null");
      if (cmd != "loaded" || fate != PageProcessFate::StoppedLater || asked != 1) return;
      for (pid_t pid : page_processes())
        if (!before.contains(pid) && ::kill(pid, SIGSTOP) == 0) stopped.push_back(pid);
    });
    const MiddleColours seen = watch_middle_from_mapping(
        desktop,
        [&](const std::string&) {
          if (asked++ == 0 && fate != PageProcessFate::StoppedLater) {
            std::set<pid_t> now = page_processes();
            for (pid_t pid : now) {
              if (before.contains(pid)) continue;
              ::kill(pid, fate == PageProcessFate::Killed ? SIGKILL : SIGSTOP);
              if (fate != PageProcessFate::Killed) stopped.push_back(pid);
            }
            if (fate == PageProcessFate::Slowed)
              resume = std::thread([stopped] {
                std::this_thread::sleep_for(std::chrono::seconds(6));
                for (pid_t pid : stopped) ::kill(pid, SIGCONT);
              });
          }
          // Held until its content is on it, as the main window's page is;
          // the first load holds long enough to be stopped before it draws.
          return html(fmt::format(R"(<html style="background:#0000ff"><body><script>
            const release = window.__KORVA_HOST__.holdShowing();
            window.addEventListener('load', () => window.__KORVA_HOST__.invoke('loaded'));
            setTimeout(() => {{
              document.body.innerHTML = '<div style="position:fixed;inset:0 0 20px 0;background:#00ff00"></div>';
              release();
            }}, {});</script></body></html>)",
                                  asked == 1 ? 1000 : 100));
        },
        kPage, std::chrono::seconds(40));
    if (resume.joinable()) resume.join();
    for (pid_t pid : stopped) ::kill(pid, SIGCONT);  // a hung one was ended; nothing else stays stopped
    ASSERT_TRUE(seen.mapped) << "the window was not mapped within 15 s";
    ASSERT_FALSE(seen.colours.empty());
    EXPECT_EQ(seen.colours.back(), kPage) << "the page never showed; seen: " << seen.text();
    for (unsigned long c : seen.colours) EXPECT_TRUE(c == kBeneath || c == kPage) << "seen: " << seen.text();
    // A slowed process is waited for; a hung or ended one's page is loaded again.
    EXPECT_EQ(asked.load(), fate == PageProcessFate::Slowed ? 1 : 2);
  }
}

// The title of the page in the view of the toplevel titled `title`, read on
// the main loop.
std::string page_title(GtkDesktop& desktop, const std::string& title) {
  return shell::run_on_main(
             *desktop.loop,
             [&] {
               WebKitWebView* view = view_of(title.c_str());
               const char* text = view ? webkit_web_view_get_title(view) : nullptr;
               return std::string(text ? text : "");
             },
             *real_clock(), std::chrono::seconds(10))
      .value_or("");
}

// A page whose process ends each time it is loaded again shows, in the end,
// what happened on a plain page of korva's own, and only that; the window's
// next showing tries its own page again, which shows once it loads.
TEST_F(GtkTest, APageWhoseProcessEndsAgainAndAgainGivesWayToAPlainPageThatSaysSo) {
  KORVA_REQUIRE_X11_DISPLAY();
  constexpr unsigned long kPlainPage = 0xffffff;  // its background, where the middle of the window is
  constexpr unsigned long kPage = 0x0000ff;
  std::atomic<int> asked{0};
  std::atomic<bool> ending{true};
  std::string title_shown;
  const std::vector<MiddleColours> seen = watch_showings(
      desktop_,
      [&](const std::string&) {
        ++asked;
        // Its first load and both loads again.
        if (ending)
          for (pid_t pid : page_processes()) ::kill(pid, SIGKILL);
        return html(R"(<html style="background:#0000ff"><body></body></html>)");
      },
      {Showing{kPlainPage, std::chrono::seconds(40), {}}, Showing{kPage, std::chrono::seconds(40), [&] {
                                                                   title_shown = page_title(desktop_, "first-frame-test");
                                                                   ending = false;
                                                                 }}});
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(seen[0].mapped);
  ASSERT_FALSE(seen[0].colours.empty());
  EXPECT_EQ(seen[0].colours.back(), kPlainPage) << "seen: " << seen[0].text();
  for (unsigned long c : seen[0].colours) EXPECT_TRUE(c == kBeneath || c == kPlainPage) << "seen: " << seen[0].text();
  EXPECT_EQ(title_shown, "korva");
  ASSERT_TRUE(seen[1].mapped);
  ASSERT_FALSE(seen[1].colours.empty());
  EXPECT_EQ(seen[1].colours.back(), kPage) << "its own page did not come back; seen: " << seen[1].text();
  for (unsigned long c : seen[1].colours) EXPECT_TRUE(c == kBeneath || c == kPage) << "seen: " << seen[1].text();
  EXPECT_EQ(asked.load(), 4);
}

// What the page process of a window hidden in the tray goes through before
// the window is shown again.
enum class HiddenEnds {
  Spread,     // ended three times, each once its page had loaded again, answered and stayed up (hours apart)
  EveryLoad,  // ended at every load, its plain page's too: its fourth end leaves no page at all
};

// The ends of a window's page process while it was hidden never leave it
// unable to show its own page: ends spread over a run do not add up to a page
// that cannot load, and a window whose plain page's process ended too loads
// its own page again at its next showing (rather than showing nothing).
TEST_F(GtkTest, AWindowWhosePageProcessEndedWhileHiddenShowsItsOwnPageAtItsNextShowing) {
  KORVA_REQUIRE_X11_DISPLAY();
  constexpr unsigned long kPage = 0x00ff00;
  for (HiddenEnds row : {HiddenEnds::Spread, HiddenEnds::EveryLoad}) {
    const std::string title = row == HiddenEnds::Spread ? "ends-spread" : "ends-at-every-load";
    SCOPED_TRACE(title);
    GtkDesktop desktop = make_gtk_desktop();
    // Up once it ran 1 s after it answered, rather than a minute.
    constexpr auto kSettle = std::chrono::seconds(1);
    desktop.windows->set_presentation_limits({std::chrono::seconds(10), std::chrono::seconds(30), kSettle});
    auto ends = std::make_shared<PageProcessEnds>();
    ends->at_plain_page = row == HiddenEnds::EveryLoad;
    std::atomic<bool> ending_at_load{row == HiddenEnds::EveryLoad};
    std::atomic<int> served{0}, loaded{0};
    desktop.windows->set_call_handler([&](const std::string&, std::string cmd, std::string, PageAnswer answer) {
      answer(true, "null");
      if (cmd == "loaded") ++loaded;
    });
    const auto serve = [&](const std::string&) {
      ++served;
      if (ending_at_load) ends->end_page_processes();
      // Held until its content is on it, as korva's pages are.
      return html(R"(<html style="background:#0000ff"><body><script>
        const release = window.__KORVA_HOST__.holdShowing();
        window.addEventListener('load', () => setTimeout(() => window.__KORVA_HOST__.invoke('loaded')));
        setTimeout(() => {
          document.body.innerHTML = '<div style="position:fixed;inset:0 0 20px 0;background:#00ff00"></div>';
          release();
        }, 100);</script></body></html>)");
    };
    const auto on_made = [ends](WebKitWebView* view) {
      ASSERT_NE(view, nullptr);
      count_ends(view, ends);
      g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                              const PageProcessEnds& e = **static_cast<std::shared_ptr<PageProcessEnds>*>(data);
                              const char* uri = webkit_web_view_get_uri(v);
                              if (event == WEBKIT_LOAD_COMMITTED && e.at_plain_page && uri &&
                                  !std::string_view(uri).starts_with("korva:"))
                                e.end_page_processes();
                            }),
                            new std::shared_ptr<PageProcessEnds>(ends),
                            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PageProcessEnds>*>(data); },
                            GConnectFlags(0));
    };
    const auto until = [](const std::function<bool()>& done) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return done();
    };
    // Answered once the questions asked of the page before it were: its
    // process answers them in order.
    const auto page_answered = [&] {
      auto answered = std::make_shared<std::atomic<bool>>(false);
      (void)shell::run_on_main(
          *desktop.loop,
          [&] {
            webkit_web_view_evaluate_javascript(
                view_of(title.c_str()), "1", -1, nullptr, nullptr, nullptr,
                [](GObject* view, GAsyncResult* result, gpointer data) {
                  std::unique_ptr<std::shared_ptr<std::atomic<bool>>> flag(
                      static_cast<std::shared_ptr<std::atomic<bool>>*>(data));
                  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
                    g_object_unref(value);
                  **flag = true;
                },
                new std::shared_ptr<std::atomic<bool>>(answered));
          },
          *real_clock(), std::chrono::seconds(10));
      return until([&] { return answered->load(); });
    };
    const auto while_hidden = [&] {
      if (row == HiddenEnds::Spread) {
        for (int i = 0; i < 3; ++i) {
          ASSERT_TRUE(until([&] { return loaded > i; })) << "load " << i << " did not report";
          ASSERT_TRUE(page_answered());
          std::this_thread::sleep_for(kSettle + std::chrono::milliseconds(500));
          ends->end_page_processes();
          ASSERT_TRUE(until([&] { return ends->count > i; })) << "end " << i << " was not noticed";
        }
        ASSERT_TRUE(until([&] { return loaded > 3; })) << "the last load again did not report";
      } else {
        ASSERT_TRUE(until([&] { return ends->count >= 4; })) << "ends: " << ends->count;
        ends->at_plain_page = false;
        ending_at_load = false;
      }
    };
    const std::vector<MiddleColours> seen =
        watch_showings(desktop, serve, {Showing{kPage, std::chrono::seconds(40), while_hidden}}, title, on_made);
    ends->at_plain_page = false;
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].mapped) << "the window was not mapped";
    ASSERT_FALSE(seen[0].colours.empty());
    EXPECT_EQ(seen[0].colours.back(), kPage) << "its own page never showed; seen: " << seen[0].text();
    for (unsigned long c : seen[0].colours) EXPECT_TRUE(c == kBeneath || c == kPage) << "seen: " << seen[0].text();
    EXPECT_EQ(served.load(), 4) << "its first load and one again after each end";
  }
}

// How the process of a page that cannot stay up ends.
enum class PageEnds {
  AtEveryLoad,       // as it asks for the page
  RightAfterAnswer,  // once the page loaded and answered, before it drew
};

// The title the page in the view of the toplevel titled `title` gives when
// asked now; empty when it does not answer (its process is gone).
std::string answered_title(GtkDesktop& desktop, const std::string& title) {
  auto answer = std::make_shared<std::pair<std::atomic<bool>, std::string>>();
  (void)shell::run_on_main(
      *desktop.loop,
      [&] {
        webkit_web_view_evaluate_javascript(
            view_of(title.c_str()), "document.title", -1, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
              std::unique_ptr<std::shared_ptr<std::pair<std::atomic<bool>, std::string>>> out(
                  static_cast<std::shared_ptr<std::pair<std::atomic<bool>, std::string>>*>(data));
              if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                if (jsc_value_is_string(value)) {
                  char* text = jsc_value_to_string(value);
                  (*out)->second = text;
                  g_free(text);
                }
                g_object_unref(value);
              }
              (*out)->first = true;
            },
            new std::shared_ptr<std::pair<std::atomic<bool>, std::string>>(answer));
      },
      *real_clock(), std::chrono::seconds(10));
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !answer->first && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return answer->first ? answer->second : "";
}

// A page that keeps ending, at its load or right after it answered, is
// loaded a bounded number of times, then gives way to korva's plain page and
// stays on it until its window's next showing. The next showing tries the
// page once more; after it gave way twice in a row, only once a wait has
// passed, which grows at each fall: the page process the windows share, whose
// every end loads all their pages again, is not ended three times at every
// showing (the overlay's at every take) for good. A plain page whose process
// ended while its window was hidden is loaded again at a showing that keeps
// it.
TEST_F(GtkTest, APageThatKeepsEndingIsLoadedABoundedNumberOfTimesThenGivesWayToThePlainPage) {
  KORVA_REQUIRE_X11_DISPLAY();
  constexpr unsigned long kPlainPage = 0xffffff;  // its background, where the middle of the window is
  // Up once it ran 6 s after it answered; the waits before the page is
  // tried again are counted in it.
  constexpr auto kSettle = std::chrono::seconds(6);
  for (PageEnds row : {PageEnds::AtEveryLoad, PageEnds::RightAfterAnswer}) {
    const std::string title = row == PageEnds::AtEveryLoad ? "ends-at-load" : "ends-right-after-it-answers";
    SCOPED_TRACE(title);
    GtkDesktop desktop = make_gtk_desktop();
    desktop.windows->set_presentation_limits({std::chrono::seconds(10), std::chrono::seconds(30), kSettle});
    auto ends = std::make_shared<PageProcessEnds>();
    std::atomic<int> served{0};
    const auto serve = [&](const std::string&) {
      ++served;
      if (row == PageEnds::AtEveryLoad) ends->end_page_processes();
      return html(R"(<html style="background:#0000ff"><body></body></html>)");
    };
    const auto on_made = [ends, row](WebKitWebView* view) {
      ASSERT_NE(view, nullptr);
      count_ends(view, ends);
      if (row != PageEnds::RightAfterAnswer) return;
      // Asked after the window's own question of the finished load (its
      // handler came first), and so answered after it.
      g_signal_connect_data(
          view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
            const char* uri = webkit_web_view_get_uri(v);
            if (event != WEBKIT_LOAD_FINISHED || !uri || !std::string_view(uri).starts_with("korva:")) return;
            webkit_web_view_evaluate_javascript(
                v, "1", -1, nullptr, nullptr, nullptr,
                [](GObject* answered, GAsyncResult* result, gpointer ends_data) {
                  std::unique_ptr<std::shared_ptr<PageProcessEnds>> e(static_cast<std::shared_ptr<PageProcessEnds>*>(ends_data));
                  if (JSCValue* value =
                          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(answered), result, nullptr)) {
                    g_object_unref(value);
                    (*e)->end_page_processes();
                  }
                },
                new std::shared_ptr<PageProcessEnds>(*static_cast<std::shared_ptr<PageProcessEnds>*>(data)));
          }),
          new std::shared_ptr<PageProcessEnds>(ends), [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PageProcessEnds>*>(data); },
          GConnectFlags(0));
    };
    // Before each showing after the first: the loads of its page so far, and
    // the title its page answers with.
    std::vector<int> served_before;
    std::vector<std::string> titles;
    const auto note = [&] {
      served_before.push_back(served);
      titles.push_back(answered_title(desktop, title));
    };
    const auto then = [&](std::chrono::seconds wait, bool end_plain_page) {
      return std::function<void()>([&, wait, end_plain_page] {
        std::this_thread::sleep_for(wait);
        note();
        if (!end_plain_page) return;
        const int before = ends->count;
        ends->end_page_processes();
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             ends->count == before && std::chrono::steady_clock::now() < end;)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GT(ends->count, before) << "the plain page's end was not noticed";
      });
    };
    const std::vector<MiddleColours> seen = watch_showings(
        desktop, serve,
        {
            // Its first load and two again, then the plain page.
            Showing{kPlainPage, std::chrono::seconds(40), {}},
            // Its page once more: one load.
            Showing{kPlainPage, std::chrono::seconds(40), then(std::chrono::seconds(0), false)},
            // Right after its second fall: the plain page, which ended while
            // the window was hidden, loaded again; its page not tried.
            Showing{kPlainPage, std::chrono::seconds(20), then(std::chrono::seconds(0), true)},
            // Its wait (the settle limit) passed: its page once more.
            Showing{kPlainPage, std::chrono::seconds(40), then(kSettle, false)},
            // After its third fall it waits twice as long: its page not tried.
            Showing{kPlainPage, std::chrono::seconds(20), then(kSettle + std::chrono::seconds(1), false)},
        },
        title, on_made);
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(fmt::format("showing {}", i + 1));
      ASSERT_TRUE(seen[i].mapped) << "the window was not mapped";
      ASSERT_FALSE(seen[i].colours.empty());
      EXPECT_EQ(seen[i].colours.back(), kPlainPage) << "seen: " << seen[i].text();
      // A page that never loads never shows.
      if (row == PageEnds::AtEveryLoad) {
        for (unsigned long c : seen[i].colours) EXPECT_TRUE(c == kBeneath || c == kPlainPage) << "seen: " << seen[i].text();
      }
    }
    EXPECT_EQ(served_before, (std::vector<int>{3, 4, 4, 5})) << "loads of its page before each later showing";
    EXPECT_EQ(served.load(), 5);
    EXPECT_EQ(titles, (std::vector<std::string>{"korva", "korva", "korva", "korva"}))
        << "the plain page before each later showing";
  }
}

// Each showing right after an event that changes what its page shows (the
// picker's next opening: a different conversation, other rows) shows what
// that event made in its first visible frame, never the last showing's; on a
// scaled display too (GDK_SCALE=2), where the page's own picture of a showing
// has twice the view's pixels each way.
TEST_F(GtkTest, AShowingRightAfterAnEventShowsWhatTheEventMadeNeverTheLastShowing) {
  KORVA_REQUIRE_X11_DISPLAY();
  for (int scale : {1, 2}) {
    SCOPED_TRACE(fmt::format("scale {}", scale));
    const std::string title = fmt::format("openings-test-{}", scale);
    GtkDesktop desktop = make_gtk_desktop();
    auto& w = *desktop.windows;
    // A showing whose view is never found to have its page's picture would
    // show only at the draw limit, long after the watch below gave up.
    w.set_presentation_limits({std::chrono::seconds(60), std::chrono::seconds(30)});
    w.add_scheme(kPageScheme, [](const std::string&) {
      return html(R"(<html><body style="margin:0"><div id="c" style="position:fixed;inset:0"></div>
<div style="position:fixed;left:0;top:0;width:10px;height:10px;background:#000"></div><script>
const h = window.__KORVA_HOST__;
h.listen((e) => {
  const release = h.holdShowing();
  // Its rows take a while to draw, as the picker's do.
  setTimeout(() => { document.getElementById('c').style.background = e.payload; release(); }, 300);
});
h.invoke('ready');
</script></body></html>)");
    });
    std::atomic<bool> ready{false};
    w.set_call_handler([&](const std::string&, std::string cmd, std::string, PageAnswer answer) {
      answer(true, "null");
      if (cmd == "ready") ready = true;
    });
    const std::array<unsigned long, 3> openings{0x12ab34, 0xab3412, 0x12ab34};
    std::vector<unsigned long> first_seen;  // the first of the openings' colours each showing showed
    std::thread driver;
    const int code = desktop.loop->run([&] {
      // As GDK_SCALE does, for the windows made from here on.
      gdk_x11_display_set_window_scale(gdk_display_get_default(), scale);
      WebViewWindowOptions options;
      options.label = "picker";
      options.title = title;
      options.page = "/";
      options.width = 300;
      options.height = 200;
      options.decorations = false;
      options.visible = false;
      ASSERT_TRUE(w.create(options).has_value());
      ASSERT_TRUE(w.set_bounds("picker", {100, 560, 300, 200}).has_value());
      driver = std::thread([&] {
        for (int i = 0; i < 300 && !ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::Display* d = XOpenDisplay(linux_impl::x11::testing::kTestDisplay);
        for (unsigned long colour : openings) {
          if (!ready || d == nullptr) break;
          // As the picker opens: the opening's event, then the window shown, in one go.
          const unsigned long id = shell::run_on_main(
                                       *desktop.loop,
                                       [&] {
                                         w.deliver_event(std::string("picker"), "open", fmt::format("\"#{:06x}\"", colour));
                                         (void)w.show("picker");
                                         return x_window_of(title.c_str());
                                       },
                                       *real_clock(), std::chrono::seconds(10))
                                       .value_or(0ul);
          unsigned long seen = 0;
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
          while (id != 0 && seen == 0 && std::chrono::steady_clock::now() < end) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, id, &a)) break;
            if (a.map_state != IsViewable) continue;
            int x = 0, y = 0;
            ::Window child = 0;
            XTranslateCoordinates(d, id, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
            const unsigned long pixel = screen_pixel(d, x, y);
            if (std::find(openings.begin(), openings.end(), pixel) != openings.end()) seen = pixel;
          }
          first_seen.push_back(seen);
          (void)shell::run_on_main(*desktop.loop, [&] { return w.hide("picker").has_value(); }, *real_clock(),
                                   std::chrono::seconds(10));
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (d) XCloseDisplay(d);
        desktop.loop->post([&] {
          gdk_x11_display_set_window_scale(gdk_display_get_default(), 1);
          desktop.loop->exit(0);
        });
      });
    });
    driver.join();
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(ready) << "the page did not load within 30 s";
    std::vector<unsigned long> expected(openings.begin(), openings.end());
    EXPECT_EQ(first_seen, expected) << "a showing showed the last one's page first (0: its page never showed)";
  }
}

// A window with the window manager's frame, shown while another window holds
// most of the screen, is shown wholly on it, frame and all (the window
// manager would place it anew at each showing, wherever it finds room, and
// frame it there); shown again, it comes back where it was; placed partly
// off the screen, it is shown wholly on it.
TEST_F(GtkTest, AFramedWindowComesBackWhereItWasAndAlwaysWhollyOnTheScreen) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) { return html(R"(<html style="background:#0000ff"></html>)"); });
  GtkWidget* holder = nullptr;  // the main loop's
  std::vector<GdkRectangle> frames;  // where each showing's frame was once framed
  GdkRectangle screen{};
  std::thread driver;
  const int code = desktop_.loop->run([&] {
    holder = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(holder), "centre-holder");
    // The upper part of the screen: the room the window manager finds is
    // just as tall as the window, without its frame.
    gtk_window_set_decorated(GTK_WINDOW(holder), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(holder), 1920, 480);
    gtk_window_move(GTK_WINDOW(holder), 0, 0);
    gtk_widget_show_all(holder);
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    WebViewWindowOptions options;
    options.label = "main";
    options.title = "place-test";
    options.page = "/";
    options.width = 720;
    options.height = 600;
    options.visible = false;
    ASSERT_TRUE(w.create(options).has_value());
    driver = std::thread([&] {
      using linux_impl::x11::testing::on_display;
      (void)on_display({"timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^centre-holder$"});
      // Each showing's frame, once the window manager has framed the window.
      const auto show_and_read = [&] {
        (void)shell::run_on_main(*desktop_.loop, [&] { return w.show("main").has_value(); }, *real_clock(),
                                 std::chrono::seconds(10));
        std::optional<GdkRectangle> framed;
        for (int i = 0; i < 150 && !framed; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          framed = shell::run_on_main(
                       *desktop_.loop,
                       [&]() -> std::optional<GdkRectangle> {
                         GList* tops = gtk_window_list_toplevels();
                         std::optional<GdkRectangle> out;
                         for (GList* t = tops; t; t = t->next) {
                           const char* title = gtk_window_get_title(GTK_WINDOW(t->data));
                           GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(t->data));
                           if (!title || std::string(title) != "place-test" || !g || !gdk_window_is_viewable(g)) continue;
                           GdkRectangle frame{};
                           gdk_window_get_frame_extents(g, &frame);
                           if (frame.height > gdk_window_get_height(g)) out = frame;
                         }
                         g_list_free(tops);
                         return out;
                       },
                       *real_clock(), std::chrono::seconds(10))
                       .value_or(std::nullopt);
        }
        frames.push_back(framed.value_or(GdkRectangle{}));
      };
      const auto hide = [&] {
        (void)shell::run_on_main(*desktop_.loop, [&] { return w.hide("main").has_value(); }, *real_clock(),
                                 std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      };
      show_and_read();
      hide();
      show_and_read();
      hide();
      (void)shell::run_on_main(*desktop_.loop, [&] { return w.set_bounds("main", {1700, 900, 720, 600}).has_value(); },
                               *real_clock(), std::chrono::seconds(10));
      show_and_read();
      desktop_.loop->post([&] {
        gtk_widget_destroy(holder);
        (void)w.hide("main");
        desktop_.loop->exit(0);
      });
    });
  });
  driver.join();
  ASSERT_EQ(code, 0);
  ASSERT_EQ(frames.size(), 3u);
  const auto text = [](const GdkRectangle& r) { return fmt::format("{}x{} at ({}, {})", r.width, r.height, r.x, r.y); };
  for (const GdkRectangle& f : frames) {
    SCOPED_TRACE(text(f) + " on " + text(screen));
    ASSERT_GT(f.width, 0) << "a showing was never framed";
    EXPECT_GE(f.x, screen.x);
    EXPECT_GE(f.y, screen.y);
    EXPECT_LE(f.x + f.width, screen.x + screen.width);
    EXPECT_LE(f.y + f.height, screen.y + screen.height);
  }
  EXPECT_EQ(text(frames[1]), text(frames[0])) << "shown again, it did not come back where it was";
}

// The X window of the toplevel titled `title` (0 when there is none).
unsigned long x_window_of(const char* title) {
  unsigned long id = 0;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    GtkWindow* w = GTK_WINDOW(t->data);
    const char* have = gtk_window_get_title(w);
    if (have && std::string(have) == title && gtk_widget_get_realized(GTK_WIDGET(w)))
      id = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w)));
  }
  g_list_free(tops);
  return id;
}

// Asks the window manager to close `window` as a pager or task bar does:
// _NET_CLOSE_WINDOW to the root window, which the manager turns into the
// close request of the window.
void send_net_close_window(unsigned long window) {
  ::Display* d = gdk_x11_get_default_xdisplay();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // from a pager: the person asked
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

std::optional<unsigned long> focused_x_window() {
  auto text = linux_impl::x11::testing::output_on_display({"xdotool", "getwindowfocus"});
  if (!text || text->empty()) return std::nullopt;
  return std::stoul(*text);
}

// Closes go through the window manager (openbox on the test display), never
// through GTK: the person's Alt+F4, which openbox binds to closing the active
// window, and a pager's _NET_CLOSE_WINDOW. Alt+F4 needs the window active;
// openbox does not give the focus to a window that maps itself while another
// has it, so the window is activated first, as a click on it would.
TEST_F(GtkTest, CloseRequestsFromTheWindowManagerReachTheHandlerWhichKeepsOrLetsTheWindowGo) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) { return html("<p>x</p>"); });
  std::mutex mu;
  std::vector<std::string> asked;
  std::atomic<bool> keep = true;
  w.set_event_handler([&](const WindowEvent& e) {
    EXPECT_EQ(e.kind, WindowEvent::Kind::CloseRequested);
    {
      std::lock_guard lock(mu);
      asked.push_back(e.label);
    }
    if (keep) (void)w.hide(e.label);  // as the main window does
    return keep.load();
  });
  auto asked_count = [&] {
    std::lock_guard lock(mu);
    return asked.size();
  };
  auto x_window = [&] {
    return shell::run_on_main(*desktop_.loop, [] { return x_window_of("closing-test"); }, *real_clock(),
                              std::chrono::seconds(5))
        .value_or(0);
  };
  // Waits until the handler has answered `count` requests, and its answer
  // has been carried out on the main thread.
  auto await_answer = [&](std::size_t count) {
    for (int i = 0; i < 100 && asked_count() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)shell::run_on_main(*desktop_.loop, [] {}, *real_clock(), std::chrono::seconds(5));
    return asked_count() == count;
  };
  auto mapped = [](unsigned long id) {
    auto text = linux_impl::x11::testing::output_on_display({"xwininfo", "-id", std::to_string(id)});
    return text && text->find("Map State: IsViewable") != std::string::npos;
  };
  // A failed step ends the steps; the loop ends either way.
  auto steps = [&] {
    const unsigned long id = x_window();
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 50 && !mapped(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 20 && focused_x_window() != id; ++i) {
      (void)linux_impl::x11::testing::on_display({"xdotool", "windowactivate", "--sync", std::to_string(id)});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(focused_x_window(), id) << "openbox did not activate the window";
    ASSERT_EQ(linux_impl::x11::testing::on_display({"xdotool", "key", "alt+F4"}), 0);
    ASSERT_TRUE(await_answer(1)) << "Alt+F4 did not reach the handler";
    EXPECT_TRUE(w.exists("closing"));
    EXPECT_EQ(w.is_visible("closing").value_or(true), false);
    EXPECT_FALSE(mapped(id));

    keep = false;
    ASSERT_TRUE(w.show("closing").has_value());
    for (int i = 0; i < 50 && !mapped(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(mapped(id));
    ASSERT_TRUE(shell::run_on_main(*desktop_.loop, [id] { send_net_close_window(id); }, *real_clock(),
                                   std::chrono::seconds(5))
                    .has_value());
    ASSERT_TRUE(await_answer(2)) << "_NET_CLOSE_WINDOW did not reach the handler";
    EXPECT_FALSE(w.exists("closing"));
    EXPECT_EQ(x_window(), 0u);
  };
  std::thread driver;
  int code = desktop_.loop->run([&] {
    WebViewWindowOptions options;
    options.label = "closing";
    options.title = "closing-test";
    options.page = "/";
    ASSERT_TRUE(w.create(options).has_value());
    driver = std::thread([&] {
      steps();
      desktop_.loop->exit(0);
    });
  });
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"closing", "closing"}));
}

// `xdotool windowclose` destroys the X window under GTK, as a window manager's
// or another program's destroy does. The window is forgotten (no call reaches
// the freed widget: GTK would complain with criticals) and its label can be
// built again.
TEST_F(GtkTest, AWindowDestroyedFromOutsideIsForgottenAndItsLabelBuiltAgain) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) { return html("<p>x</p>"); });
  std::atomic<int> complaints = 0;
  const guint handler = g_log_set_handler(
      "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer data) { ++*static_cast<std::atomic<int>*>(data); },
      &complaints);
  auto x_window = [&] {
    return shell::run_on_main(*desktop_.loop, [] { return x_window_of("destroyed-test"); }, *real_clock(),
                              std::chrono::seconds(5))
        .value_or(0);
  };
  auto mapped = [](unsigned long id) {
    auto text = linux_impl::x11::testing::output_on_display({"xwininfo", "-id", std::to_string(id)});
    return text && text->find("Map State: IsViewable") != std::string::npos;
  };
  auto await_mapped = [&] {
    unsigned long id = 0;
    for (int i = 0; i < 50 && (id == 0 || !mapped(id)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      id = x_window();
    }
    return id;
  };
  WebViewWindowOptions options;
  options.label = "destroyed";
  options.title = "destroyed-test";
  options.page = "/";
  auto steps = [&] {
    const unsigned long first = await_mapped();
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(mapped(first));
    ASSERT_EQ(linux_impl::x11::testing::on_display({"xdotool", "windowclose", std::to_string(first)}), 0);
    for (int i = 0; i < 100 && w.exists("destroyed"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(w.exists("destroyed")) << "the destroyed window is still held";
    EXPECT_TRUE(w.labels().empty());
    for (auto r : {w.show("destroyed"), w.set_focus("destroyed"), w.unminimize("destroyed")}) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, WindowError::Kind::NotFound);
    }

    options.visible = false;
    ASSERT_TRUE(w.create(options).has_value()) << "the label is still taken";
    ASSERT_TRUE(w.show("destroyed").has_value());
    ASSERT_TRUE(w.set_focus("destroyed").has_value());
    const unsigned long second = await_mapped();
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_TRUE(mapped(second));
    EXPECT_EQ(w.is_visible("destroyed").value_or(false), true);
  };
  std::thread driver;
  int code = desktop_.loop->run([&] {
    ASSERT_TRUE(w.create(options).has_value());
    driver = std::thread([&] {
      steps();
      desktop_.loop->exit(0);
    });
  });
  driver.join();
  g_log_remove_handler("Gtk", handler);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(complaints, 0) << "GTK complained about a call on the destroyed window";
}

GtkWidget* toplevel_titled(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* i = all; i; i = i->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(i->data));
    if (t && title == t) found = GTK_WIDGET(i->data);
  }
  g_list_free(all);
  return found;
}

// A windows object goes at the end of a run while GTK keeps its window, web
// view and web context. What they deliver later, while another windows
// object of the process runs its loop, must reach neither: a page call, a
// page request (answered with an error) and a close (which closes the
// window as GTK's own default does).
TEST_F(GtkTest, WhatTheWindowsOfAGoneWindowsObjectDeliverLaterReachesNoOwner) {
  KORVA_REQUIRE_X11_DISPLAY();
  Seen first;
  run_window(desktop_, "first", "/", first);
  ASSERT_FALSE(first.done.is_null());
  desktop_.windows.reset();

  GtkDesktop second = make_gtk_desktop();
  std::atomic<int> second_requests = 0, second_calls = 0;
  second.windows->add_scheme(kPageScheme, [&](const std::string&) {
    ++second_requests;
    return html("<p>second</p>");
  });
  second.windows->set_call_handler([&](const std::string&, std::string, std::string, PageAnswer answer) {
    ++second_calls;
    answer(true, "null");
  });
  struct Late {
    GtkWidget* window = nullptr;
    std::string load_error;
    bool closed = false;
    GtkEventLoop* loop = nullptr;
  } late;
  late.loop = second.loop.get();
  std::thread timeout = end_after(second.loop, std::chrono::seconds(20));
  int code = second.loop->run([&] {
    WebViewWindowOptions options;
    options.label = "second";
    options.page = "/";
    options.visible = false;
    ASSERT_TRUE(second.windows->create(options).has_value());
    late.window = toplevel_titled("gtk-test");
    ASSERT_NE(late.window, nullptr) << "the first object's window is gone already";
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(late.window)));
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
                       auto* l = static_cast<Late*>(data);
                       l->load_error = error ? error->message : "(no error)";
                       gtk_window_close(GTK_WINDOW(l->window));
                       return FALSE;
                     }),
                     &late);
    g_signal_connect(late.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* l = static_cast<Late*>(data);
                       l->closed = true;
                       l->loop->exit(0);
                     }),
                     &late);
    webkit_web_view_evaluate_javascript(view, "window.__KORVA_HOST__.invoke('late', {});", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    webkit_web_view_load_uri(view, "korva://localhost/again");
  });
  timeout.join();
  EXPECT_EQ(code, 0) << "the late request did not fail, or the window did not close, within 20 s";
  EXPECT_EQ(late.load_error, "the application's windows are gone");
  EXPECT_TRUE(late.closed);
  EXPECT_EQ(second_calls, 0);
  // The second object's own window was served by it, and only that.
  EXPECT_LE(second_requests, 1);
}

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

TEST_F(GtkTest, AWindowsOwnThemeOverridesTheDesktopsAndNoneFollowsItAgain) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) { return html("<p>x</p>"); });
  std::vector<std::pair<std::optional<WindowTheme>, bool>> seen;
  std::thread driver;
  desktop_.loop->run([&] {
    WebViewWindowOptions options;
    options.label = "themed";
    options.page = "/";
    options.visible = false;
    ASSERT_TRUE(w.create(options).has_value());
    driver = std::thread([&] {
      for (std::optional<WindowTheme> theme : {std::optional(WindowTheme::Light), std::optional(WindowTheme::Dark),
                                               std::optional(WindowTheme::Light), std::optional<WindowTheme>()}) {
        EXPECT_TRUE(w.set_theme("themed", theme).has_value());
        seen.emplace_back(theme, shell::run_on_main(*desktop_.loop, prefers_dark, *real_clock(), std::chrono::seconds(5))
                                     .value_or(false));
      }
      auto missing = w.set_theme("gone", WindowTheme::Dark);
      ASSERT_FALSE(missing.has_value());
      EXPECT_EQ(missing.error().kind, WindowError::Kind::NotFound);
      desktop_.loop->exit(0);
    });
  });
  driver.join();
  // None: the desktop's dark preference again, not light.
  std::vector<std::pair<std::optional<WindowTheme>, bool>> expected{
      {WindowTheme::Light, false}, {WindowTheme::Dark, true}, {WindowTheme::Light, false}, {std::nullopt, true}};
  EXPECT_EQ(seen, expected);
}

// The desktop's preference, changed in its settings (GSettings, in memory
// here) as a desktop's appearance panel changes it: each change reaches the
// windows as a theme change, the windows follow the colour scheme while they
// have no theme of their own, and the system settings report the desktop's
// preference, which GTK_THEME overrides.
TEST_F(GtkTest, TheDesktopsPreferenceReachesTheWindowsAndTheSystemSettings) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) { return html("<p>x</p>"); });
  std::mutex mu;
  std::vector<std::pair<std::string, WindowTheme>> events;
  w.set_event_handler([&](const WindowEvent& e) {
    EXPECT_EQ(e.kind, WindowEvent::Kind::ThemeChanged);
    std::lock_guard lock(mu);
    events.emplace_back(e.label, e.theme);
    return false;
  });
  auto event_count = [&] {
    std::lock_guard lock(mu);
    return events.size();
  };
  auto theme = [&] { return w.theme("followed").value_or(WindowTheme::Light); };
  std::optional<std::string> gtk_theme_variable;
  platform::linux_impl::LinuxSystemSettings system(
      [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "GTK_THEME") return gtk_theme_variable;
        return std::nullopt;
      },
      [theme_source = desktop_.theme] { return theme_source->desktop_light(); });
  struct Step {
    const char* what;
    std::function<void()> change;
    std::size_t events;      // events seen in all after the step
    WindowTheme shown;       // the windows' theme after it
    bool desktop_light;      // what the system settings report after it
  };
  std::vector<Step> steps{
      {"the colour scheme prefers light", [&] { desktop_sets("color-scheme", "prefer-light"); }, 1,
       WindowTheme::Light, true},
      {"the colour scheme prefers dark", [&] { desktop_sets("color-scheme", "prefer-dark"); }, 2, WindowTheme::Dark,
       false},
      {"the windows' own light theme", [&] { ASSERT_TRUE(w.set_theme("followed", WindowTheme::Light)); }, 3,
       WindowTheme::Light, false},
      {"light again while the windows keep their own", [&] { desktop_sets("color-scheme", "prefer-light"); }, 4,
       WindowTheme::Light, true},
      {"following the desktop again: nothing to change", [&] { ASSERT_TRUE(w.set_theme("followed", std::nullopt)); },
       4, WindowTheme::Light, true},
      {"no preferred scheme: GTK's own dark preference", [&] { desktop_sets("color-scheme", "default"); }, 5,
       WindowTheme::Dark, true},
      {"a dark desktop theme by name", [&] { desktop_sets("gtk-theme", "Adwaita-dark"); }, 6, WindowTheme::Dark,
       false},
      {"GTK_THEME overrides the desktop", [&] { gtk_theme_variable = "Adwaita"; }, 6, WindowTheme::Dark, true},
      {"the light desktop theme again", [&] {
         gtk_theme_variable.reset();
         desktop_sets("gtk-theme", "Adwaita");
       }, 7, WindowTheme::Dark, true},
  };
  std::thread driver;
  desktop_.loop->run([&] {
    create_hidden_window("followed");
    driver = std::thread([&] {
      // The process's desktop settings file prefers dark; the colour scheme
      // prefers nothing.
      EXPECT_EQ(theme(), WindowTheme::Dark);
      EXPECT_EQ(system.light_theme(), std::optional<bool>(true));
      for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        for (int i = 0; i < 100 && event_count() < step.events; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)on_main([] {});
        EXPECT_EQ(event_count(), step.events);
        EXPECT_EQ(theme(), step.shown);
        EXPECT_EQ(system.light_theme(), std::optional<bool>(step.desktop_light));
      }
      desktop_.loop->exit(0);
    });
  });
  driver.join();
  std::lock_guard lock(mu);
  const std::vector<WindowTheme> themes_seen{WindowTheme::Light, WindowTheme::Dark,  WindowTheme::Light,
                                             WindowTheme::Light, WindowTheme::Dark, WindowTheme::Dark,
                                             WindowTheme::Dark};
  ASSERT_EQ(events.size(), themes_seen.size());
  for (std::size_t k = 0; k < events.size(); ++k) {
    EXPECT_EQ(events[k].first, "followed") << k;
    EXPECT_EQ(events[k].second, themes_seen[k]) << k;
  }
}

// A settings manager on the test display, as XFCE's and MATE's are: it owns
// the XSETTINGS selection of screen 0 and publishes one setting, the GTK
// theme's name. Destroying it gives the selection up, as a manager that ends.
class XSettingsManager {
 public:
  XSettingsManager() : display_(XOpenDisplay(linux_impl::x11::testing::kTestDisplay)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(display_, "_XSETTINGS_S0", False);
    settings_ = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
  }
  ~XSettingsManager() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  XSettingsManager(const XSettingsManager&) = delete;
  XSettingsManager& operator=(const XSettingsManager&) = delete;

  bool usable() const { return display_ != nullptr; }

  // Publishes `theme` as "Net/ThemeName"; the first call takes the selection
  // and tells the clients that a manager is there.
  void set_theme(std::string_view theme) {
    ++serial_;
    std::string data;
    auto card8 = [&](unsigned v) { data.push_back(static_cast<char>(v & 0xff)); };
    auto card16 = [&](unsigned v) {
      card8(v);
      card8(v >> 8);
    };
    auto card32 = [&](unsigned v) {
      card16(v);
      card16(v >> 16);
    };
    auto padded = [&](std::string_view text) {
      data += text;
      data.append((4 - text.size() % 4) % 4, '\0');
    };
    constexpr std::string_view kName = "Net/ThemeName";
    card8(LSBFirst);  // every number below is written least significant byte first
    data.append(3, '\0');
    card32(serial_);
    card32(1);  // settings
    card8(1);   // a string
    card8(0);
    card16(static_cast<unsigned>(kName.size()));
    padded(kName);
    card32(serial_);  // its last change
    card32(static_cast<unsigned>(theme.size()));
    padded(theme);
    XChangeProperty(display_, window_, settings_, settings_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    if (!owner_) {
      XSetSelectionOwner(display_, selection_, window_, CurrentTime);
      XEvent announce{};
      announce.xclient.type = ClientMessage;
      announce.xclient.window = DefaultRootWindow(display_);
      announce.xclient.message_type = XInternAtom(display_, "MANAGER", False);
      announce.xclient.format = 32;
      announce.xclient.data.l[0] = CurrentTime;
      announce.xclient.data.l[1] = static_cast<long>(selection_);
      announce.xclient.data.l[2] = static_cast<long>(window_);
      XSendEvent(display_, DefaultRootWindow(display_), False, StructureNotifyMask, &announce);
      owner_ = true;
    }
    XSync(display_, False);
  }

 private:
  ::Display* display_;
  Window window_ = 0;
  Atom selection_ = 0;
  Atom settings_ = 0;
  unsigned serial_ = 0;
  bool owner_ = false;
};

// XFCE or MATE with the GNOME interface schema installed but untouched (its
// colour scheme "default", its theme "Adwaita"): the settings manager's theme
// tells light or dark, after a colour scheme that prefers one and before the
// schema's theme name, and each change reaches the windows' event handler
// (where the tray's picture is drawn again).
TEST_F(GtkTest, TheSettingsManagersThemeTellsLightOrDarkWhereTheColourSchemeDoesNot) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto manager = std::make_unique<XSettingsManager>();
  ASSERT_TRUE(manager->usable());
  // The schema at its defaults, before and after (the other tests of this
  // process read it too).
  auto schema_defaults = [] {
    GSettings* schema = g_settings_new("org.gnome.desktop.interface");
    g_settings_reset(schema, "color-scheme");
    g_settings_reset(schema, "gtk-theme");
    g_settings_sync();
    g_object_unref(schema);
  };
  schema_defaults();
  manager->set_theme("Greybird-dark");

  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) { return html("<p>x</p>"); });
  std::atomic<int> events{0};
  w.set_event_handler([&](const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::ThemeChanged) ++events;
    return false;
  });
  platform::linux_impl::LinuxSystemSettings system([](const char*) { return std::optional<std::string>(); },
                                                   [theme = desktop_.theme] { return theme->desktop_light(); });
  // The settings manager's changes travel through the X server.
  auto settle_on = [&](bool light) {
    for (int i = 0; i < 100 && system.light_theme() != std::optional<bool>(light); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)on_main([] {});
    return system.light_theme();
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool light;  // the desktop's preference after it
  };
  const std::vector<Step> steps{
      {"the manager's light theme", [&] { manager->set_theme("Greybird"); }, true},
      {"the colour scheme prefers dark", [&] { desktop_sets("color-scheme", "prefer-dark"); }, false},
      {"no preferred scheme: the manager's theme again", [&] { desktop_sets("color-scheme", "default"); }, true},
      {"the manager's dark theme", [&] { manager->set_theme("Arc-Dark"); }, false},
      {"the colour scheme prefers light", [&] { desktop_sets("color-scheme", "prefer-light"); }, true},
      {"the manager's light theme comes before the schema's dark one",
       [&] {
         desktop_sets("gtk-theme", "Adwaita-dark");
         manager->set_theme("Greybird");
         desktop_sets("color-scheme", "default");
       },
       true},
      {"the manager gone: the schema's theme",
       [&] {
         manager.reset();
         // GTK tells nobody that a manager left; once it has seen it, the
         // schema's next change is read without the manager.
         auto manager_theme = [] {
           GValue value = G_VALUE_INIT;
           g_value_init(&value, G_TYPE_STRING);
           const bool told = gdk_screen_get_setting(gdk_screen_get_default(), "gtk-theme-name", &value);
           g_value_unset(&value);
           return told;
         };
         for (int i = 0; i < 100 && on_main(manager_theme).value_or(true); ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
         desktop_sets("gtk-theme", "Yaru-dark");
       },
       false},
  };
  std::thread driver;
  desktop_.loop->run([&] {
    create_hidden_window("followed");
    driver = std::thread([&] {
      // The desktop reads as dark from the start, not as the schema's light defaults.
      EXPECT_EQ(settle_on(false), std::optional<bool>(false));
      for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const bool before = system.light_theme().value_or(!step.light);
        const int events_before = events.load();
        step.change();
        EXPECT_EQ(settle_on(step.light), std::optional<bool>(step.light));
        if (before != step.light) {
          EXPECT_GT(events.load(), events_before);
        }
      }
      (void)on_main(schema_defaults);
      desktop_.loop->exit(0);
    });
  });
  driver.join();
}

TEST(GtkTextScale, FactorsBecomePercentsAndNonsenseNone) {
  struct Case {
    double factor;
    std::optional<std::uint32_t> percent;
  };
  for (const Case& c : {Case{1.0, 100}, Case{1.5, 150}, Case{1.25, 125}, Case{0.5, 50}, Case{0.0, std::nullopt},
                        Case{-1.0, std::nullopt}, Case{std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                        Case{std::numeric_limits<double>::infinity(), std::nullopt}})
    EXPECT_EQ(text_scale_from_factor(c.factor), c.percent) << c.factor;
}

TEST_F(GtkTest, DisplayReportsTheScreenAndTheGnomeTextScale) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& display = *desktop_.display;
  EXPECT_EQ(display.text_scale_percent(), 100u);
  GSettings* s = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_double(s, "text-scaling-factor", 1.5);
  g_object_unref(s);
  EXPECT_EQ(display.text_scale_percent(), 150u);

  std::thread driver;
  desktop_.loop->run([&] {
    driver = std::thread([&] {
      auto monitors = display.monitors();
      ASSERT_TRUE(monitors.has_value()) << monitors.error();
      ASSERT_EQ(monitors->size(), 1u);
      EXPECT_EQ((*monitors)[0].width, 1920u);
      EXPECT_EQ((*monitors)[0].height, 1080u);
      EXPECT_EQ((*monitors)[0].scale, 1.0);
      // No panel takes room on the test display: the work area is the screen.
      EXPECT_EQ(((*monitors)[0].work_x), 0);
      EXPECT_EQ(((*monitors)[0].work_y), 0);
      EXPECT_EQ((*monitors)[0].work_width, 1920u);
      EXPECT_EQ((*monitors)[0].work_height, 1080u);
      auto cursor = display.cursor_position();
      ASSERT_TRUE(cursor.has_value());
      EXPECT_TRUE((*monitors)[0].contains(*cursor));
      desktop_.loop->exit(0);
    });
  });
  driver.join();
}

TEST_F(GtkTest, TrayMenuWalkedItemByItemEqualsTheStandInsAndReportsClicks) {
  KORVA_REQUIRE_X11_DISPLAY();
  TrayMenu menu{
      TrayMenuEntry::item("open", "Open", true, "Ctrl+O"),
      TrayMenuEntry::item("odd", "Odd key", true, "Hyper+Q"),  // unreadable: left out
      TrayMenuEntry::check("mute", "Mute", true, true),
      TrayMenuEntry::separator(),
      TrayMenuEntry::submenu("lang", "Language", false,
                             {TrayMenuEntry::check("fi", "Finnish", true, false),
                              TrayMenuEntry::submenu("more", "More", true, {TrayMenuEntry::item("x", "X", false)})}),
      TrayMenuEntry::item("quit", "Quit", true, "CmdOrCtrl+Shift+Q"),
  };
  sim::SimTray stand_in;
  ASSERT_TRUE(stand_in.create(std::nullopt, "korva").has_value());
  ASSERT_TRUE(stand_in.set_menu(menu).has_value());

  auto& tray = *desktop_.tray;
  std::vector<std::string> clicked;
  tray.set_event_handler([&](const TrayEvent& e) { clicked.push_back(e.id); });
  std::thread driver;
  nlohmann::ordered_json walked;
  desktop_.loop->run([&] {
    driver = std::thread([&] {
      EXPECT_FALSE(tray.set_menu(menu).has_value()) << "a menu before the icon";
      TrayImage icon{"icon", {}, 2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
      auto made = tray.create(icon, "korva");
      ASSERT_TRUE(made.has_value()) << made.error().display();
      EXPECT_FALSE(tray.create(icon, "korva").has_value()) << "a second icon";
      TrayImage broken{"broken", {}, 2, 2, {1, 2, 3}};
      EXPECT_FALSE(tray.set_icon(broken).has_value());
      ASSERT_TRUE(tray.set_menu(menu).has_value());
      desktop_.loop->post([&] {
        walked = tray.menu_dump();
        // The person chooses "Quit", then "Mute".
        GList* items = gtk_container_get_children(GTK_CONTAINER(tray.menu_widget()));
        gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 5)));
        gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
        g_list_free(items);
        desktop_.loop->exit(0);
      });
    });
  });
  driver.join();
  EXPECT_EQ(walked, stand_in.dump()["menu"]);
  EXPECT_EQ(clicked, (std::vector<std::string>{"quit", "mute"}));
}

TEST_F(GtkTest, DialogsClosedWithEscapeReadAsCancelled) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& dialogs = *desktop_.dialogs;
  std::thread driver;
  desktop_.loop->run([&] {
    driver = std::thread([&] {
      // Escape until the dialog in hand has answered.
      auto dismiss = [](std::atomic<bool>& done) {
        return std::thread([&done] {
          while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!done) linux_impl::x11::testing::on_display({"xdotool", "key", "Escape"});
          }
        });
      };
      {
        std::atomic<bool> done = false;
        std::thread esc = dismiss(done);
        auto r = dialogs.message({"Delete it?", "Question", DialogKind::Warning, DialogButtons::YesNo, {}, {}});
        done = true;
        esc.join();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_FALSE(*r);
      }
      {
        std::atomic<bool> done = false;
        std::thread esc = dismiss(done);
        FileDialog d;
        d.multiple = true;
        d.filters = {{"Audio", {"wav", "flac"}}};
        auto r = dialogs.open(d);
        done = true;
        esc.join();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(r->empty());
      }
      {
        std::atomic<bool> done = false;
        std::thread esc = dismiss(done);
        FileDialog d;
        d.default_path = std::filesystem::temp_directory_path() / "out.txt";
        auto r = dialogs.save(d);
        done = true;
        esc.join();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_FALSE(r->has_value());
      }
      desktop_.loop->exit(0);
    });
  });
  driver.join();
}

}  // namespace
}  // namespace korva::platform::gtk

namespace korva::platform::gtk {
namespace {

// A picker opening as a window's view draws it (logical pixels) or as its
// page pictures it (at the display's scale): a background of `colour`, the
// head's black corner, and, when `caret`, a caret's bar in the middle.
cairo_surface_t* opening_picture(int scale, double colour, bool caret = false) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 150 * scale, 100 * scale);
  cairo_t* cr = cairo_create(picture);
  cairo_scale(cr, scale, scale);
  cairo_set_source_rgb(cr, colour, 0.6, 0.2);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 0, 0, 10, 10);
  if (caret) cairo_rectangle(cr, 75, 40, 1, 16);
  cairo_fill(cr);
  cairo_destroy(cr);
  return picture;
}

// The view is compared with the page's own picture of a showing at one size:
// on a display scaled by two the page's picture has twice the view's pixels
// each way, and the last opening's drawing must not pass for the new one's.
TEST(GtkViewPictures, TheViewMatchesOnlyThePagesPictureOfTheSameShowingAtEveryScale) {
  struct Case {
    const char* what;
    int page_scale;
    double view_colour;
    double page_colour;
    bool caret;  // the page's picture has one, the view's not
    bool same;
  };
  for (const Case& c : {Case{"same showing", 1, 0.1, 0.1, false, true},
                        Case{"same showing, scale 2", 2, 0.1, 0.1, false, true},
                        Case{"same showing but a caret, scale 2", 2, 0.1, 0.1, true, true},
                        Case{"the last opening's drawing", 1, 0.8, 0.1, false, false},
                        Case{"the last opening's drawing, scale 2", 2, 0.8, 0.1, false, false}}) {
    SCOPED_TRACE(c.what);
    cairo_surface_t* view = opening_picture(1, c.view_colour);
    cairo_surface_t* page = opening_picture(c.page_scale, c.page_colour, c.caret);
    EXPECT_TRUE(more_than_one_colour(view));
    EXPECT_EQ(same_picture(view, page), c.same);
    cairo_surface_destroy(page);
    cairo_surface_destroy(view);
  }
  cairo_surface_t* flat = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 150, 100);
  EXPECT_FALSE(more_than_one_colour(flat));
  cairo_surface_destroy(flat);
}

TEST(GtkDroppedUris, LocalFilesBecomePathsInOrderAndOtherAddressesAreLeftOut) {
  const char* uris[] = {"file:///music/a%20b.mp3", "https://example.org/c.wav", "file:///tmp/%C3%A9t%C3%A9.ogg",
                        "not a uri", nullptr};
  EXPECT_EQ(paths_of_uri_list(uris), (std::vector<std::string>{"/music/a b.mp3", "/tmp/été.ogg"}));
  EXPECT_TRUE(paths_of_uri_list(nullptr).empty());
}

// A page that reports every drag step it hears and ends with the drop.
constexpr const char* kDropPage = R"(<!doctype html><html><body style="margin:0;height:100vh"><script>
const h = window.__KORVA_HOST__;
h.listen(e => {
  if (e.event !== 'korva://drag-drop') return;
  h.invoke('step', e.payload);
  if (e.payload.type === 'drop') h.invoke('done', {});
});
h.invoke('ready', {});
</script></body></html>)";

// Files dragged with the mouse from another window onto a web view: the page
// hears enter with the paths, the moves, and the drop with the same paths;
// WebKit does not open the file.
TEST_F(GtkTest, FilesDraggedOntoAWindowReachItsPageAsEnterOverAndDropWithTheirPaths) {
  KORVA_REQUIRE_X11_DISPLAY();
  auto& w = *desktop_.windows;
  w.add_scheme(kPageScheme, [](const std::string&) { return html(kDropPage); });
  std::mutex mu;
  std::vector<nlohmann::json> steps;
  std::thread driver;
  std::atomic<int> drags_begun{0};  // written on the loop's thread, read by the driver
  std::string presses;              // the driver's, read once it has been joined
  w.set_call_handler([&](const std::string&, std::string cmd, std::string args, PageAnswer answer) {
    answer(true, "null");
    if (cmd == "step") {
      std::lock_guard lock(mu);
      steps.push_back(nlohmann::json::parse(args));
    } else if (cmd == "done") {
      desktop_.loop->exit(0);
    } else if (cmd == "ready" && !driver.joinable()) {
      // Once both windows are on the screen: press on the source, move past the
      // drag threshold and over the page, stay there until the page has heard
      // the drag over it, and let go. Letting go before the page has answered
      // the drag's position gives no drop, and on a loaded machine the page
      // answers late.
      driver = std::thread([&mu, &steps, &drags_begun, &presses] {
        using linux_impl::x11::testing::on_display;
        // The window manager may have placed the source elsewhere than asked
        // (it avoids windows already on the screen) or below another window:
        // put it back in the corner, then bring both to the front.
        (void)on_display({"timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^drop-source$",
                          "windowmove", "--sync", "%1", "0", "0", "windowactivate", "--sync", "%1"});
        (void)on_display({"timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^drop-target$",
                          "windowactivate", "--sync", "%1"});
        auto heard_over = [&] {
          std::lock_guard lock(mu);
          return std::any_of(steps.begin(), steps.end(), [](const auto& s) { return s["type"] == "over"; });
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A press that began no drag at all (on a loaded machine it can reach
        // the screen before the source is there to take it) is let go of and
        // made again, at most three times; a drag that began and brought no
        // drop is not, as that is what the test is about.
        for (int attempt = 0; attempt < 3 && drags_begun.load() == 0; ++attempt) {
          // A modifier an earlier test left down turns the press into the
          // window manager's (Alt and a button moves the window), and no drag
          // begins: let go of them all first.
          (void)on_display({"xdotool", "keyup", "Alt_L", "Alt_R", "Super_L", "Super_R", "Control_L", "Control_R",
                            "Shift_L", "Shift_R"});
          (void)on_display({"xdotool", "mousemove", "60", "60", "mousedown", "1", "sleep", "0.1", "mousemove", "80",
                            "80", "sleep", "0.1", "mousemove", "200", "90", "sleep", "0.1", "mousemove", "420", "100"});
          for (int i = 0; i < 30 && drags_begun.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (drags_begun.load() > 0) break;
          presses += "a press that began no drag; ";
          (void)on_display({"xdotool", "mouseup", "1"});
        }
        for (int i = 0; i < 50 && !heard_over(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          (void)on_display({"xdotool", "mousemove", i % 2 ? "420" : "425", "100"});
        }
        (void)on_display({"xdotool", "mousemove", "430", "110", "sleep", "0.3", "mouseup", "1"});
      });
    }
  });
  std::thread timeout = end_after(desktop_.loop, std::chrono::seconds(30));
  GtkWidget* source = nullptr;
  std::vector<std::string> source_log;  // the loop's thread only, read once it has ended
  int code = desktop_.loop->run([&] {
    // The other program's window: a drag source of two files.
    source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(source), "drop-source");
    gtk_window_set_decorated(GTK_WINDOW(source), FALSE);
    gtk_window_move(GTK_WINDOW(source), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(source), 150, 150);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), box);
    GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK((+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                       const gchar* uris[] = {"file:///music/a.mp3", "file:///rec/b%20c.wav", nullptr};
                       gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
                     })),
                     nullptr);
    // What the source saw of each drag, for the failure message.
    g_signal_connect(box, "drag-begin", G_CALLBACK((+[](GtkWidget*, GdkDragContext*, gpointer log) {
                       static_cast<std::vector<std::string>*>(log)->push_back("begun");
                     })),
                     &source_log);
    g_signal_connect(box, "drag-begin", G_CALLBACK((+[](GtkWidget*, GdkDragContext*, gpointer begun) {
                       static_cast<std::atomic<int>*>(begun)->fetch_add(1);
                     })),
                     &drags_begun);
    g_signal_connect(box, "drag-failed",
                     G_CALLBACK((+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer log) -> gboolean {
                       static_cast<std::vector<std::string>*>(log)->push_back("failed " +
                                                                              std::to_string(int(result)));
                       return FALSE;
                     })),
                     &source_log);
    gtk_widget_show_all(source);

    WebViewWindowOptions options;
    options.label = "main";
    options.page = "/";
    options.title = "drop-target";
    options.width = 300;
    options.height = 200;
    options.decorations = false;
    ASSERT_TRUE(w.create(options).has_value());
    ASSERT_TRUE(w.set_bounds("main", {300, 0, 300, 200}).has_value());
  });
  timeout.join();
  if (driver.joinable()) driver.join();
  if (code != 0) {
    std::lock_guard lock(mu);
    std::string seen;
    for (const nlohmann::json& step : steps) seen += step["type"].get<std::string>() + " ";
    std::string drags;
    for (const std::string& entry : source_log) drags += entry + "; ";
    FAIL() << "no drop reached the page within 30 s; the drag's steps: " << (seen.empty() ? "none" : seen)
           << "; the source's drags (GtkDragResult numbers): " << (drags.empty() ? "none begun" : drags)
           << "; the driver: " << (presses.empty() ? "its first press began a drag" : presses);
  }
  std::lock_guard lock(mu);
  ASSERT_GE(steps.size(), 2u);
  const nlohmann::json paths = {"/music/a.mp3", "/rec/b c.wav"};
  EXPECT_EQ(steps.front()["type"], "enter");
  EXPECT_EQ(steps.front()["paths"], paths);
  EXPECT_EQ(steps.back()["type"], "drop");
  EXPECT_EQ(steps.back()["paths"], paths);
  // The drop is where the pointer was let go, in the page's pixels.
  EXPECT_EQ(steps.back()["position"], (nlohmann::json{{"x", 130}, {"y", 110}}));
  for (std::size_t i = 1; i + 1 < steps.size(); ++i)
    EXPECT_TRUE(steps[i]["type"] == "over" || steps[i]["type"] == "leave") << steps[i].dump();
  EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const auto& s) { return s["type"] == "over"; }));
}

}  // namespace
}  // namespace korva::platform::gtk
