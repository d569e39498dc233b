// An application for the shortcut tests: stored settings in a temporary data
// folder, the scripted key source, global-shortcut service and windows as its
// seams, a recorded dispatch, the shortcut subsystem's commands installed, and
// every log line and page event kept.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "invoke_wait.h"
#include "pc_keys.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "platform/sim/sim_key_source.h"
#include "platform/sim/sim_webview_windows.h"
#include "platform/sim/system_settings_sim.h"
#include "recorded_dispatch.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "shortcut/pelto_keys.h"
#include "shortcut/registration.h"
#include "shortcut/seams.h"
#include "shortcut/shell_impl.h"
#include "shortcut/startup.h"

namespace korva::shortcut {

inline ShortcutResult fails(std::string text) { return std::unexpected(std::move(text)); }

inline settings::ShortcutBinding binding(std::string id, std::string text) { return {id, id, "", text, text}; }

// One event as the pages got it: "name target payload".
struct PageEvents {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
};

class ShortcutApp : public ::testing::Test {
 protected:
  using V = test_dispatch::V;

  void SetUp() override {
    std::filesystem::create_directories(dir_);
    shell::AppOptions options;
    options.app_data_dir = dir_;
    app_ = shell::App::create(options);
    settings::manage_settings(app_, system_, keys_, {});
    platform::Platform platform;
    platform.key_source = keys_source_;
    platform.global_shortcuts = service_;
    platform.windows = windows_;
    manage_shortcut_seams(app_, platform, {.clock = nullptr, .report = [](std::string_view) {}});
    app_.manage<CoordinatorInput>(std::make_shared<test_dispatch::RecordedInput>(calls_));
    app_.manage<ActionTable>(std::make_shared<test_dispatch::RecordedTable>(calls_));
    auto registry = std::make_shared<ipc::Registry>();
    register_shortcut_commands(*registry);
    ipc::Registry::install(app_, registry);
    app_.set_page_sink([events = events_](std::string_view event, const shell::Payload& payload,
                                          const shell::EventTarget& target) -> shell::EmitResult {
      std::lock_guard lock(events->mu);
      events->lines.push_back(fmt::format("{} {} {}", event, target.label.value_or("*"), payload.dump()));
      return {};
    });
    log_->clear();
    sink_id_ = log::add_sink(log_);
  }
  void TearDown() override {
    close_shortcuts(app_);
    app_.shutdown();
    // Tasks posted to the main loop hold the application; the loop never ran
    // here, so end it now: it drops them, and the application can go.
    app_.exit(0);
    app_.main_loop().run();
    log::remove_sink(sink_id_);
    std::filesystem::remove_all(dir_);
  }

  void use(settings::KeyboardImplementation implementation, bool post_process = false) {
    settings::update_settings(app_, [&](settings::AppSettings& s) {
      s.keyboard_implementation = implementation;
      s.post_process_enabled = post_process;
    });
  }
  void store_binding(const std::string& id, const std::string& text) {
    settings::update_settings(app_, [&](settings::AppSettings& s) { s.bindings[id].current_binding = text; });
  }
  settings::AppSettings stored() const { return settings::get_settings(app_); }
  std::string current_binding(const std::string& id) const { return stored().bindings.at(id).current_binding; }

  // The shortcuts the global-shortcut service holds, in its text form.
  V registered() const {
    V out;
    for (const auto& s : service_->registered()) out.push_back(platform::global_shortcut_text(s));
    return out;
  }
  // The log lines of these targets since the last clear, as "LEVEL message".
  V logged(std::initializer_list<std::string_view> targets) {
    V out;
    for (const auto& l : log_->lines())
      if (std::find(targets.begin(), targets.end(), l.target) != targets.end())
        out.push_back(fmt::format("{} {}", log::level_name(l.level), l.message));
    return out;
  }
  // The binding ids the program's own back-end registered, in order.
  V pelto_registered() {
    V out;
    for (const std::string& line : logged({kPeltoKeysTarget})) {
      constexpr std::string_view kPrefix = "DEBUG Registered pelto-keys shortcut: ";
      if (line.rfind(kPrefix, 0) == 0) out.push_back(line.substr(kPrefix.size(), line.find(" -> ") - kPrefix.size()));
    }
    return out;
  }
  // Waits until the task pool has run everything spawned so far.
  void settle_tasks() {
    ASSERT_TRUE(test_keys::eventually([&] { return app_.tasks().pending() == 0; }));
  }
  // Calls a command from the main window and waits for its answer.
  ipc::testing::Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return ipc::testing::invoke_and_wait(app_, command, std::move(args));
  }
  // Whether the ctrl+space binding of the program's own back-end takes the keys.
  platform::Verdict press_ctrl_space() {
    test_keys::down(*keys_source_, test_keys::kCtrlL);
    platform::Verdict verdict = test_keys::down(*keys_source_, test_keys::kSpace);
    test_keys::up(*keys_source_, test_keys::kSpace);
    test_keys::up(*keys_source_, test_keys::kCtrlL);
    return verdict;
  }

  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() /
      fmt::format("korva-shortcut-{}-{}-{}", ::getpid(),
                  ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(),
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<platform::sim::SimSystemSettings> system_ = std::make_shared<platform::sim::SimSystemSettings>(
      platform::sim::SimSystemSettings::State{{"en-US"}, std::vector<std::string>{"en-US"}, std::nullopt});
  settings::ApiKeyProtection keys_{dir_ / "config" / "user.key"};
  std::shared_ptr<platform::sim::SimKeySource> keys_source_ = std::make_shared<platform::sim::SimKeySource>();
  std::shared_ptr<platform::sim::SimGlobalShortcuts> service_ = std::make_shared<platform::sim::SimGlobalShortcuts>();
  std::shared_ptr<platform::sim::SimWebViewWindows> windows_ = std::make_shared<platform::sim::SimWebViewWindows>();
  shell::App app_;
  std::shared_ptr<test_dispatch::Calls> calls_ = std::make_shared<test_dispatch::Calls>();
  std::shared_ptr<PageEvents> events_ = std::make_shared<PageEvents>();
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

}  // namespace korva::shortcut
