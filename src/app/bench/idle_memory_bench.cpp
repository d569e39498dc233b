// The memory an idle korva holds on the test display: the executable started
// hidden (as at login) on the Xvfb display :99 of scripts/ci-services, and the
// summed proportional set size (PSS, /proc/PID/smaps_rollup) of korva and the
// web engine's processes below it once the three windows' pages have loaded;
// then the same with the main window shown (a second launch shows it). Beside
// it, in the same run, the floor: three bare hidden web views of a small page
// in one page process. Each figure is one run's; the repetitions give min,
// median and max. PSS splits a shared library's pages among every process on
// the machine that maps it, so other programs of the same toolkit running
// meanwhile lower it; the *_unshared_MiB counters (the pages no other process
// maps) do not move with them.
//
//   build/dev/src/app/app_idle_memory_bench
//
// KORVA_BENCH_EXECUTABLE=<path of another build's korva> measures that build
// instead (its window module and resources beside it), to compare two.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/tests/read_all.h"
#include "base/clock.h"
#include "base/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDisplay = ":99";
constexpr auto kSettle = 3s;  // after the pages have loaded or the window is shown

// The lock the desktop tests take around the display.
class DisplayLock {
 public:
  DisplayLock() : fd_(::open("/tmp/korva-x11-display-99.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DisplayLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DisplayLock(const DisplayLock&) = delete;
  DisplayLock& operator=(const DisplayLock&) = delete;

 private:
  int fd_;
};

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

struct Process {
  int pid = 0;
  int parent = 0;
  std::string name;
};

std::vector<Process> processes() {
  std::vector<Process> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    const std::string stat = read_all(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    out.push_back({pid, std::atoi(stat.c_str() + close + 4), stat.substr(open + 1, close - open - 1)});
  }
  return out;
}

struct Footprint {
  double total = 0;    // MiB of proportional set size
  double root = 0;     // the started process itself
  double pages = 0;    // the web engine's page processes
  double network = 0;  // its network process
  // The pages no other process maps (private clean and dirty, summed over
  // the processes). Unlike the PSS, whose share of a library's pages falls
  // as other programs on the machine map the same library, it does not
  // depend on what else runs.
  double unshared = 0;
  int page_processes = 0;
  int processes = 0;
};

struct Rollup {
  double pss = 0;
  double unshared = 0;
};

Rollup rollup(int pid) {
  Rollup r;
  std::istringstream in(read_all("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(in, line);) {
    const double mib = std::atof(line.c_str() + line.find(':') + 1) / 1024.0;
    if (line.starts_with("Pss:")) r.pss = mib;
    else if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) r.unshared += mib;
  }
  return r;
}

// The started process and every process below it, except the speech worker
// (the executable again, started for recognition only).
Footprint footprint(int root) {
  const std::vector<Process> all = processes();
  std::set<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Process& p : all)
      if (tree.contains(p.parent) && !tree.contains(p.pid) && p.name != "korva") grew = tree.insert(p.pid).second;
  }
  Footprint f;
  for (const Process& p : all) {
    if (!tree.contains(p.pid)) continue;
    const Rollup r = rollup(p.pid);
    f.total += r.pss;
    f.unshared += r.unshared;
    if (p.pid == root) {
      f.root = r.pss;
    } else if (p.name.starts_with("WebKitWebProces")) {
      f.pages += r.pss;
      ++f.page_processes;
    } else if (p.name.starts_with("WebKitNetworkPr")) {
      f.network += r.pss;
    }
    ++f.processes;
  }
  return f;
}

// Waits up to `limit` for `done`.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::map<std::string, std::string> desktop_env(const fs::path& dir) {
  std::map<std::string, std::string> env;
  env["DISPLAY"] = kDisplay;
  env["KORVA_PLATFORM"] = "linux";
  const std::string info = command_output("pactl info 2>/dev/null");
  const std::string key = "Server String: ";
  if (auto at = info.find(key); at != std::string::npos)
    env["PULSE_SERVER"] = info.substr(at + key.size(), info.find('\n', at) - at - key.size());
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const fs::path cookie = (config ? fs::path(config) : fs::path(home ? home : "/") / ".config") / "pulse" / "cookie";
  if (fs::exists(cookie)) env["PULSE_COOKIE"] = cookie.string();
  env["HOME"] = (dir / "home").string();
  env["XDG_RUNTIME_DIR"] = (dir / "run").string();
  env["XDG_CONFIG_HOME"] = (dir / "config").string();
  return env;
}

bool display_usable() { return std::system((std::string("DISPLAY=") + kDisplay + " xdpyinfo >/dev/null 2>&1").c_str()) == 0; }

