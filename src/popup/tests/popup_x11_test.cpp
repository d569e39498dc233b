// The popup of the real program on the test display: with the demonstration
// feed, the window sits at the rectangle computed for the mouse cursor, and
// Escape pressed half a second after the show hides it.
#include <cstdio>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "platform/tests/x11_test_support.h"

namespace korva::popup {
namespace {

namespace x11 = platform::linux_impl::x11;
using namespace std::chrono_literals;

// The program's standard output, line by line, as it comes.
class ProgramOutput {
 public:
  explicit ProgramOutput(int fd) : reader_([this, fd] { read_all(fd); }) {}
  ~ProgramOutput() {
    if (reader_.joinable()) reader_.join();
  }
  // Waits for a line holding `text`.
  bool wait_for(const std::string& text, std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return all_.find(text) != std::string::npos; });
  }
  std::string all() {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  void read_all(int fd) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      std::lock_guard lock(mu_);
      all_.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
    ::close(fd);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::string all_;
  std::thread reader_;
};

// The visible windows titled "korva".
std::vector<std::string> visible_korva_windows() {
  auto out = x11::testing::output_on_display({"xdotool", "search", "--onlyvisible", "--name", "^korva$"});
  std::vector<std::string> ids;
  if (!out) return ids;
  std::size_t at = 0;
  for (std::size_t end; (end = out->find('\n', at)) != std::string::npos; at = end + 1)
    if (end > at) ids.push_back(out->substr(at, end - at));
  return ids;
}

TEST(PopupOnTheDesktop, DemoPopupSitsAtTheComputedRectangleAndEscapeHidesIt) {
  KORVA_REQUIRE_X11_DISPLAY();
  x11::testing::DisplayLock lock;
  const auto dir = std::filesystem::temp_directory_path() / ("korva-popup-x11-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // Removed last, once the program has stopped, whatever the test's end.
  struct Scratch {
    std::filesystem::path dir;
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } scratch{dir};
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);

  // The popup opens at the mouse cursor: (700, 400) on the 1920 x 1080
  // screen of scale 1 and text size 100 puts it 24 left of the cursor and 14
  // below it at the page's first size.
  ASSERT_EQ(x11::testing::on_display({"xdotool", "mousemove", "700", "400"}), 0);

  SpawnOptions o;
  o.program = KORVA_BIN;
  o.args = {"--start-hidden"};
  o.set_env = {{"DISPLAY", x11::testing::kTestDisplay},
               {"HOME", (dir / "home").string()},
               {"XDG_RUNTIME_DIR", (dir / "run").string()},
               {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
               {"XDG_DATA_HOME", (dir / "home" / ".local" / "share").string()},
               {"GSETTINGS_BACKEND", "memory"},
               {"KORVA_PLATFORM", "linux"},
               {"KORVA_POPUP_DEMO", "1"},
               {"KORVA_LOG", "info,korva_app_lib::korva::popup=debug"}};
  o.set_env["KORVA_DISABLE_UPDATER"] = "1";
  auto child = spawn(o);
  ASSERT_TRUE(child.has_value()) << child.error();
  child->close_stdin();
  ProgramOutput output(child->take_stdout());
  ProgramOutput errors(child->take_stderr());
  struct Stop {
    Child& c;
    ~Stop() {
      ::kill(c.pid(), SIGTERM);
      if (auto s = c.wait_for(*real_clock(), 5s))
        korva::testing::expect_no_sanitizer_exit(s->exited, s->code, "korva");
      else
        c.kill();
    }
  } stop{*child};

  // The feed shows its first sample 3 s after the start.
  ASSERT_TRUE(output.wait_for("korva popup: shown at 676,414 452x140", 30s)) << output.all();
  const auto shown_at = std::chrono::steady_clock::now();
  // The line is written when the window is asked to show; the X server maps
  // it a moment later, longer on a loaded machine.
  std::vector<std::string> windows;
  for (const auto give_up = shown_at + 10s; std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(50ms))
    if (!(windows = visible_korva_windows()).empty()) break;
  ASSERT_EQ(windows.size(), 1u) << output.all();
  // The window opens at 452x140; the popup page then reports the size its
  // text needs (292 to 452 wide, at most 412 high) and the window follows it
  // from the same corner, so either may be seen here. On a loaded machine the
  // server can list the window mapped before its first size has reached it
  // (32x32 was seen), so the size is awaited.
  std::optional<std::string> geometry;
  int width = 0, height = 0;
  const auto fits = [&] { return width >= 292 && width <= 452 && height > 0 && height <= 412; };
  for (const auto give_up = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(50ms)) {
    geometry = x11::testing::output_on_display({"xdotool", "getwindowgeometry", windows[0]});
    ASSERT_TRUE(geometry.has_value());
    const auto size_at = geometry->find("Geometry: ");
    ASSERT_NE(size_at, std::string::npos) << *geometry;
    ASSERT_EQ(std::sscanf(geometry->c_str() + size_at, "Geometry: %dx%d", &width, &height), 2) << *geometry;
    if (fits()) break;
  }
  EXPECT_TRUE(fits()) << *geometry;
  EXPECT_NE(geometry->find("Position: 676,414"), std::string::npos) << *geometry;

  std::this_thread::sleep_until(shown_at + 500ms);
  ASSERT_EQ(x11::testing::on_display({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(output.wait_for("korva popup: hidden, korva://popup-hidden sent", 5s)) << output.all();
  EXPECT_TRUE(visible_korva_windows().empty());
}

}  // namespace
}  // namespace korva::popup
