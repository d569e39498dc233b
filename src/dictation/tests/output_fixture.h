// A running application for the text output tests: the main loop on a thread
// of its own, the stand-in desktop (key injector, clipboard, foreground,
// windows, tray) and the application on one stepping clock, the stored
// settings, the notices, the overlay and the tray as at start-up, the pages'
// events and the log recorded.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/log.h"
#include "dictation/input_simulator.h"
#include "feedback/notice_store.h"
#include "feedback/overlay.h"
#include "feedback/tray.h"
#include "ipc/events.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/system_settings_sim.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "shell/app.h"

namespace korva::dictation::testing {

using namespace std::chrono_literals;

// A fake clock that knows when its sleepers wake, so a test can move it from
// one wake-up to the next and every sleep ends exactly on time. Waits (not
// sleeps) poll in short real steps and see every move.
class SteppingClock final : public Clock {
 public:
  SteadyTime now() const override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  WallTime wall_now() const override {
    std::lock_guard lock(mu_);
    return WallTime{} + std::chrono::seconds(1'700'000'000) +
           std::chrono::duration_cast<WallTime::duration>(steady_ - start_);
  }
  void sleep_for(std::chrono::nanoseconds d) override {
    std::unique_lock lock(mu_);
    const SteadyTime until = steady_ + d;
    auto it = wakes_.insert(until);
    moved_.wait(lock, [&] { return steady_ >= until; });
    wakes_.erase(it);
    moved_.notify_all();
  }
  // Never backwards: a test that read a sleeper's wake-up just after the last
  // move woke it (the sleeper has not left yet) asks for a move of zero or less.
  void advance(std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mu_);
      if (d > std::chrono::nanoseconds::zero()) steady_ += std::chrono::duration_cast<SteadyTime::duration>(d);
    }
    moved_.notify_all();
  }
  // The earliest wake-up of a sleeper; none while nobody sleeps.
  std::optional<SteadyTime> next_wake() const {
    std::lock_guard lock(mu_);
    if (wakes_.empty()) return std::nullopt;
    return *wakes_.begin();
  }
  SteadyTime start() const { return start_; }
  // Whether a wait on a condition has taken a step towards exactly
  // `deadline`. A waiter steps only once it has fixed its deadline, so a test
  // that knows the deadline (the clock's time when the wait began, plus its
  // limit) learns that this waiter, and not the task pool's idle threads, is
  // waiting, and may move the clock past it; a real pause would assume a fast
  // machine.
  bool awaited(SteadyTime deadline) const {
    std::lock_guard lock(mu_);
    return deadlines_.contains(deadline);
  }

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline) override {
    {
      std::lock_guard seen(mu_);
      deadlines_.insert(deadline);
    }
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }

 private:
  const SteadyTime start_ = SteadyTime{} + std::chrono::hours(1);
  mutable std::mutex mu_;
  std::condition_variable moved_;
  SteadyTime steady_ = start_;
  std::multiset<SteadyTime> wakes_;
  std::set<SteadyTime> deadlines_;
};

