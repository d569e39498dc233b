// Helpers of the screen-reading tests: scripted desktops from scene JSON, a
// clock moved by sleeping, the log lines of a test and hand-built
// accessibility nodes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "crosslang/screen_reading.h"
#include "crosslang/uia_node.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_screen_scene.h"

namespace korva::crosslang::testing {

// A clock that moves only when something sleeps on it, by exactly the time
// slept: code that waits in steps runs through its time at once, and reads
// the same instants every run.
class SleepDrivenClock final : public Clock {
 public:
  SteadyTime now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  WallTime wall_now() const override { return WallTime(std::chrono::seconds(1'700'000'000)); }
  void sleep_for(std::chrono::nanoseconds d) override {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<SteadyTime::duration>(d);
  }

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime) override {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }

 private:
  mutable std::mutex mu_;
  SteadyTime now_ = SteadyTime{} + std::chrono::hours(1);
};

// A simulated desktop on a clock of the test's, scripted by one scene.
struct Desktop {
  std::shared_ptr<Clock> clock;
  platform::sim::SimPlatform sim;

  explicit Desktop(std::string_view scene = "{}", std::shared_ptr<Clock> c = std::make_shared<SleepDrivenClock>())
      : clock(std::move(c)), sim(platform::sim::make_sim_platform(clock)) {
    load(scene);
  }
  void load(std::string_view scene) {
    auto loaded = platform::sim::load_screen_scene(nlohmann::json::parse(scene), sim);
    if (!loaded) ADD_FAILURE() << "scene: " << loaded.error();
  }
  ScreenReaderDeps deps() const { return ScreenReaderDeps::from_platform(sim.platform(), clock); }
  std::size_t captures() const { return sim.capture->captures().size(); }
};

// The messages logged under `target` while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<log::MemorySink>()), id_(log::add_sink(sink_)) {}
  ~LogCapture() { log::remove_sink(id_); }
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& line : sink_->lines())
      if (line.target == target) out.push_back(line.message);
    return out;
  }

 private:
  std::shared_ptr<log::MemorySink> sink_;
  int id_;
};

inline UiaNode node(NodeKind kind, std::string name = "", std::vector<UiaNode> children = {}, Rect rect = {},
                    std::string role = "") {
  UiaNode n;
  n.kind = kind;
  n.name = std::move(name);
  n.children = std::move(children);
  n.rect = rect;
  n.aria_role = std::move(role);
  return n;
}

}  // namespace korva::crosslang::testing
