// Screen-reading tests on the X display :99 (see x11_test_support.h) with the
// accessibility bus that scripts/ci-services starts beside it, and the
// recogniser's English data. Without them the tests skip, except in CI
// (CI=true), where a missing facility is a failure.
//
// The applications the tests start (the GTK chat window, Chromium) get a home,
// runtime, cache and configuration folder of their own under the test's
// scratch folder, so nothing they write lands in the person's home.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

// The X11 test support brings gtest, which must come before Xlib's macros.
#include "platform/tests/x11_test_support.h"
#include "platform/linux/tesseract_ocr.h"

namespace korva::platform::linux_impl::testing {

inline constexpr const char* kAccessibilityAddresses = "/tmp/korva-a11y-99/addresses";

// The session and accessibility bus addresses ci-services wrote
// ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"); empty when there are none.
inline std::map<std::string, std::string> accessibility_bus_env() {
  std::map<std::string, std::string> env;
  std::ifstream in(kAccessibilityAddresses);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && eq + 1 < line.size()) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!env.contains("DBUS_SESSION_BUS_ADDRESS") || !env.contains("AT_SPI_BUS_ADDRESS")) env.clear();
  return env;
}

// Points this process at the test buses (the accessibility framework reads
// the address once, when it starts). False when ci-services wrote none.
inline bool use_accessibility_bus() {
  const auto env = accessibility_bus_env();
  if (env.empty()) return false;
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  return true;
}

#define KORVA_SKIP_OR_FAIL(reason)                                                                    \
  do {                                                                                              \
    if (::korva::platform::linux_impl::x11::testing::in_ci()) FAIL() << (reason);                    \
    GTEST_SKIP() << (reason);                                                                       \
  } while (false)

// The display and the accessibility bus, or skip (fail in CI).
#define KORVA_REQUIRE_ACCESSIBILITY_BUS()                                                             \
  do {                                                                                              \
    KORVA_REQUIRE_X11_DISPLAY();                                                                    \
    if (!::korva::platform::linux_impl::testing::use_accessibility_bus())                           \
      KORVA_SKIP_OR_FAIL("no accessibility bus (scripts/ci-services starts one)");                  \
  } while (false)

// The recogniser with English data, or skip (fail in CI).
#define KORVA_REQUIRE_TESSERACT()                                                                     \
  do {                                                                                              \
    if (!::korva::platform::linux_impl::TesseractOcr([] { return std::vector<std::string>{"en"}; }) \
             .engine_for_profile_languages())                                                      \
      KORVA_SKIP_OR_FAIL("no text recogniser with English data (libtesseract, tesseract-ocr-eng)");  \
  } while (false)

// A scratch folder that is removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The environment of an application started for a test: the display, the
// buses (none with `accessible` false: the toolkit then stays off the bus),
// and folders of its own under `home`.
inline std::map<std::string, std::string> application_env(const std::filesystem::path& home, bool accessible) {
  std::map<std::string, std::string> env = accessibility_bus_env();
  if (!accessible) {
    env.erase("AT_SPI_BUS_ADDRESS");
    env["NO_AT_BRIDGE"] = "1";
  }
  env["DISPLAY"] = x11::testing::kTestDisplay;
  for (const char* dir : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const auto path = home / dir;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    env[dir] = path.string();
  }
  env["GSETTINGS_BACKEND"] = "memory";
  return env;
}

// The test chat window (support/chat_window.cpp): "ready <id>" once shown and
// focused; it ends when its standard input closes.
class ChatWindow {
 public:
  ChatWindow(const std::filesystem::path& home, const std::string& title, bool accessible, int filler = 0) {
    SpawnOptions o;
    o.program = KORVA_CHAT_WINDOW;
    o.args = {title};
    if (filler > 0) o.args.insert(o.args.end(), {"--filler", std::to_string(filler)});
    o.set_env = application_env(home, accessible);
    o.pipe_stderr = false;
    auto child = spawn(o);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    out_ = child_.take_stdout();
  }
  ~ChatWindow() {
    child_.close_stdin();
    if (auto s = child_.wait_for(*real_clock(), std::chrono::seconds(5)))
      korva::testing::expect_no_sanitizer_exit(s->exited, s->code, "the chat window");
    else
      child_.kill();
    if (out_ >= 0) ::close(out_);
  }
  ChatWindow(const ChatWindow&) = delete;
  ChatWindow& operator=(const ChatWindow&) = delete;

  int pid() const { return child_.pid(); }
  // The window's id once it is shown with the focus; none after `timeout`.
  std::optional<std::uint64_t> wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string pending;
    while (std::chrono::steady_clock::now() < end) {
      pollfd readable{out_, POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<std::size_t>(n));
      if (auto at = pending.find("ready "); at != std::string::npos && pending.find('\n', at) != std::string::npos)
        return std::stoull(pending.substr(at + 6));
    }
    return std::nullopt;
  }

 private:
  Child child_;
  int out_ = -1;
};

// Waits until `check` holds, at most `limit`.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

// Chromium showing one local page as an application window (its title is
// the page's), with a profile, home and crash folder of its own. Ended with
// SIGTERM (its helpers end with it), killed when it does not end.
class ChromiumPage {
 public:
  ChromiumPage(const std::filesystem::path& home, const std::filesystem::path& page) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c",
              "exec chromium --no-sandbox --no-first-run --no-default-browser-check --disable-gpu "
              "--disable-crash-reporter --disable-breakpad --password-store=basic --window-size=900,700 "
              "--user-data-dir=\"$HOME/profile\" --app=\"file://$0\" >/dev/null 2>&1",
              page.string()};
    o.set_env = application_env(home, true);
    o.pipe_stdout = false;
    o.pipe_stderr = false;
    auto child = spawn(o);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
  }
  ~ChromiumPage() {
    ::kill(child_.pid(), SIGTERM);
    if (!child_.wait_for(*real_clock(), std::chrono::seconds(10))) child_.kill();
  }
  ChromiumPage(const ChromiumPage&) = delete;
  ChromiumPage& operator=(const ChromiumPage&) = delete;
  int pid() const { return child_.pid(); }

 private:
  Child child_;
};

}  // namespace korva::platform::linux_impl::testing