// While it lives, moves the clock to each sleeper's wake-up as soon as it is
// the only thing left to wait for.
class AutoAdvance {
 public:
  explicit AutoAdvance(SteppingClock& clock)
      : thread_([this, &clock] {
          while (!stop_) {
            auto wake = clock.next_wake();
            if (wake && *wake > clock.now()) clock.advance(*wake - clock.now());
            else std::this_thread::sleep_for(50us);
          }
        }) {}
  ~AutoAdvance() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class NoTrayModels final : public feedback::TrayModels {
 public:
  std::vector<catalog::ModelInfo> available_models() override { return {}; }
  std::optional<catalog::ModelInfo> model_info(const std::string&) override { return std::nullopt; }
  bool language_detector_present() override { return false; }
  std::vector<std::string> detector_labels() override { return {}; }
  bool model_loaded() override { return false; }
  bool file_transcribing() override { return false; }
};

// An injected key (or "text:…") with the milliseconds since the clock's start.
struct Key {
  std::string key;
  bool down = false;
  long long at_ms = 0;
  bool operator==(const Key&) const = default;
};

inline std::string key_name(std::uint32_t vk) {
  switch (vk) {
    case platform::vk::kControl: return "Ctrl";
    case platform::vk::kShift: return "Shift";
    case platform::vk::kReturn: return "Return";
    case platform::vk::kInsert: return "Insert";
    case platform::vk::kV: return "V";
    case platform::vk::kMeta: return "Meta";
  }
  return std::to_string(vk);
}

struct PageEvent {
  std::string name;
  std::string payload;  // as written, members in order
};

class OutputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    shell::AppOptions options;
    options.app_data_dir = dir_;
    options.clock = clock_;
    app_ = shell::App::create(options);
    settings::manage_settings(app_, sim_.system_settings, keys_, {});
    auto events = std::make_shared<ipc::EventRegistry>();
    ipc::TypeRegistry types;
    ipc::register_typed_events(*events, types);
    ipc::store_event_registry(app_, events);
    app_.set_page_sink([this](std::string_view name, const shell::Payload& payload, const shell::EventTarget&) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), payload.dump()});
      return shell::EmitResult{};
    });
    app_.manage(std::make_shared<feedback::NoticeStore>());

    sim_.display->set_monitors({{"Main", 0, 0, 1920, 1080, 1.0}}, 0);
    feedback::OverlayDeps overlay;
    overlay.windows = sim_.windows;
    overlay.display = sim_.display;
    overlay.get_settings = [app = app_.downgrade()] { return settings::get_settings(app.lock()); };
    overlay.clock = clock_;
    app_.manage(std::make_shared<feedback::Overlay>(std::move(overlay)));
    feedback::create_overlay_window(app_, std::nullopt);
    feedback::set_overlay_enabled(app_, true);

    feedback::TrayDeps tray;
    tray.tray = sim_.tray;
    tray.models = std::make_shared<NoTrayModels>();
    tray.get_settings = [app = app_.downgrade()] { return settings::get_settings(app.lock()); };
    tray.light_theme = [] { return false; };
    tray.load_icon = [](std::string_view path) -> std::expected<platform::TrayImage, std::string> {
      platform::TrayImage image;
      image.name = std::string(path);
      image.width = image.height = 1;
      image.rgba = {1, 2, 3, 4};
      return image;
    };
    tray.clock = clock_;
    ASSERT_TRUE(feedback::start_tray(app_, std::move(tray)));

    manage_output_seams(app_, sim_.platform());
    initialize_input_simulator(app_);
    log_id_ = log::add_sink(log_);
    loop_ = std::thread([this] { app_.run(); });
  }

  void TearDown() override {
    // Transactions still waiting settle and their owners go.
    for (int i = 0; i < 1000 && sim_.clipboard->owners() > 0; ++i) {
      clock_->advance(10s);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(sim_.clipboard->owners(), 0);
    log::remove_sink(log_id_);
    app_.exit(0);
    loop_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void set(const std::function<void(settings::AppSettings&)>& change) { settings::update_settings(app_, change); }

  // Runs `work` while the clock moves from one sleeper's wake-up to the next.
  template <class F>
  auto advancing(F work) {
    AutoAdvance driver(*clock_);
    return work();
  }

  std::vector<PageEvent> events(std::string_view name = {}) {
    std::lock_guard lock(mu_);
    std::vector<PageEvent> out;
    for (const PageEvent& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }
  // The messages logged under `target` (all targets when empty), in order.
  std::vector<std::string> logged(std::string_view target = {}) {
    std::vector<std::string> out;
    for (const auto& line : log_->lines())
      if (target.empty() || line.target == target) out.push_back(line.message);
    return out;
  }
  bool logged_line(std::string_view message) {
    for (const auto& line : log_->lines())
      if (line.message == message) return true;
    return false;
  }
  feedback::TrayActivity tray_activity() {
    auto icon = app_.try_state<feedback::TrayIcon>();
    return feedback::lock_tray_sync(icon->sync())->activity;
  }

  // The injected events as (key, down, milliseconds since the start) or
  // ("text:…", false, ms).
  std::vector<Key> injected() {
    std::vector<Key> out;
    for (const auto& e : sim_.key_injector->injected()) {
      long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.at - clock_->start()).count();
      out.push_back({e.is_text ? "text:" + e.text : key_name(e.vk), e.down, ms});
    }
    return out;
  }
  // The clipboard's changes as (milliseconds since the start, content).
  std::vector<std::pair<long long, std::string>> clipboard_changes() {
    std::vector<std::pair<long long, std::string>> out;
    for (const auto& c : sim_.clipboard->changes())
      out.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(c.at - clock_->start()).count(),
                       c.content);
    return out;
  }
  long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - clock_->start()).count();
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("korva-output-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<SteppingClock> clock_ = std::make_shared<SteppingClock>();
  platform::sim::SimPlatform sim_ = platform::sim::make_sim_platform(clock_);
  settings::ApiKeyProtection keys_{dir_ / "config" / "user.key"};
  shell::App app_;
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int log_id_ = 0;
  std::mutex mu_;
  std::vector<PageEvent> events_;
  std::thread loop_;
};

}  // namespace korva::dictation::testing
