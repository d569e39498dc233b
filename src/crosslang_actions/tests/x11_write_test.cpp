// The write and the language picker on a real X11 desktop (the Xvfb :99 with
// openbox and the accessibility bus of scripts/ci-services), through
// tools/korva-ipc --platform linux: a GTK entry's text replaced by the
// loopback provider's translation with the clipboard put back, a password
// entry left alone, and the pick-language binding answered.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crosslang/conversation_key.h"
#include "http_server.h"
#include "harness_setup.h"
#include "live_harness.h"
#include "platform/tests/screen_test_support_linux.h"
#include "platform/tests/x11_test_support.h"
// Last: Xlib's macros.
#include "platform/tests/x11_window_look.h"

#if defined(KORVA_X11_ENTRY_WINDOW)

namespace korva::crosslang_actions {
namespace {

namespace fs = std::filesystem;
namespace x11t = platform::linux_impl::x11::testing;
using catalog::testing::HttpServer;
using catalog::testing::Reply;
using catalog::testing::Route;
using ipc::testing::LiveHarness;
using nlohmann::json;

class X11Write : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-x11-write-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    bus_ = platform::linux_impl::testing::accessibility_bus_env();
  }
  void TearDown() override {
    server_.release();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The memory: the person writes French, the entry's conversation is in English.
  void remember(const x11t::EntryWindow& entry, const std::string& title) {
    std::error_code ec;
    const std::string exe = fs::read_symlink("/proc/" + std::to_string(entry.pid()) + "/exe", ec).string();
    const auto key = crosslang::conversation_key({exe, title});
    json data = {{"user_language", "fr"},
                 {"read_context", false},
                 {"back_translation", false},
                 {"conversations",
                  {{key.id, {{"app", key.app}, {"title", key.title}, {"language", "en"}, {"source", "chosen"},
                             {"updated_at", 1}}}}}};
    std::ofstream(dir_ / "data" / "korva.json") << json{{"data", data}}.dump();
  }
  std::unique_ptr<LiveHarness> harness(std::vector<std::string> more_args = {},
                                       const std::map<std::string, std::string>& more_env = {}) {
    std::map<std::string, std::string> env = bus_;
    env["DISPLAY"] = x11t::kTestDisplay;
    for (const auto& [name, value] : more_env) env[name] = value;
    std::vector<std::string> args{"--platform", "linux"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    auto h = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config", env, args);
    use_test_translation_service(*h, server_.url("/v1"));
    return h;
  }
  std::size_t posts() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == "POST";
    return n;
  }

  fs::path dir_;
  std::map<std::string, std::string> bus_;
  HttpServer server_;
};

#define REQUIRE_DESKTOP()                                                              \
  KORVA_REQUIRE_X11_DISPLAY();                                                         \
  if (bus_.empty()) {                                                                  \
    if (x11t::in_ci()) FAIL() << "no accessibility bus (scripts/ci-services)";         \
    GTEST_SKIP() << "no accessibility bus (scripts/ci-services)";                      \
  }

TEST_F(X11Write, AGtkEntryGetsTheTranslationAndTheClipboardComesBack) {
  REQUIRE_DESKTOP();
  x11t::DisplayLock lock;
  Route route;
  route.replies = {streamed_answer("hello")};
  server_.route("/v1/chat/completions", route);
  x11t::EntryWindow entry(KORVA_X11_ENTRY_WINDOW, "Anna - Entry", {}, bus_);
  ASSERT_TRUE(entry.wait_ready());
  remember(entry, "Anna - Entry");
  ASSERT_TRUE(x11t::input_on_display({"xclip", "-selection", "clipboard", "-i"}, "earlier clipboard"));
  ASSERT_EQ(x11t::on_display({"xdotool", "type", "--delay", "20", "bonjour"}), 0);
  ASSERT_EQ(entry.wait_text("bonjour"), "bonjour");

  auto h = harness();
  ASSERT_EQ(x11t::on_display({"xdotool", "key", "ctrl+alt+t"}), 0);
  EXPECT_EQ(entry.wait_text("hello", std::chrono::seconds(15)), "hello");
  ASSERT_TRUE(h->err_shows("korva write: Done,"));
  EXPECT_EQ(x11t::output_on_display({"xclip", "-o", "-selection", "clipboard"}), "earlier clipboard");
  // What korva put back for the person stays out of clipboard managers'
  // history, by the mark they know, and names no other system's marks.
  auto targets = x11t::output_on_display({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  ASSERT_TRUE(targets.has_value());
  EXPECT_NE(targets->find("x-kde-passwordManagerHint"), std::string::npos) << *targets;
  EXPECT_EQ(targets->find("CanIncludeInClipboardHistory"), std::string::npos) << *targets;
  EXPECT_EQ(x11t::output_on_display({"xclip", "-o", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"}),
            "secret");
}

TEST_F(X11Write, APasswordEntryIsLeftAlone) {
  REQUIRE_DESKTOP();
  x11t::DisplayLock lock;
  x11t::EntryWindow entry(KORVA_X11_ENTRY_WINDOW, "Anna - Entry", {"--password"}, bus_);
  ASSERT_TRUE(entry.wait_ready());
  remember(entry, "Anna - Entry");
  ASSERT_EQ(x11t::on_display({"xdotool", "type", "--delay", "20", "hunter2"}), 0);
  ASSERT_EQ(entry.wait_text("hunter2"), "hunter2");

  // The probe's 250 ms are too short for the accessibility bus of a loaded
  // test machine (the entry's own process answers it); what is tested here is
  // the refusal, so the harness gives the probe longer.
  auto h = harness({"--probe-wait-ms", "10000"});
  ASSERT_EQ(x11t::on_display({"xdotool", "key", "ctrl+alt+t"}), 0);
  ASSERT_TRUE(h->err_shows("secure_field")) << h->err();
  EXPECT_EQ(entry.text(), "hunter2");
  EXPECT_EQ(posts(), 0u);
}

TEST_F(X11Write, ThePickLanguageBindingAsksAboutTheEntrysConversation) {
  REQUIRE_DESKTOP();
  x11t::DisplayLock lock;
  x11t::EntryWindow entry(KORVA_X11_ENTRY_WINDOW, "Ben - Entry", {}, bus_);
  ASSERT_TRUE(entry.wait_ready());
  auto h = harness();
  ASSERT_EQ(x11t::on_display({"xdotool", "key", "ctrl+alt+l"}), 0);
  ASSERT_TRUE(h->err_shows("korva picker: open for x11_entry_window (correct)"));
  json context = h->call(1, "korva_picker_context")["value"];
  EXPECT_EQ(context["title"], "Ben - Entry");
  EXPECT_EQ(context["intent"], "correct");
  EXPECT_EQ(h->call(2, "korva_picker_choose", {{"language", "de"}})["ok"], true);
  EXPECT_TRUE(h->err_shows("korva picker: chose de (correct)"));
}

// The window that has the focus now, as the window manager says.
std::optional<std::string> active_window() {
  auto out = x11t::output_on_display({"xdotool", "getactivewindow"});
  if (!out || out->empty()) return std::nullopt;
  return out->substr(0, out->find('\n'));
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST_F(X11Write, ThePickerPageOpensAtItsSizeASearchAndEnterPickAndTheEntryIsActiveAgain) {
  REQUIRE_DESKTOP();
  x11t::DisplayLock lock;
  x11t::EntryWindow entry(KORVA_X11_ENTRY_WINDOW, "Ben - Entry", {}, bus_);
  auto entry_window = entry.wait_ready();
  ASSERT_TRUE(entry_window);
  const std::string entry_id = std::to_string(*entry_window);
  // The main window stays hidden, so that the entry keeps the focus.
  auto h = harness({"--gtk-windows", "--start-hidden"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the shortcut grabs go in on their own thread
  ASSERT_EQ(active_window(), entry_id);

  ASSERT_EQ(x11t::on_display({"xdotool", "key", "ctrl+alt+l"}), 0);
  std::optional<std::string> picker;
  ASSERT_TRUE(eventually([&] { return (picker = active_window()) && *picker != entry_id; }))
      << "the picker did not take the focus\n" << h->err();
  auto name = x11t::output_on_display({"xdotool", "getwindowname", *picker});
  EXPECT_EQ(name, "korva\n");
  // 380 x 440 on the one 1920 x 1080 monitor at scale 1: centred, a third down.
  auto geometry = x11t::output_on_display({"xdotool", "getwindowgeometry", "--shell", *picker});
  ASSERT_TRUE(geometry);
  EXPECT_NE(geometry->find("WIDTH=380\nHEIGHT=440"), std::string::npos) << *geometry;
  EXPECT_NE(geometry->find("X=770\nY=213"), std::string::npos) << *geometry;

  // The page asks for the opening once it has loaded and puts the caret in
  // its search field on the next frame; the first page of a process takes a
  // while on a busy machine.
  ASSERT_TRUE(eventually([&] { return h->err().find("korva picker: the page asked for its opening") != std::string::npos; },
                         std::chrono::seconds(60)))
      << h->err();
  ASSERT_EQ(x11t::on_display({"xdotool", "type", "--delay", "40", "german"}), 0);
  ASSERT_EQ(x11t::on_display({"xdotool", "key", "Return"}), 0);
  ASSERT_TRUE(h->err_shows("korva picker: chose de (correct)")) << h->err();
  EXPECT_TRUE(eventually([&] { return active_window() == entry_id; })) << "the entry did not get the focus back";
}

// Each opening of the picker shows its page in the window's first visible
// frame, never a blank box while the page draws, nor the last opening's page:
// the page was hidden with the window, and what it showed then is gone. Each
// opening is for another conversation (the entry's title changes), which the
// picker's head names. On a display scaled by two (GDK_SCALE=2) too, where
// the window has twice the pixels each way.
TEST_F(X11Write, EveryOpeningOfThePickerShowsItsPageInItsFirstVisibleFrame) {
  REQUIRE_DESKTOP();
  x11t::DisplayLock lock;
  x11t::EntryWindow entry(KORVA_X11_ENTRY_WINDOW, "Ben - Entry", {}, bus_);
  auto entry_window = entry.wait_ready();
  ASSERT_TRUE(entry_window);
  const std::string entry_id = std::to_string(*entry_window);
  for (int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    auto h = harness({"--gtk-windows", "--start-hidden"}, {{"GDK_SCALE", std::to_string(scale)}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the shortcut grabs go in on their own thread
    for (int opening = 1; opening <= 3; ++opening) {
      SCOPED_TRACE("opening " + std::to_string(opening));
      ASSERT_TRUE(eventually([&] { return active_window() == entry_id; })) << "the entry does not have the focus";
      const std::string title = "Ben " + std::to_string(scale) + "." + std::to_string(opening) + " - Entry";
      ASSERT_EQ(x11t::on_display({"xprop", "-id", entry_id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", title}),
                0);
      // Watched from before the key, so that the mapping is seen.
      auto watch = std::async(std::launch::async, [scale] {
        return x11t::watch_first_frames(
            x11t::kTestDisplay, "korva",
            [scale](const x11t::WindowLook& l) { return l.width == 380 * scale && l.height == 440 * scale; },
            std::chrono::seconds(60));
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the watch looks before the picker can map
      ASSERT_EQ(x11t::on_display({"xdotool", "key", "ctrl+alt+l"}), 0);
      const x11t::FirstFrames seen = watch.get();
      ASSERT_TRUE(seen.mapped) << "the picker did not open\n" << h->err();
      EXPECT_TRUE(seen.paged()) << "the page never showed: " << seen.text();
      // Undecorated, the picker cut to one pixel is not seen: until its page
      // shows, nothing of it may.
      EXPECT_TRUE(seen.trail.size() == 1 || (seen.trail.size() == 2 && seen.trail[0].first == "hidden"))
          << "seen: " << seen.text();
      // Its head (the conversation it is for), once the X server has drawn it
      // (black until then, the window just uncut), is from its first look on
      // the one it settles on, not the last opening's.
      if (seen.paged()) {
        const int head_rows = 56 * scale;
        const x11t::WindowLook& last = seen.pages.back();
        const auto undrawn = [head_rows](const x11t::WindowLook& l) {
          int n = 0;
          for (int y = 0; y < head_rows; ++y)
            for (int x = 0; x < l.width; ++x) n += l.at(x, y) == 0;
          return n;
        };
        const auto first = std::find_if(seen.pages.begin(), seen.pages.end(),
                                        [&](const x11t::WindowLook& l) { return undrawn(l) < head_rows * l.width / 100; });
        ASSERT_NE(first, seen.pages.end()) << "its head was never drawn";
        int differing = 0;
        for (int y = 0; y < head_rows; ++y)
          for (int x = 0; x < last.width; ++x) differing += first->at(x, y) != last.at(x, y);
        EXPECT_EQ(differing, 0) << "its first drawn look named another conversation than " << title << " (look "
                                << (first - seen.pages.begin() + 1) << " of " << seen.pages.size() << ")";
      }
      // The page asks for its opening once it has loaded (later openings reach
      // it by their event), then takes Escape as a close.
      ASSERT_TRUE(eventually([&] { return h->err_count("korva picker: the page asked for its opening") >= 1; },
                             std::chrono::seconds(60)))
          << h->err();
      ASSERT_EQ(x11t::on_display({"xdotool", "key", "Escape"}), 0);
    }
    EXPECT_TRUE(eventually([&] { return active_window() == entry_id; })) << "the entry did not get the focus back";
  }
}

}  // namespace
}  // namespace korva::crosslang_actions

#endif
