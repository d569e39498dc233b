// One accessibility-bus snapshot of a GTK window of about 3000 nodes: the
// test chat window (tests/support/chat_window.cpp) with 500 bubbles, read the
// way a conversation read takes it. The goal is at most a quarter of the
// read's 1.5 s budget; the counter "nodes" shows how many the snapshot held.
// It needs the display :99 and the accessibility bus of scripts/ci-services.
//
//   build/dev/src/platform/platform_atspi_bench
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/process.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_desktop.h"

namespace {

using namespace korva;

constexpr const char* kDisplay = ":99";
// Each bubble is six nodes (row, bubble, header, name, time, text).
constexpr int kFillerBubbles = 496;

std::map<std::string, std::string> bus_env() {
  std::map<std::string, std::string> env;
  std::ifstream in("/tmp/korva-a11y-99/addresses");
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  return env;
}

std::size_t count_nodes(const platform::CachedElement& e) {
  std::size_t n = 1;
  for (std::size_t i = 0; i < e.cached_child_count().value_or(0); ++i)
    if (auto child = e.cached_child(i)) n += count_nodes(*child);
  return n;
}

void BM_AtspiSnapshotOfA3000NodeGtkWindow(benchmark::State& state) {
  if (auto usable = platform::linux_impl::x11::check_x11_display(kDisplay); !usable) {
    state.SkipWithError(usable.error().c_str());
    return;
  }
  const auto env = bus_env();
  if (!env.contains("AT_SPI_BUS_ADDRESS")) {
    state.SkipWithError("no accessibility bus (scripts/ci-services starts one)");
    return;
  }
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  // The display's tests share its focus: the window shows while none runs.
  const int lock = ::open("/tmp/korva-x11-display-99.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (lock >= 0) ::flock(lock, LOCK_EX);

  const std::string home = "/tmp/korva-atspi-bench-" + std::to_string(::getpid());
  SpawnOptions o;
  o.program = KORVA_CHAT_WINDOW;
  o.args = {"Bench - Chat", "--filler", std::to_string(kFillerBubbles)};
  o.set_env = env;
  o.set_env["DISPLAY"] = kDisplay;
  for (const char* dir : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) o.set_env[dir] = home;
  o.set_env["GSETTINGS_BACKEND"] = "memory";
  o.pipe_stderr = false;
  auto child = spawn(o);
  if (!child) {
    state.SkipWithError(child.error().c_str());
    if (lock >= 0) ::close(lock);
    return;
  }
  std::string out;
  const int fd = child->take_stdout();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (out.rfind("ready ", 0) != 0) {
    state.SkipWithError("the chat window did not show");
    child->kill();
    ::close(fd);
    if (lock >= 0) ::close(lock);
    return;
  }
  const std::uint64_t window = std::stoull(out.substr(6));

  platform::linux_impl::x11::X11Backends desktop = platform::linux_impl::x11::make_x11_backends(kDisplay);
  platform::linux_impl::AtspiAccessibility accessibility(desktop.window_owner);
  auto reader = accessibility.open_reader();
  std::size_t nodes = 0;
  // The toolkit joins the bus a moment after the window shows.
  for (int attempt = 0; reader && attempt < 100; ++attempt) {
    if (auto first = (*reader)->snapshot(window)) {
      nodes = count_nodes(**first);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (nodes == 0) {
    state.SkipWithError("the chat window is not on the accessibility bus");
  } else {
    for (auto _ : state) {
      auto snapshot = (*reader)->snapshot(window);
      if (!snapshot) {
        state.SkipWithError(snapshot.error().display().c_str());
        break;
      }
      benchmark::DoNotOptimize(snapshot);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
  }
  child->close_stdin();
  if (!child->wait_for(*real_clock(), std::chrono::seconds(5))) child->kill();
  ::close(fd);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (lock >= 0) ::close(lock);
}
BENCHMARK(BM_AtspiSnapshotOfA3000NodeGtkWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
