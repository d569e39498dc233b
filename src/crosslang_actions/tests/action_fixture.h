// A running application for the action tests: the main loop on a thread of
// its own, the simulated desktop and the application on one stepping clock,
// the input simulation started as the page starts it, and the log recorded.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log.h"
#include "dictation/input_simulator.h"
#include "dictation/tests/output_fixture.h"
#include "platform/sim/sim_platform.h"
#include "shell/app.h"

namespace korva::crosslang_actions::testing {

using dictation::testing::AutoAdvance;
using dictation::testing::SteppingClock;
using namespace std::chrono_literals;

// What a test allows a thread of its own for a step that the stepping clock
// does not time: long enough for a machine under any load, and spent only
// when the step never comes.
inline constexpr auto kGenerous = 60s;

// An injected key event: the virtual key, its direction and the milliseconds
// since the clock's start.
struct KeyEvent {
  std::uint32_t vk = 0;
  bool down = false;
  long long at_ms = 0;
  bool operator==(const KeyEvent&) const = default;
};

class ActionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppOptions options;
    options.app_data_dir = dir_;
    options.clock = clock_;
    app_ = shell::App::create(options);
    dictation::manage_output_seams(app_, sim_.platform());
    log_id_ = log::add_sink(log_);
    loop_ = std::thread([this] { app_.run(); });
  }

  void TearDown() override {
    log::remove_sink(log_id_);
    app_.exit(0);
    loop_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void start_input_simulation() { dictation::initialize_input_simulator(app_); }

  // Waits in real time, up to kGenerous, until `done` holds; whether it did.
  static bool becomes_true(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kGenerous;
    while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    return done();
  }

  // The messages logged under `target`, in order.
  std::vector<std::string> logged(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& line : log_->lines())
      if (line.target == target) out.push_back(line.message);
    return out;
  }
  std::vector<log::MemorySink::Line> lines() const { return log_->lines(); }

  // The injected key events, milliseconds since the clock's start.
  std::vector<KeyEvent> key_events() const {
    std::vector<KeyEvent> out;
    for (const auto& e : sim_.key_injector->injected())
      if (!e.is_text)
        out.push_back({e.vk, e.down, std::chrono::duration_cast<std::chrono::milliseconds>(e.at - clock_->start()).count()});
    return out;
  }

  std::shared_ptr<SteppingClock> clock_ = std::make_shared<SteppingClock>();
  platform::sim::SimPlatform sim_ = platform::sim::make_sim_platform(clock_);
  shell::App app_;
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("korva-actions-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int log_id_ = 0;
  std::thread loop_;
};

}  // namespace korva::crosslang_actions::testing
