// Runs of the real executable on the Linux desktop (KORVA_PLATFORM=linux): the
// GTK windows on the Xvfb display :99 with openbox that scripts/ci-services
// starts, the microphone "korva_mic" that hears what is played into the sink
// "korva_voice", and keys typed with xdotool as a person types them. The
// executable runs from a portable folder of its own. Without the display (or
// the microphone) the tests skip; in CI they fail.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "base/tests/support/sanitizer_children.h"
#include "platform/tests/x11_test_support.h"
#include "live_harness.h"
#include "read_all.h"
#include "testing/standin_models.h"
// Last: Xlib's macros.
#include "platform/tests/x11_window_look.h"

namespace {

namespace fs = std::filesystem;
namespace x11t = korva::platform::linux_impl::x11::testing;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSentence = "i would like a cup of coffee";

// What a command prints (nothing when it cannot run).
std::string command_output(const std::string& program, std::vector<std::string> args) {
  korva::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.pipe_stderr = false;
  auto child = korva::spawn(o);
  if (!child) return {};
  child->close_stdin();
  std::string out;
  int fd = child->take_stdout();
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  (void)child->wait_for(*korva::real_clock(), 10s);
  return out;
}

bool has_pulse_source(const std::string& name) {
  return command_output("pactl", {"list", "short", "sources"}).find("\t" + name + "\t") != std::string::npos;
}

// Where the sound server of this process is, for a process with a home of its own.
std::map<std::string, std::string> pulse_env() {
  std::map<std::string, std::string> env;
  const std::string info = command_output("pactl", {"info"});
  const std::string key = "Server String: ";
  if (auto at = info.find(key); at != std::string::npos) {
    const auto end = info.find('\n', at);
    env["PULSE_SERVER"] = info.substr(at + key.size(), end - at - key.size());
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const fs::path cookie = (config ? fs::path(config) : fs::path(home ? home : "/") / ".config") / "pulse" / "cookie";
  if (fs::exists(cookie)) env["PULSE_COOKIE"] = cookie.string();
  return env;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

void PrintTo(const Geometry& g, std::ostream* os) { *os << g.width << "x" << g.height << " at (" << g.x << ", " << g.y << ")"; }

// The windows whose title is exactly `title`: the shown ones, or all.
std::vector<unsigned long> windows_titled(const std::string& title, bool only_shown = true) {
  std::vector<unsigned long> out;
  std::vector<std::string> argv{"xdotool", "search"};
  if (only_shown) argv.push_back("--onlyvisible");
  argv.insert(argv.end(), {"--name", "^" + title + "$"});
  auto text = x11t::output_on_display(argv);
  if (!text) return out;
  std::istringstream in(*text);
  for (unsigned long id; in >> id;) out.push_back(id);
  return out;
}

std::optional<Geometry> geometry_of(unsigned long window) {
  auto text = x11t::output_on_display({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  if (!text) return std::nullopt;
  Geometry g;
  std::smatch m;
  std::string s = *text;
  auto field = [&](const char* name, int& into) {
    if (std::regex_search(s, m, std::regex(std::string(name) + "=(-?[0-9]+)"))) into = std::stoi(m[1]);
  };
  field("X", g.x);
  field("Y", g.y);
  field("WIDTH", g.width);
  field("HEIGHT", g.height);
  return g;
}

std::optional<unsigned long> focused_window() {
  auto text = x11t::output_on_display({"xdotool", "getwindowfocus"});
  if (!text) return std::nullopt;
  try {
    return std::stoul(*text);
  } catch (...) {
    return std::nullopt;
  }
}

// Waits up to `limit` for `done`.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

class LinuxDesktopRun : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_X11_DISPLAY();
    lock_.emplace();
    // Short: the single-instance socket's path must fit a socket address.
    char made[] = "/tmp/korva-run-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    dir_ = made;
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    // A portable folder: the executable, the window module and the speech
    // library beside it, the build's resources, the marker.
    const fs::path bin = fs::path(KORVA_BIN).parent_path();
    link_or_copy(KORVA_BIN, dir_ / "korva");
    link_or_copy(bin / "libkorva-gtk.so", dir_ / "libkorva-gtk.so");
    link_or_copy(fs::canonical(TRANSCRIBE_LIB), dir_ / "libtranscribe.so.0");
    fs::create_directory_symlink(fs::canonical(bin / "resources"), dir_ / "resources");
    std::ofstream(dir_ / "portable") << "korva Portable Mode";
  }
  void TearDown() override {
    if (child_ && !child_->reaped()) {
      ::kill(child_->pid(), SIGTERM);
      if (auto s = child_->wait_for(*korva::real_clock(), 10s))
        korva::testing::expect_no_sanitizer_exit(s->exited, s->code, "korva");
      else
        child_->kill();
    }
    if (reader_.joinable()) reader_.join();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  static void link_or_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
  }

  fs::path data() const { return dir_ / "Data"; }

  void store(json settings) {
    fs::create_directories(data());
    std::ofstream(data() / "settings_store.json") << json{{"settings", settings}};
  }

  // `platform`: the KORVA_PLATFORM value, none to leave the choice to the run;
  // `env`: variables set over the run's own.
  void start(std::optional<std::string> platform = "linux", const std::map<std::string, std::string>& env = {},
             std::vector<std::string> args = {}) {
    korva::SpawnOptions o = launch(platform);
    for (const auto& [name, value] : env) {
      o.set_env[name] = value;
      std::erase(o.unset_env, name);
    }
    o.args = std::move(args);
    auto child = korva::spawn(o);
    ASSERT_TRUE(child.has_value()) << child.error();
    child_ = std::move(*child);
    child_->close_stdin();
    reader_ = std::thread([this, fd = child_->take_stderr()] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mu_);
        err_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }

  // Starts korva a second time, as a person does from the desktop's menu: the
  // running one takes over; whether the second one ended well.
  bool start_again() {
    korva::SpawnOptions o = launch("linux");
    o.pipe_stderr = false;
    auto child = korva::spawn(o);
    if (!child) return false;
    child->close_stdin();
    auto status = child->wait_for(*korva::real_clock(), 20s);
    return status && status->success();
  }

  korva::SpawnOptions launch(const std::optional<std::string>& platform) {
    korva::SpawnOptions o;
    o.program = (dir_ / "korva").string();
    o.working_dir = dir_.string();
    o.set_env = pulse_env();
    o.set_env["DISPLAY"] = x11t::kTestDisplay;
    if (platform) {
      o.set_env["KORVA_PLATFORM"] = *platform;
    } else {
      o.unset_env.push_back("KORVA_PLATFORM");
    }
    o.set_env["HOME"] = (dir_ / "home").string();
    o.set_env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
    o.set_env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    // No session bus: the tray's indicator and the accessibility bridge find none.
    o.unset_env.insert(o.unset_env.end(), {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"});
    o.pipe_stdout = false;
    return o;
  }

  bool running() { return child_ && !child_->try_wait(); }

  // Waits up to `limit` for `done`, less when the run ends first.
  template <class Pred>
  bool await(Pred done, std::chrono::milliseconds limit = 20s) {
    bool met = false;
    (void)eventually([&] { return (met = done()) || !running(); }, limit);
    return met;
  }

  // Ends the run as the desktop's session end would; its exit status.
  std::optional<korva::ExitStatus> stop() {
    ::kill(child_->pid(), SIGTERM);
    auto status = child_->wait_for(*korva::real_clock(), 20s);
    if (status) korva::testing::expect_no_sanitizer_exit(status->exited, status->code, "korva");
    if (status && reader_.joinable()) reader_.join();
    return status;
  }

  // What the run said: standard error and its log file.
  std::string said() {
    std::lock_guard lock(mu_);
    return err_ + "\n--- log ---\n" + read_all(data() / "logs" / "korva.log");
  }

  // Whether the run's log says `text`.
  bool logged(const std::string& text) {
    return read_all(data() / "logs" / "korva.log").find(text) != std::string::npos;
  }

  // The selected model "sphinx-gated", which hears the sentence and waits in
  // its load until the returned file exists.
  fs::path gated_model() {
    const fs::path gate = dir_ / "gate";
    auto model = transcribe_testing::sphinx_model({kSentence});
    transcribe_testing::add_fault(model, {.op = "load", .kind = "gate"});
    model.set("standin.fault.gate", korva::gguf_write::Value::string(gate.string()));
    transcribe_testing::write_model(data() / "models" / "sphinx-gated.gguf", model);
    return gate;
  }

  // Waits until the main window shows and its page has started the shortcuts
  // (it does once it shows its main screen), and their grabs are in.
  bool shortcuts_started() {
    if (!await([&] { return !windows_titled("korva").empty() && logged("Shortcuts initialized successfully"); }, 60s))
      return false;
    std::this_thread::sleep_for(300ms);  // the back-end's grabs go in on its own thread
    return true;
  }

  // Asks openbox to activate `window` (as a click on it would), and waits
  // until it has the focus.
  bool activate(unsigned long window) {
    for (int i = 0; i < 20; ++i) {
      (void)x11t::on_display({"xdotool", "windowactivate", "--sync", std::to_string(window)});
      if (focused_window() == window) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::optional<x11t::DisplayLock> lock_;
  fs::path dir_;
  std::optional<korva::Child> child_;
  std::thread reader_;
  std::mutex mu_;
  std::string err_;
};

TEST_F(LinuxDesktopRun, MainWindowIs720By600AndClosingItThroughTheWindowManagerOnlyHidesIt) {
  start();
  std::vector<unsigned long> main;
  ASSERT_TRUE(await([&] { return !(main = windows_titled("korva")).empty(); })) << said();
  ASSERT_EQ(main.size(), 1u);
  auto g = geometry_of(main[0]);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->width, 720);
  EXPECT_EQ(g->height, 600);

  // Alt+F4 is openbox's own key for closing the active window.
  ASSERT_TRUE(activate(main[0])) << "openbox did not give the main window the focus";
  ASSERT_EQ(x11t::on_display({"xdotool", "key", "alt+F4"}), 0);
  EXPECT_TRUE(eventually([&] { return windows_titled("korva").empty(); })) << "the main window is still shown";
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(running()) << said();
  auto all = windows_titled("korva", false);
  EXPECT_NE(std::find(all.begin(), all.end(), main[0]), all.end()) << "the main window was destroyed, not hidden";

  auto status = stop();
  ASSERT_TRUE(status.has_value()) << "no end within 20 s of SIGTERM\n" << said();
  EXPECT_TRUE(status->success()) << status->display() << "\n" << said();
}

// The runs here have no session bus (start() leaves none to find, and this
// machine has no dbus-launch to start one): the tray cannot be offered, and
// the log says why, once.
TEST_F(LinuxDesktopRun, ATrayWithoutASessionBusIsExplainedOnceInTheLog) {
  if (!command_output("sh", {"-c", "command -v dbus-launch"}).empty()) {
    GTEST_SKIP() << "dbus-launch is installed: the run would start a session bus through it";
  }
  start();
  ASSERT_TRUE(await([&] { return !windows_titled("korva").empty(); })) << said();
  auto status = stop();
  ASSERT_TRUE(status.has_value()) << "no end within 20 s of SIGTERM\n" << said();
  EXPECT_TRUE(status->success()) << status->display() << "\n" << said();
  const std::string log = read_all(data() / "logs" / "korva.log");
  const std::string line = "No tray icon: the tray needs a D-Bus session bus and a tray host, and no session bus was found";
  const auto at = log.find(line);
  ASSERT_NE(at, std::string::npos) << said();
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said twice\n" << said();
}

// With the X server and the sound server answering, a start that names no
// platform takes the Linux one: it checks the display before the window
// module is opened.
TEST_F(LinuxDesktopRun, AStartThatNamesNoPlatformOpensTheWindowsOnTheDesktop) {
  if (command_output("pactl", {"info"}).empty()) {
    if (x11t::in_ci()) FAIL() << "no sound server (CI=true scripts/ci-services)";
    GTEST_SKIP() << "no sound server (scripts/ci-services starts it)";
  }
  start(std::nullopt);
  ASSERT_TRUE(await([&] { return !windows_titled("korva").empty(); })) << said();
  auto status = stop();
  ASSERT_TRUE(status.has_value()) << "no end within 20 s of SIGTERM\n" << said();
  EXPECT_TRUE(status->success()) << status->display() << "\n" << said();
}

// With the X server answering and no sound server, a start that names no
// platform still opens its windows on the desktop (a person who sees nothing
// thinks korva did not start), and says once on the terminal, and in its log,
// that there is no sound server and so no microphone.
TEST_F(LinuxDesktopRun, WithoutASoundServerAStartThatNamesNoPlatformOpensItsWindowsAndSaysThereIsNoMicrophone) {
  start(std::nullopt, {{"PULSE_SERVER", "unix:" + (dir_ / "no-sound-server").string()}});
  ASSERT_TRUE(await([&] { return !windows_titled("korva").empty(); })) << said();
  auto status = stop();
  ASSERT_TRUE(status.has_value()) << "no end within 20 s of SIGTERM\n" << said();
  EXPECT_TRUE(status->success()) << status->display() << "\n" << said();
  std::string err;
  {
    std::lock_guard lock(mu_);
    err = err_;
  }
  const std::string line =
      "korva: no sound server answered (PulseAudio, or PipeWire with its PulseAudio service), so there is no "
      "microphone: dictation records nothing until one runs.";
  const auto at = err.find(line);
  ASSERT_NE(at, std::string::npos) << said();
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said twice\n" << said();
  EXPECT_EQ(err.find("simulated"), std::string::npos) << said();
  EXPECT_NE(read_all(data() / "logs" / "korva.log").find("No sound server answered at the start"), std::string::npos)
      << said();
}

// The test services' session bus (scripts/ci-services), none without them.
std::optional<std::string> services_session_bus() {
  std::ifstream in("/tmp/korva-a11y-99/addresses");
  const std::string key = "DBUS_SESSION_BUS_ADDRESS=";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return line.substr(key.size());
  return std::nullopt;
}

// The unique names on the bus at `address` of the connections of process `pid`.
std::vector<std::string> bus_names_of(const std::string& address, pid_t pid) {
  const auto ask = [&](std::vector<std::string> call) {
    std::vector<std::string> args{"--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus"};
    args.insert(args.end(), call.begin(), call.end());
    return command_output("dbus-send", args);
  };
  std::vector<std::string> out;
  const std::string names = ask({"org.freedesktop.DBus.ListNames"});
  const std::regex unique_name("string \"(:[0-9.]+)\"");
  for (std::sregex_iterator it(names.begin(), names.end(), unique_name), end; it != end; ++it) {
    const std::string name = (*it)[1];
    if (ask({"org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name}).find("uint32 " + std::to_string(pid)) !=
        std::string::npos)
      out.push_back(name);
  }
  return out;
}

// What the bus at `address` carries of the tray icons' status changes
// (dbus-monitor's lines), from its start until it is destroyed.
class TrayStatusWatch {
 public:
  explicit TrayStatusWatch(const std::string& address) {
    korva::SpawnOptions o;
    o.program = "dbus-monitor";
    o.args = {"--address", address, "type='signal',interface='org.kde.StatusNotifierItem',member='NewStatus'"};
    o.pipe_stderr = false;
    auto child = korva::spawn(o);
    if (!child) return;
    child_ = std::move(*child);
    child_->close_stdin();
    reader_ = std::thread([this, fd = child_->take_stdout()] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mu_);
        seen_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~TrayStatusWatch() {
    if (child_) child_->kill();
    if (reader_.joinable()) reader_.join();
  }
  bool started() const { return child_.has_value(); }
  // Whether one of `senders` said its icon is passive (hidden).
  bool passive_from(const std::vector<std::string>& senders) {
    std::lock_guard lock(mu_);
    for (const std::string& sender : senders) {
      const std::regex said("sender=" + std::regex_replace(sender, std::regex("\\."), "\\.") +
                            " [^\n]*\n\\s*string \"Passive\"");
      if (std::regex_search(seen_, said)) return true;
    }
    return false;
  }
  std::string seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::optional<korva::Child> child_;
  std::thread reader_;
  std::mutex mu_;
  std::string seen_;
};

// A quit while a take's model is still loading: the end of the run waits
// (bounded) for the load, and all that time nothing of korva stands frozen
// on the screen: the main window, the overlay and the tray icon are gone
// within moments of the quit, while the process still waits.
TEST_F(LinuxDesktopRun, AQuitDuringAModelLoadTakesKorvaOffTheScreenBeforeItWaits) {
  const std::optional<std::string> bus = services_session_bus();
  if (!bus || command_output("sh", {"-c", "command -v dbus-monitor dbus-send"}).empty()) {
    if (x11t::in_ci()) FAIL() << "no session bus of the test services (CI=true scripts/ci-services)";
    GTEST_SKIP() << "no session bus of the test services, or no dbus-monitor";
  }
  // The take's model waits in its load until the gate's file exists.
  const fs::path gate = gated_model();
  store({{"selected_model", "sphinx-gated"}, {"onboarding_completed", true}});
  start("linux", {{"DBUS_SESSION_BUS_ADDRESS", *bus}}, {"--debug"});
  ASSERT_TRUE(shortcuts_started()) << said();
  ASSERT_EQ(x11t::on_display({"xdotool", "key", "ctrl+space"}), 0);
  ASSERT_TRUE(await([&] { return logged("Starting to load model: sphinx-gated") && !windows_titled("Recording").empty(); }))
      << "no take loading its model\n" << said();
  const std::vector<std::string> names = bus_names_of(*bus, child_->pid());
  ASSERT_FALSE(names.empty()) << "korva is not on the session bus\n" << said();
  TrayStatusWatch tray(*bus);
  ASSERT_TRUE(tray.started());
  std::this_thread::sleep_for(300ms);  // the monitor's match goes in

  ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
  const auto quit = std::chrono::steady_clock::now();
  EXPECT_TRUE(await([&] { return windows_titled("korva").empty() && windows_titled("Recording").empty(); }, 5s))
      << (running() ? "a window is still shown" : "the run ended before its windows were seen gone") << "\n" << said();
  EXPECT_TRUE(await([&] { return tray.passive_from(names); }, 5s))
      << (running() ? "the tray icon was not hidden" : "the run ended before its icon was seen hidden") << "\n"
      << tray.seen() << said();
  const auto gone = std::chrono::steady_clock::now() - quit;
  EXPECT_TRUE(running()) << "the run did not wait for the load";
  std::ofstream(gate) << "";
  auto status = child_->wait_for(*korva::real_clock(), 30s);
  ASSERT_TRUE(status.has_value()) << "no end within 30 s of the load going on\n" << said();
  korva::testing::expect_no_sanitizer_exit(status->exited, status->code, "korva");
  EXPECT_TRUE(status->success()) << status->display() << "\n" << said();
  if (reader_.joinable()) reader_.join();
  std::printf("korva off the screen %lld ms after the quit\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gone).count()));
}

// Where the tray icon's menu is on the bus (the indicator of id "korva").
constexpr std::string_view kTrayMenuPath = "/org/ayatana/NotificationItem/korva/Menu";

// The tray menu's item labelled `label` of the run whose connections on the bus
// at `address` are `names`, as a panel reads it (dbusmenu): the connection that
// serves the menu and the item's id.
std::optional<std::pair<std::string, int>> tray_menu_item(const std::string& address,
                                                          const std::vector<std::string>& names,
                                                          const std::string& label) {
  for (const std::string& name : names) {
    const std::string layout =
        command_output("dbus-send", {"--bus=" + address, "--print-reply", "--reply-timeout=2000", "--dest=" + name,
                                     std::string(kTrayMenuPath),
                                     "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1", "array:string:label"});
    // Each item is "int32 <id>" followed by its properties.
    std::optional<int> id;
    std::istringstream in(layout);
    const std::regex item_id("^\\s*int32 ([0-9]+)\\s*$");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_match(line, m, item_id)) id = std::stoi(m[1]);
      else if (id && line.find("string \"" + label + "\"") != std::string::npos) return std::pair(name, *id);
    }
  }
  return std::nullopt;
}

// A take stopped before the quit while its model still loads (the first take
// after a start, with a model that takes long to load): the quit does not
// lose it, whether it comes once the stop has been handled or right after the
// keys held for the take are let go (while the run still holds the release
// back, to tell a hold from two presses), by SIGTERM (as a logout sends) or
// from the tray's menu. The load
// goes on only after the end of the run has begun its waits, or never; either
// way the run ends with status 0 and History holds the take's entry with its
// recording: with its text when the load ended during the wait, without text
// (to be transcribed again) when it did not. Nothing is pasted after the quit.
enum class QuitBy { Signal, TrayMenu };

struct QuitRow {
  const char* name;
  bool gate_opened;  // during the end of the run's waits; else never
  QuitBy by = QuitBy::Signal;
  // The take is held down and the quit comes this long after the keys are
  // let go; none: the take is tapped on and off, and the quit comes once the
  // run has handled the stop.
  std::optional<std::chrono::milliseconds> after_release;
};

class LinuxDesktopQuit : public LinuxDesktopRun, public ::testing::WithParamInterface<QuitRow> {};

TEST_P(LinuxDesktopQuit, ATakeStoppedBeforeTheQuitIsInHistoryAndTheRunEndsWell) {
  if (!has_pulse_source("korva_mic")) {
    if (x11t::in_ci()) FAIL() << "no PulseAudio source korva_mic (CI=true scripts/ci-services)";
    GTEST_SKIP() << "no PulseAudio source korva_mic (CI=true scripts/ci-services adds it)";
  }
  if (command_output("sh", {"-c", "command -v sqlite3"}).empty()) {
    if (x11t::in_ci()) FAIL() << "no sqlite3 (scripts/install-deps installs it)";
    GTEST_SKIP() << "no sqlite3 to read History with";
  }
  const QuitRow row = GetParam();
  std::map<std::string, std::string> env;
  std::optional<std::string> bus;
  if (row.by == QuitBy::TrayMenu) {
    bus = services_session_bus();
    if (!bus || command_output("sh", {"-c", "command -v dbus-send"}).empty()) {
      if (x11t::in_ci()) FAIL() << "no session bus of the test services (CI=true scripts/ci-services)";
      GTEST_SKIP() << "no session bus of the test services, or no dbus-send";
    }
    env["DBUS_SESSION_BUS_ADDRESS"] = *bus;
  }
  const fs::path gate = gated_model();
  store({{"selected_model", "sphinx-gated"}, {"onboarding_completed", true}, {"selected_microphone", "korva_mic"}});
  const fs::path spoken = dir_ / "spoken.wav";
  ASSERT_EQ(x11t::on_display({"espeak-ng", "-v", "en-us", "-s", "140", "-w", spoken.string(), kSentence}), 0);
  start("linux", env, {"--debug"});
  ASSERT_TRUE(shortcuts_started()) << said();
  const bool held = row.after_release.has_value();
  // Keys held down stay down on the shared display until they are let go.
  struct LetGo {
    bool down = false;
    ~LetGo() {
      if (down) (void)x11t::on_display({"xdotool", "keyup", "ctrl+space"});
    }
  } keys{held};
  ASSERT_EQ(x11t::on_display({"xdotool", held ? "keydown" : "key", "ctrl+space"}), 0);
  ASSERT_TRUE(await([&] { return logged("Microphone is receiving samples; recording is ready"); }))
      << "the microphone delivered nothing\n" << said();
  // The tray's Quit as a panel sends a click on it, looked up in the menu of a take.
  std::vector<std::string> quit_click;
  if (row.by == QuitBy::TrayMenu) {
    std::optional<std::pair<std::string, int>> quit_item;
    ASSERT_TRUE(await([&] { return (quit_item = tray_menu_item(*bus, bus_names_of(*bus, child_->pid()), "Quit")).has_value(); }))
        << "no Quit in the tray's menu on the bus\n" << said();
    quit_click = {"--bus=" + *bus, "--print-reply", "--dest=" + quit_item->first, std::string(kTrayMenuPath),
                  "com.canonical.dbusmenu.Event", "int32:" + std::to_string(quit_item->second), "string:clicked",
                  "variant:int32:0", "uint32:0"};
  }
  ASSERT_EQ(x11t::on_display({"paplay", "-d", "korva_voice", spoken.string()}), 0);
  std::this_thread::sleep_for(400ms);
  keys.down = false;
  ASSERT_EQ(x11t::on_display({"xdotool", held ? "keyup" : "key", "ctrl+space"}), 0);
  if (held) {
    std::this_thread::sleep_for(*row.after_release);
  } else {
    ASSERT_TRUE(await([&] { return logged("TranscribeAction::stop completed"); })) << "the take did not stop\n" << said();
    ASSERT_TRUE(logged("Starting to load model: sphinx-gated")) << said();
    ASSERT_FALSE(logged("Loaded transcribe-cpp model")) << "the gate did not hold the load\n" << said();
  }

  if (row.by == QuitBy::TrayMenu) {
    ASSERT_NE(command_output("dbus-send", quit_click).find("method return"), std::string::npos)
        << "the tray's menu did not take the click\n" << said();
  } else {
    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
  }
  const auto quit = std::chrono::steady_clock::now();
  if (row.gate_opened) {
    // The shell's wait for its asynchronous tasks is the first of the end of
    // the run's waits; the take's task is one of them.
    ASSERT_TRUE(await([&] { return logged("still running at shutdown"); }, 30s))
        << "the run did not wait for the take's task\n" << said();
    std::ofstream(gate) << "";
  }
  auto status = child_->wait_for(*korva::real_clock(), 60s);
  ASSERT_TRUE(status.has_value()) << "no end within 60 s of the quit\n" << said();
  const auto ended = std::chrono::steady_clock::now() - quit;
  // The engine's worker, which outlives a run that did not wait for its load, can end now.
  std::ofstream(gate) << "";
  korva::testing::expect_no_sanitizer_exit(status->exited, status->code, "korva");
  EXPECT_TRUE(status->success()) << status->display() << "\n" << said();
  if (reader_.joinable()) reader_.join();
  if (held) {
    // Its model load began with the take, and its stop was handled, if only
    // once the end of the run had begun.
    EXPECT_TRUE(logged("Starting to load model: sphinx-gated")) << said();
    EXPECT_TRUE(logged("TranscribeAction::stop completed")) << said();
  }

  // History as the next start reads it.
  const std::string rows = command_output(
      "sqlite3", {"-separator", "|", (data() / "history.db").string(),
                  "SELECT file_name, transcription_text FROM transcription_history"});
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream in(rows);
  for (std::string line; std::getline(in, line);) {
    const auto bar = line.find('|');
    if (bar != std::string::npos) entries.emplace_back(line.substr(0, bar), line.substr(bar + 1));
  }
  ASSERT_EQ(entries.size(), 1u) << "History: [" << rows << "]\n" << said();
  EXPECT_TRUE(fs::exists(data() / "recordings" / entries[0].first)) << entries[0].first;
  EXPECT_EQ(entries[0].second, row.gate_opened ? kSentence : "") << said();
  EXPECT_FALSE(logged("Text pasted successfully")) << "a text was pasted after the quit\n" << said();
  std::printf("%s: quit to the end of the run %lld ms\n", row.name,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()));
}

INSTANTIATE_TEST_SUITE_P(Load, LinuxDesktopQuit,
                         ::testing::Values(QuitRow{"EndsDuringTheWait", true}, QuitRow{"NeverEnds", false},
                                           QuitRow{"SignalAtTheRelease", false, QuitBy::Signal, 0ms},
                                           QuitRow{"Signal20msAfterTheRelease", false, QuitBy::Signal, 20ms},
                                           QuitRow{"TrayQuitAtTheRelease", false, QuitBy::TrayMenu, 0ms},
                                           QuitRow{"TrayQuit20msAfterTheRelease", false, QuitBy::TrayMenu, 20ms}),
                         [](const ::testing::TestParamInfo<QuitRow>& param) { return std::string(param.param.name); });

// Whether a window was seen with its page in its first visible frame:
// nothing of it until then, never an empty frame (the window manager's
// frame around a page area that shows nothing yet) nor a blank one.
bool page_first(const x11t::FirstFrames& seen) {
  return seen.paged() && (seen.trail.size() == 1 || (seen.trail.size() == 2 && seen.trail[0].first == "hidden"));
}

// The main window shown at the start, also on a busy machine.
TEST_F(LinuxDesktopRun, TheMainWindowShowsItsPageInItsFirstVisibleFrame) {
  start();
  const x11t::FirstFrames seen = x11t::watch_first_frames(x11t::kTestDisplay, "korva", [](const auto&) { return true; }, 60s);
  ASSERT_TRUE(seen.mapped) << said();
  EXPECT_TRUE(page_first(seen)) << "seen: " << seen.text() << said();
}

// Hidden and shown again (the tray's Show, or korva started again), the main
// window comes back where it was, with the window manager's frame, showing
// its page in its first visible frame, however often.
TEST_F(LinuxDesktopRun, TheMainWindowShownAgainComesBackWhereItWasFramedWithItsPage) {
  start();
  const auto any = [](const auto&) { return true; };
  ASSERT_TRUE(x11t::watch_first_frames(x11t::kTestDisplay, "korva", any, 60s).paged()) << said();
  x11t::WindowWatcher x(x11t::kTestDisplay);
  // Framed: what holds the window on the screen is more than the window.
  const auto framed = [&](unsigned long window) {
    auto l = x.look(window, false);
    return l && l->viewable && l->frame_area > l->width * l->height;
  };
  std::vector<unsigned long> main;
  ASSERT_TRUE(await([&] { return (main = windows_titled("korva")).size() == 1 && framed(main[0]); })) << said();
  const std::optional<Geometry> first = geometry_of(main[0]);
  ASSERT_TRUE(first.has_value());
  for (int showing = 2; showing <= 3; ++showing) {
    SCOPED_TRACE("showing " + std::to_string(showing));
    ASSERT_TRUE(activate(main[0])) << "openbox did not give the main window the focus";
    ASSERT_EQ(x11t::on_display({"xdotool", "key", "alt+F4"}), 0);
    ASSERT_TRUE(eventually([&] { return windows_titled("korva").empty(); })) << "the main window is still shown";
    ASSERT_TRUE(start_again()) << said();
    const x11t::FirstFrames seen = x11t::watch_first_frames(x11t::kTestDisplay, "korva", any, 60s);
    ASSERT_TRUE(seen.mapped) << said();
    EXPECT_TRUE(page_first(seen)) << "seen: " << seen.text();
    EXPECT_TRUE(await([&] { return framed(main[0]) && geometry_of(main[0]) == first; }, 5s))
        << "framed: " << framed(main[0]) << "; at first " << testing::PrintToString(*first) << ", now "
        << testing::PrintToString(geometry_of(main[0]).value_or(Geometry{}));
  }
}

// The harness (tools/korva-ipc) runs the application's assembly on the same
// GTK windows and takes the calls the main page makes when it reaches its
// main screen (`initialize_shortcuts`, `initialize_input_simulator`); the
// window stays hidden here, so the test makes them itself.
class LinuxDesktopDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_X11_DISPLAY();
    if (!has_pulse_source("korva_mic")) {
      if (x11t::in_ci()) FAIL() << "no PulseAudio source korva_mic (CI=true scripts/ci-services)";
      GTEST_SKIP() << "no PulseAudio source korva_mic (CI=true scripts/ci-services adds it)";
    }
    lock_.emplace();
    char made[] = "/tmp/korva-take-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    dir_ = made;
    transcribe_testing::write_model(dir_ / "data" / "models" / "sphinx-phrases.gguf",
                                    transcribe_testing::sphinx_model({kSentence, "please open the window"}));
    std::ofstream(dir_ / "data" / "settings_store.json")
        << json{{"settings", {{"selected_model", "sphinx-phrases"}, {"selected_microphone", "korva_mic"}}}};
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::unique_ptr<korva::ipc::testing::LiveHarness> start() {
    auto env = pulse_env();
    env["DISPLAY"] = x11t::kTestDisplay;
    // The main window stays hidden, so that the entry keeps the focus.
    auto h = std::make_unique<korva::ipc::testing::LiveHarness>(
        KORVA_IPC_BIN, dir_ / "data", dir_ / "config", env,
        std::vector<std::string>{"--platform", "linux", "--gtk-windows", "--start-hidden", "--debug"});
    EXPECT_EQ(h->call(id(), "initialize_shortcuts")["ok"], true) << h->err();
    EXPECT_EQ(h->call(id(), "initialize_input_simulator")["ok"], true) << h->err();
    return h;
  }
  int id() { return next_id_++; }

  std::optional<x11t::DisplayLock> lock_;
  fs::path dir_;
  int next_id_ = 1;
};

TEST_F(LinuxDesktopDictation, TheOverlayShowsAtTheBottomCentreWithoutTakingTheFocusAndTheTextLandsInTheEntry) {
  x11t::EntryWindow entry(KORVA_X11_ENTRY_WINDOW);
  auto entry_window = entry.wait_ready();
  ASSERT_TRUE(entry_window.has_value()) << "the entry window did not get the focus";
  auto h = start();
  ASSERT_TRUE(h->err_shows("Recording overlay window created")) << h->err();
  std::this_thread::sleep_for(300ms);  // the back-end's grabs go in on its own thread
  ASSERT_TRUE(windows_titled("korva").empty()) << "the main window was shown";
  ASSERT_EQ(focused_window(), entry_window);

  ASSERT_EQ(x11t::on_display({"xdotool", "key", "ctrl+space"}), 0);
  std::vector<unsigned long> overlay;
  ASSERT_TRUE(eventually([&] { return !(overlay = windows_titled("Recording")).empty(); }, 10s))
      << "no overlay during the take\n" << h->err();
  ASSERT_EQ(overlay.size(), 1u);
  // 266 x 50, centred, 40 px above the bottom of the 1920 x 1080 screen.
  std::optional<Geometry> placed;
  EXPECT_TRUE(eventually([&] { return (placed = geometry_of(overlay[0])) == Geometry{827, 990, 266, 50}; }, 5s))
      << (placed ? ::testing::PrintToString(*placed) : "no geometry");
  EXPECT_EQ(focused_window(), entry_window) << "the overlay took the focus";

  // The microphone's first samples may take a while (the sound server opens
  // the stream); spoken before them, the sentence would be lost.
  const auto ready = [&] { return !h->events("recording-ready").empty(); };
  for (int i = 0; i < 400 && !ready(); ++i) {
    (void)h->call(id(), "is_recording");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(ready()) << "the microphone delivered nothing within 20 s\n" << h->err();

  const fs::path wav = dir_ / "spoken.wav";
  ASSERT_EQ(x11t::on_display({"espeak-ng", "-v", "en-us", "-s", "140", "-w", wav.string(), kSentence}), 0);
  ASSERT_EQ(x11t::on_display({"paplay", "-d", "korva_voice", wav.string()}), 0);
  std::this_thread::sleep_for(400ms);
  ASSERT_EQ(x11t::on_display({"xdotool", "key", "ctrl+space"}), 0);

  EXPECT_EQ(entry.wait_text(kSentence, 20s), kSentence) << h->err();
  EXPECT_TRUE(eventually([&] { return windows_titled("Recording").empty(); }, 10s)) << "the overlay stayed after the take";
  EXPECT_EQ(focused_window(), entry_window);
  EXPECT_TRUE(h->finish().success()) << h->err();
}

// The whole screen before the takes: what is beneath the overlay.
using ScreenPixels = std::vector<std::uint32_t>;
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// Watches the overlay window from its mapping on, on a thread of its own,
// until it is stopped: each look judged, and the judgements run-length
// coded for the failure message ("shape:1*120 card*300").
class OverlayWatch {
 public:
  explicit OverlayWatch(const ScreenPixels& beneath) : beneath_(beneath), thread_([this] { run(); }) {}
  ~OverlayWatch() { stop(); }
  void stop() {
    taking_ = false;
    if (thread_.joinable()) thread_.join();
  }
  bool card_shown() const { return shown_; }
  // After stop(): how many looks after the first card did not show it.
  std::size_t lost() const { return lost_; }
  std::string trail() const {
    std::string out;
    for (const auto& [word, n] : trail_) out += word + "*" + std::to_string(n) + " ";
    return out;
  }

 private:
  void run();

  const ScreenPixels& beneath_;
  std::atomic<bool> taking_{true};
  std::atomic<bool> shown_{false};
  std::size_t lost_ = 0;
  std::vector<std::pair<std::string, int>> trail_;
  std::thread thread_;
};

// Whether a look shows the overlay as a person needs to see it: a shape of
// the card's size at least (a one-pixel fallback is no overlay), the
// screen's pixels in it the page's drawing: not black where what is beneath
// is not (the X server shows the clear pixels of a see-through window that
// no compositor draws as black), and not one flat colour without the dot,
// meter and ✕.
std::string judge(const x11t::WindowLook& l, const ScreenPixels& beneath) {
  if (!l.viewable) return "unmapped";
  if (l.shape_area() < 100 * 30) return "shape:" + std::to_string(l.shape_area());
  std::size_t black = 0;
  for (const auto& r : l.shape)
    for (int y = std::max(0, int(r.y)); y < std::min(l.height, r.y + int(r.height)); ++y)
      for (int x = std::max(0, int(r.x)); x < std::min(l.width, r.x + int(r.width)); ++x) {
        const int sx = l.x + x, sy = l.y + y;
        if (sx < 0 || sy < 0 || sx >= kScreenWidth || sy >= kScreenHeight) continue;
        black += l.at(x, y) == 0 && beneath[std::size_t(sy) * kScreenWidth + std::size_t(sx)] != 0;
      }
  if (black > 0) return "black:" + std::to_string(black);
  if (l.main_colour().second == l.shown_pixels().size()) return "flat";
  return "card";
}

void OverlayWatch::run() {
  x11t::WindowWatcher x(x11t::kTestDisplay);
  ::Window overlay = 0;
  while (taking_) {
    if (overlay == 0) {
      for (::Window w : x.titled("Recording"))
        if (auto l = x.look(w, false); l && l->viewable) overlay = w;
      if (overlay == 0) continue;
    }
    auto l = x.look(overlay, true);
    if (!l) break;
    const std::string word = judge(*l, beneath_);
    if (trail_.empty() || trail_.back().first != word) trail_.emplace_back(word, 0);
    ++trail_.back().second;
    if (shown_ && word != "card") ++lost_;
    if (word == "card") shown_ = true;
    std::this_thread::sleep_for(5ms);
  }
}

// Ten takes in a row in the Live style on a screen that no compositor draws,
// one in the Minimal style among them (the window is resized to the pill
// and back): in every take the overlay's card shows once its page has drawn
// it, and stays shown until the take ends, also while the live text opens
// the card.
TEST_F(LinuxDesktopDictation, EveryTakeShowsTheOverlayOnAScreenWithoutACompositor) {
  x11t::WindowWatcher x(x11t::kTestDisplay);
  ASSERT_TRUE(x.ok());
  if (x.composited()) GTEST_SKIP() << "a compositor draws this screen";
  x11t::EntryWindow entry(KORVA_X11_ENTRY_WINDOW);
  ASSERT_TRUE(entry.wait_ready().has_value()) << "the entry window did not get the focus";
  auto h = start();
  // A page hears only the events that come after it loaded.
  ASSERT_TRUE(eventually([&] { return h->err().find("Window `recording_overlay` loaded its page") != std::string::npos; }, 60s))
      << h->err();
  std::this_thread::sleep_for(300ms);  // the back-end's grabs go in on its own thread
  const fs::path wav = dir_ / "spoken.wav";
  ASSERT_EQ(x11t::on_display({"espeak-ng", "-v", "en-us", "-s", "140", "-w", wav.string(), kSentence}), 0);
  const ScreenPixels beneath = x.screen(0, 0, kScreenWidth, kScreenHeight);

  // The first take loads the model and is not judged: the overlay's page
  // hears only what is emitted after its listeners went in, one after the
  // other once it loaded, and nothing tells the test when that is.
  const std::vector<std::string> styles{"live", "live", "live", "live", "live", "live", "minimal",
                                        "live", "live", "live", "live", "live"};
  for (std::size_t take = 0; take < styles.size(); ++take) {
    SCOPED_TRACE("take " + std::to_string(take) + " (" + styles[take] + ")");
    ASSERT_EQ(h->call(id(), "change_overlay_style_setting", {{"style", styles[take]}})["ok"], true) << h->err();
    const std::size_t events_before = h->lines.size();
    ASSERT_EQ(x11t::on_display({"xdotool", "key", "ctrl+space"}), 0);

    OverlayWatch watch(beneath);
    // The harness's output is read on calls only: each wait calls, so that
    // the take's events never stop it on a full pipe.
    const auto heard = [&](const char* event, std::chrono::milliseconds limit) {
      return eventually([&] { return (void)h->call(id(), "is_recording"), !h->events(event, events_before).empty(); },
                        limit);
    };
    ASSERT_TRUE(heard("recording-ready", 30s)) << "the microphone delivered nothing\n" << h->err();
    if (styles[take] == "live") {
      // Spoken into the take, so that the live text opens the card.
      ASSERT_EQ(x11t::on_display({"paplay", "-d", "korva_voice", wav.string()}), 0);
      (void)heard("stream-text-event", 20s);
    }
    // The take goes on for a while with the card shown, longer while the
    // page has not drawn it yet.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    (void)eventually([&] { return (void)h->call(id(), "is_recording"), watch.card_shown() && std::chrono::steady_clock::now() > until; }, 20s);
    watch.stop();
    ASSERT_EQ(h->call(id(), "cancel_operation")["ok"], true) << h->err();
    ASSERT_TRUE(eventually([&] { return windows_titled("Recording").empty(); }, 20s)) << "the overlay stayed";
    if (take == 0) continue;
    ASSERT_TRUE(watch.card_shown()) << "the overlay never showed during the take: " << watch.trail() << "\n" << h->err();
    EXPECT_EQ(watch.lost(), 0u) << "the overlay was lost after it showed: " << watch.trail();
  }
  EXPECT_TRUE(h->finish().success()) << h->err();
}

}  // namespace
