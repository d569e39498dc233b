// Shared set-up of the supervisor tests: a scripted fake worker in a fresh
// folder, a record of the log, and a fake clock that can tick along in real time.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/log.h"
#include "engine/supervisor/shared.h"

namespace korva::engine::testing {

// Moves a FakeClock forward in step with real time while running.
class Ticker {
 public:
  // The worker thread sleeps 1 ms of real time and then, unless paused, advances the fake clock by
  // 1 ms, so fake time tracks real time roughly. Both flags are atomics because the test thread
  // writes them while this loop reads them.
  explicit Ticker(FakeClock& clock) : clock_(clock) {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (running_) clock_.advance(std::chrono::milliseconds(1));
      }
    });
  }
  // Setting stop_ ends the loop within about one tick; the join then waits for it. The FakeClock
  // is held by reference, so it must outlive the Ticker.
  ~Ticker() {
    stop_ = true;
    thread_.join();
  }
  // Pausing freezes fake time while the thread keeps running; resume lets the clock move again
  // from where it stopped.
  void pause() { running_ = false; }
  void resume() { running_ = true; }

 private:
  FakeClock& clock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class SupervisorFixture : public ::testing::Test {
 protected:
  // mkdtemp swaps the XXXXXX for a unique name and creates the folder. Its path goes into
  // KORVA_FAKE_WORKER_DIR (overwriting any earlier value), which is where the script, devices and
  // journal files below live. The sink records Debug and above.
  void SetUp() override {
    char tmpl[] = "/tmp/korva-supervisor-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("KORVA_FAKE_WORKER_DIR", dir_.c_str(), 1);
    sink_ = std::make_shared<log::MemorySink>();
    sink_id_ = log::add_sink(sink_);
    log::set_max_level(log::Level::Debug);
  }
  // The sink is detached before the folder is deleted, so each test leaves neither a log sink nor
  // files behind.
  void TearDown() override {
    log::remove_sink(sink_id_);
    std::filesystem::remove_all(dir_);
  }

  // Builds the shared state around the KORVA_FAKE_WORKER program. Tests that check timeouts pass a
  // FakeClock in place of the real clock.
  std::shared_ptr<SupervisorShared> make_shared(bool gpu_allowed = true, std::shared_ptr<Clock> clock = real_clock(),
                                                SupervisorTimings timings = {}) {
    auto env = std::make_shared<WorkerEnvironment>();
    env->program = KORVA_FAKE_WORKER;
    env->clock = std::move(clock);
    env->timings = timings;
    return std::make_shared<SupervisorShared>(gpu_allowed, env);
  }

  // Each call truncates and rewrites the file. The temporary stream is closed at the end of the
  // statement, so the text is on disk before the next line runs.
  void script(const std::string& text) { std::ofstream(dir_ + "/script") << text; }
  void device_file(const std::string& text) { std::ofstream(dir_ + "/devices") << text; }

  // The whole file is reread on every call. A journal that does not exist yet gives an empty list.
  std::vector<std::string> journal() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ + "/journal");
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  // Journal lines starting with `prefix`, with the pid removed ("req Run gpu").
  std::vector<std::string> events(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : journal()) {
      std::istringstream f(l);
      std::string word, pid, rest;
      f >> word >> pid;
      std::getline(f, rest);
      std::string event = word + rest;
      if (event == prefix || event.rfind(prefix + " ", 0) == 0) out.push_back(event);
    }
    return out;
  }
  // For "start 4711" the value is parsed from the text after the first 6 characters. A non-numeric
  // value makes std::stoi throw.
  std::vector<int> started_pids() const {
    std::vector<int> out;
    for (const auto& l : journal())
      if (l.rfind("start ", 0) == 0) out.push_back(std::stoi(l.substr(6)));
    return out;
  }
  // Signal 0 only checks that the pid exists. Only ESRCH counts as gone, so EPERM from a live
  // process that cannot be signalled gives false.
  static bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  // Waits (real time) until the journal holds a line starting with `prefix`.
  bool wait_journal(const std::string& prefix, int count = 1) const {
    // Up to 10000 polls about 1 ms apart, so a missing line costs at least about 10 s of real time
    // before this returns false. count asks for that many matching lines, not one.
    for (int i = 0; i < 10000; ++i) {
      int n = 0;
      for (const auto& l : journal())
        if (l.rfind(prefix, 0) == 0) ++n;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::vector<std::string> logged(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : sink_->lines())
      if (l.level == level) out.push_back(l.message);
    return out;
  }
  // Counts messages at exactly this level that contain the text anywhere.
  int count_logged(log::Level level, const std::string& text) const {
    int n = 0;
    for (const auto& m : logged(level))
      if (m.find(text) != std::string::npos) ++n;
    return n;
  }

  std::string dir_;
  std::shared_ptr<log::MemorySink> sink_;
  int sink_id_ = 0;
};

}  // namespace korva::engine::testing