void add_statistics(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// Three hidden windows, each with a web view of a small page, related so
// that they share one page process, none drawn through the graphics stack:
// what the web engine costs before any page of korva's. host_MiB is the
// bare program's own process (the toolkit and the engine's side of it),
// engine_MiB its page and network processes.
void BM_FloorThreeHiddenWebViews(benchmark::State& state) {
  if (!display_usable()) return state.SkipWithError("no display :99 (scripts/ci-services starts it)");
  DisplayLock lock;
  for (auto _ : state) {
    korva::SpawnOptions o;
    o.program = BARE_WEBVIEW;
    o.set_env["DISPLAY"] = kDisplay;
    o.pipe_stderr = false;
    auto child = korva::spawn(o);
    if (!child) return state.SkipWithError(child.error().c_str());
    child->close_stdin();
    pollfd p{child->stdout_fd(), POLLIN, 0};
    char buf[64] = {};
    if (::poll(&p, 1, 60000) <= 0 || ::read(child->stdout_fd(), buf, sizeof buf - 1) <= 0) {
      child->kill();
      return state.SkipWithError("the bare web view did not load its page within 60 s");
    }
    std::this_thread::sleep_for(kSettle);
    const Footprint f = footprint(child->pid());
    state.counters["total_MiB"] = f.total;
    state.counters["host_MiB"] = f.root;
    state.counters["engine_MiB"] = f.pages + f.network;
    state.counters["unshared_MiB"] = f.unshared;
    state.counters["page_processes"] = f.page_processes;
    state.counters["processes"] = f.processes;
    child->kill();
  }
}
BENCHMARK(BM_FloorThreeHiddenWebViews)->Apply(add_statistics);

// A portable korva folder of its own, removed at the end.
class PortableRun {
 public:
  PortableRun() {
    char made[] = "/tmp/korva-mem-XXXXXX";
    if (::mkdtemp(made) == nullptr) return;
    dir_ = made;
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    const char* other = std::getenv("KORVA_BENCH_EXECUTABLE");
    const fs::path executable = other && *other ? fs::path(other) : fs::path(KORVA_BIN);
    const fs::path bin = executable.parent_path();
    link(executable, dir_ / "korva");
    link(bin / "libkorva-gtk.so", dir_ / "libkorva-gtk.so");
    link(fs::canonical(TRANSCRIBE_LIB), dir_ / "libtranscribe.so.0");
    fs::create_directory_symlink(fs::canonical(bin / "resources"), dir_ / "resources");
    std::ofstream(dir_ / "portable") << "korva Portable Mode";
  }
  ~PortableRun() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  PortableRun(const PortableRun&) = delete;
  PortableRun& operator=(const PortableRun&) = delete;

  std::optional<korva::Child> launch(std::vector<std::string> args) const {
    korva::SpawnOptions o;
    o.program = (dir_ / "korva").string();
    o.args = std::move(args);
    o.working_dir = dir_.string();
    o.set_env = desktop_env(dir_);
    // No session bus: the tray's indicator and the accessibility bridge find none.
    o.unset_env = {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"};
    o.pipe_stdout = o.pipe_stderr = false;  // its log lines go to the bench's standard error
    auto child = korva::spawn(o);
    if (!child) return std::nullopt;
    child->close_stdin();
    return std::move(*child);
  }
  std::string log() const { return read_all(dir_ / "Data" / "logs" / "korva.log"); }

 private:
  static void link(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
  }
  fs::path dir_;
};

bool main_window_shown() {
  return !command_output(std::string("DISPLAY=") + kDisplay + " xdotool search --onlyvisible --name '^korva$' 2>/dev/null")
              .empty();
}

// korva started hidden: its three windows built with their pages, none shown;
// then the main window shown.
void BM_KorvaIdle(benchmark::State& state) {
  if (!display_usable()) return state.SkipWithError("no display :99 (scripts/ci-services starts it)");
  DisplayLock lock;
  for (auto _ : state) {
    PortableRun run;
    auto korva = run.launch({"--start-hidden", "--debug"});
    if (!korva) return state.SkipWithError("korva could not be started");
    // A build from before the windows logged their loads is given 15 s.
    const bool other_build = std::getenv("KORVA_BENCH_EXECUTABLE") != nullptr;
    if (other_build) std::this_thread::sleep_for(15s);
    const bool loaded = other_build || eventually(
        [&] {
          const std::string log = run.log();
          return std::ranges::all_of(std::vector<std::string>{"main", "recording_overlay", "korva_popup"},
                                     [&](const std::string& label) {
                                       return log.find("Window `" + label + "` loaded its page") != std::string::npos;
                                     });
        },
        60s);
    if (!loaded || main_window_shown()) {
      korva->kill();
      return state.SkipWithError(loaded ? "the main window was shown at a hidden start"
                                        : "the pages did not load within 60 s");
    }
    std::this_thread::sleep_for(kSettle);
    const Footprint hidden = footprint(korva->pid());

    // A second launch hands over to the running one, which shows its main window.
    if (auto second = run.launch({})) (void)second->wait_for(*korva::real_clock(), 30s);
    if (!eventually(main_window_shown, 30s)) {
      korva->kill();
      return state.SkipWithError("the main window was not shown within 30 s of a second launch");
    }
    std::this_thread::sleep_for(kSettle);
    const Footprint shown = footprint(korva->pid());

    ::kill(korva->pid(), SIGTERM);
    if (!korva->wait_for(*korva::real_clock(), 20s)) korva->kill();

    state.counters["hidden_total_MiB"] = hidden.total;
    state.counters["hidden_korva_MiB"] = hidden.root;
    state.counters["hidden_pages_MiB"] = hidden.pages;
    state.counters["hidden_network_MiB"] = hidden.network;
    state.counters["hidden_unshared_MiB"] = hidden.unshared;
    state.counters["shown_total_MiB"] = shown.total;
    state.counters["shown_korva_MiB"] = shown.root;
    state.counters["shown_pages_MiB"] = shown.pages;
    state.counters["shown_unshared_MiB"] = shown.unshared;
    state.counters["page_processes"] = hidden.page_processes;
  }
}
BENCHMARK(BM_KorvaIdle)->Apply(add_statistics);

}  // namespace

BENCHMARK_MAIN();
