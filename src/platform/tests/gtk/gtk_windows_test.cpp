// The GTK back-ends on the test display: the main loop, pages served through
// the application's scheme, the page contract's calls, answers and events,
// the refusal of pages of other origins, and the display.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/sim/sim_tray.h"
#include "platform/tests/x11_test_support.h"

namespace korva::platform::gtk {
namespace {

using linux_impl::x11::testing::DisplayLock;

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DISPLAY", linux_impl::x11::testing::kTestDisplay, 1);
    // Settings written by a test stay in this process.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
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
      if (answer) EXPECT_EQ(*answer, main_id);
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
  std::thread timeout([loop = d.loop] {
    for (int i = 0; i < 200 && !loop->has_ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loop->exit(1);
  });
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

// The toplevel titled `title`, closed as the window manager's close does.
bool close_like_the_window_manager(const char* title) {
  bool found = false;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    GtkWindow* w = GTK_WINDOW(t->data);
    const char* have = gtk_window_get_title(w);
    if (have && std::string(have) == title && gtk_widget_get_realized(GTK_WIDGET(w))) {
      gtk_window_close(w);
      found = true;
    }
  }
  g_list_free(tops);
  return found;
}

TEST_F(GtkTest, CloseRequestsReachTheHandlerWhichKeepsOrLetsTheWindowGo) {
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
  // Closes and waits until the handler has answered.
  auto close_and_wait = [&](std::size_t count) {
    auto closed = shell::run_on_main(*desktop_.loop, [] { return close_like_the_window_manager("closing-test"); },
                                     *real_clock(), std::chrono::seconds(5));
    EXPECT_TRUE(closed.value_or(false));
    for (int i = 0; i < 100 && asked_count() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The handler's answer is carried out on the main thread right after it.
    (void)shell::run_on_main(*desktop_.loop, [] {}, *real_clock(), std::chrono::seconds(5));
  };
  std::thread driver;
  int code = desktop_.loop->run([&] {
    WebViewWindowOptions options;
    options.label = "closing";
    options.title = "closing-test";
    options.page = "/";
    ASSERT_TRUE(w.create(options).has_value());
    driver = std::thread([&] {
      close_and_wait(1);
      EXPECT_TRUE(w.exists("closing"));
      EXPECT_EQ(w.is_visible("closing").value_or(true), false);
      keep = false;
      ASSERT_TRUE(w.show("closing").has_value());
      close_and_wait(2);
      EXPECT_FALSE(w.exists("closing"));
      desktop_.loop->exit(0);
    });
  });
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"closing", "closing"}));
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
