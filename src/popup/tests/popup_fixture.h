// A running application with a popup over the stand-in windows, display, key
// state and clipboard: the main loop runs on a thread of its own, the pages'
// events are recorded, and the watcher ticks on a fake clock that tells when
// the watcher has gone to sleep again.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_key_source.h"
#include "platform/sim/sim_key_state.h"
#include "platform/sim/sim_webview_windows.h"
#include "popup/popup.h"
#include "shell/app.h"

namespace korva::popup::testing {

// A fake clock that counts the sleeps begun, so a test can wait until the
// watcher has finished a pass and sleeps again.
class CountingClock final : public Clock {
 public:
  SteadyTime now() const override { return fake_.now(); }
  WallTime wall_now() const override { return fake_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    sleeps_.fetch_add(1);
    fake_.sleep_for(d);
  }
  void advance(std::chrono::nanoseconds d) { fake_.advance(d); }
  std::uint64_t sleeps() const { return sleeps_.load(); }

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime) override {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }

 private:
  FakeClock fake_;
  std::atomic<std::uint64_t> sleeps_{0};
};

struct PageEvent {
  std::string name;
  shell::Payload payload;
  std::optional<std::string> target;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class PopupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("korva-popup-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    shell::AppOptions options;
    options.app_data_dir = dir_;
    options.clock = clock_;
    app_ = shell::App::create(options);
    app_.set_page_sink([this](std::string_view event, const shell::Payload& payload,
                              const shell::EventTarget& target) -> shell::EmitResult {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), payload, target.label});
      return {};
    });
    display_->set_monitors({{"Main", 0, 0, 1920, 1080, 1.0}}, 0);
    log_id_ = log::add_sink(log_);
    loop_ = std::thread([this] { app_.run(); });
  }

  void TearDown() override {
    if (popup_ && popup_->visible()) hide_popup(app_);
    // Watchers see the hide on their next tick.
    for (int i = 0; i < 100 && popup_ && popup_->running_watchers() > 0; ++i) {
      clock_->advance(kWatchTick);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    log::remove_sink(log_id_);
    app_.exit(0);
    loop_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  PopupDeps deps() {
    PopupDeps d;
    d.windows = windows_;
    d.display = display_;
    d.key_state = key_state_;
    d.clipboard = clipboard_;
    d.clock = clock_;
    return d;
  }

  // Manages a popup over `d` and builds its window.
  void make_popup(PopupDeps d, bool with_window = true) {
    popup_ = std::make_shared<Popup>(std::move(d));
    app_.manage(popup_);
    if (with_window) {
      platform::WebViewWindowOptions o;
      o.label = std::string(kPopupLabel);
      o.visible = false;
      ASSERT_TRUE(windows_->create(o).has_value());
    }
  }
  void make_popup() { make_popup(deps()); }

  // Waits until the main thread has run everything posted so far.
  void flush() { ASSERT_TRUE(app_.run_on_main([] {})); }

  // Shows the popup and waits for the show's watcher to take its first sleep.
  void show(std::optional<platform::ScreenPoint> anchor, bool dismiss_on_typing = false) {
    const std::uint64_t sleeps = clock_->sleeps();
    const int watchers = popup_->running_watchers();
    show_popup(app_, anchor, dismiss_on_typing);
    flush();
    if (popup_->running_watchers() > watchers || popup_->visible()) {
      ASSERT_TRUE(eventually([&] { return clock_->sleeps() > sleeps; }));
    }
  }

  // One watcher tick: the clock moves 30 ms and every running watcher either
  // ends or sleeps again.
  void tick() {
    const std::uint64_t sleeps = clock_->sleeps();
    const int watchers = popup_->running_watchers();
    clock_->advance(kWatchTick);
    ASSERT_TRUE(eventually([&] {
      const auto slept = static_cast<std::int64_t>(clock_->sleeps() - sleeps);
      const int ended = watchers - popup_->running_watchers();
      return slept + ended >= watchers;
    }));
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }

  void press_key(std::uint32_t vk) {
    key_source_->replay_one(platform::RawInput{.vk = vk, .down = true});
    key_source_->replay_one(platform::RawInput{.vk = vk, .down = false});
  }
  void click(platform::ScreenPoint at) {
    display_->set_cursor(at);
    key_source_->replay_one(platform::RawInput{.button = platform::MouseButton::Left, .down = true});
    key_source_->replay_one(platform::RawInput{.button = platform::MouseButton::Left, .down = false});
  }

  std::vector<PageEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<PageEvent> take_events() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }
  std::size_t count_events(std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : events()) n += e.name == name;
    return n;
  }

  std::size_t log_count(std::string_view message) {
    std::size_t n = 0;
    for (const auto& l : log_->lines()) n += l.message == message;
    return n;
  }

  platform::sim::SimWebViewWindows::Window window() { return *windows_->window(kPopupLabel); }

  std::filesystem::path dir_;
  std::shared_ptr<CountingClock> clock_ = std::make_shared<CountingClock>();
  shell::App app_;
  std::thread loop_;
  std::shared_ptr<platform::sim::SimWebViewWindows> windows_ = std::make_shared<platform::sim::SimWebViewWindows>();
  std::shared_ptr<platform::sim::SimDisplay> display_ = std::make_shared<platform::sim::SimDisplay>();
  std::shared_ptr<platform::sim::SimKeySource> key_source_ = std::make_shared<platform::sim::SimKeySource>();
  std::shared_ptr<platform::sim::SimKeyState> key_state_ = std::make_shared<platform::sim::SimKeyState>(key_source_);
  std::shared_ptr<platform::sim::SimClipboard> clipboard_ = std::make_shared<platform::sim::SimClipboard>();
  std::shared_ptr<Popup> popup_;
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int log_id_ = 0;

  std::mutex mu_;
  std::vector<PageEvent> events_;
};

}  // namespace korva::popup::testing
