// A running application for the overlay and notice tests: its main loop runs
// on a thread of its own, the pages' events are recorded, the typed events
// are registered, and the overlay runs over the stand-in windows and display
// on a fake clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "feedback/notice_store.h"
#include "feedback/overlay.h"
#include "ipc/events.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_webview_windows.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace korva::feedback::testing {

// One page event as the sink set up in SetUp recorded it, kept in arrival order in events_.
struct PageEvent {
  std::string name;
  shell::Payload payload;
  std::optional<std::string> target;
};

class FeedbackFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test's name, so concurrent processes and
    // successive tests each get their own data folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("korva-feedback-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    shell::AppOptions options;
    options.app_data_dir = dir_;
    app_ = shell::App::create(options);
    // Emits are recorded under mu_ because the test thread reads events_ while the loop runs;
    // every emit reports success.
    app_.set_page_sink([this](std::string_view event, const shell::Payload& payload,
                              const shell::EventTarget& target) -> shell::EmitResult {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), payload, target.label});
      return {};
    });
    auto events = std::make_shared<ipc::EventRegistry>();
    ipc::TypeRegistry types;
    ipc::register_typed_events(*events, types);
    ipc::store_event_registry(app_, events);

    // One 1920x1080 primary monitor at scale 1 and a bottom, live overlay, so every test starts
    // from a known placement.
    display_->set_monitors({{"Main", 0, 0, 1920, 1080, 1.0}}, 0);
    settings_.overlay_position = settings::OverlayPosition::Bottom;
    settings_.overlay_style = settings::OverlayStyle::Live;
    OverlayDeps deps;
    deps.windows = windows_;
    deps.display = display_;
    // The overlay reads its settings through this lambda under mu_, so set_settings can change
    // them between its calls.
    deps.get_settings = [this] {
      std::lock_guard lock(mu_);
      return settings_;
    };
    deps.clock = clock_;
    overlay_ = std::make_shared<Overlay>(std::move(deps));
    app_.manage(overlay_);
    app_.manage(std::make_shared<NoticeStore>());
    log_id_ = log::add_sink(log_);
    // The main loop starts last, once every managed state and the log sink are in place.
    loop_ = std::thread([this] { app_.run(); });
  }

  void TearDown() override {
    // The log sink is removed first; then the loop is asked to exit and is joined before the
    // folder is deleted.
    log::remove_sink(log_id_);
    app_.exit(0);
    loop_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Waits until the main thread has run everything posted so far.
  void flush() { ASSERT_TRUE(app_.run_on_main([] {})); }

  // Advances the fake clock and waits until `done` delayed tasks have run.
  void advance_until_done(std::chrono::nanoseconds d, std::uint64_t done) {
    clock_->advance(d);
    // Polls up to 5000 times, 1 ms apart, for the done counter to reach `done`; the assertion
    // fails on timeout, and flush then waits for the main thread to catch up.
    for (int i = 0; i < 5000 && overlay_->delayed_work_done() < done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(overlay_->delayed_work_done(), done);
    flush();
  }

  void create_window() {
    overlay_->create_window(std::nullopt);
    ASSERT_TRUE(windows_->exists(kOverlayLabel));
  }

  void set_settings(const std::function<void(settings::AppSettings&)>& change) {
    std::lock_guard lock(mu_);
    change(settings_);
  }

  std::vector<PageEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<PageEvent> take_events() {
    std::lock_guard lock(mu_);
    // Returns the events so far and empties the list, so later checks see only newer events.
    return std::exchange(events_, {});
  }
  // The names of the events so far, in order.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }

  bool visible() { return windows_->window(kOverlayLabel)->visible; }

  std::size_t log_count(std::string_view message) {
    std::size_t n = 0;
    // Counts exact message matches in the in-memory sink, not substrings.
    for (const auto& l : log_->lines())
      if (l.message == message) ++n;
    return n;
  }

  std::filesystem::path dir_;
  shell::App app_;
  std::thread loop_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<platform::sim::SimWebViewWindows> windows_ = std::make_shared<platform::sim::SimWebViewWindows>();
  std::shared_ptr<platform::sim::SimDisplay> display_ = std::make_shared<platform::sim::SimDisplay>();
  std::shared_ptr<Overlay> overlay_;
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int log_id_ = 0;

  // mu_ guards settings_ and events_, which both the test thread and the lambdas above reach.
  std::mutex mu_;
  settings::AppSettings settings_;
  std::vector<PageEvent> events_;
};

}  // namespace korva::feedback::testing
