// A model manager over a temporary data folder, a temporary hub cache, an
// in-memory settings record and a recorder of emitted events.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "models/manager.h"
#include "models/tests/hub_fixture.h"
#include "models/tests/temp_dir.h"

namespace korva::models::testing {

// One emitted event, its name and JSON payload, stored in the order it was emitted.
struct Recorded {
  std::string event;
  nlohmann::json payload;
};

class ManagerFixture : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return tmp_.path() / "data"; }
  std::filesystem::path models() const { return data() / "models"; }
  std::filesystem::path hub() const { return tmp_.path() / "hub"; }
  std::filesystem::path resources() const { return tmp_.path() / "app"; }

  // Builds the callbacks the manager is given. Each one that touches shared state takes mu_,
  // because the manager may call them from other threads. settings_reads_ and settings_writes_
  // count calls so tests can check how the record is read and written.
  ManagerServices services() {
    ManagerServices s;
    s.resolve_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return data(); };
    s.resource_dir = [this]() -> std::optional<std::filesystem::path> { return resources(); };
    s.get_settings = [this] {
      std::lock_guard lock(mu_);
      ++settings_reads_;
      // Returns a copy of the record, so edits the caller makes are not stored until
      // update_settings is called.
      return settings_;
    };
    // Under one lock, concurrent_change_ runs first and then the caller's change. This simulates
    // another writer landing between the manager's read and its update, so the change must work on
    // the fresh record it is handed.
    s.update_settings = [this](const std::function<void(settings::AppSettings&)>& change) {
      std::lock_guard lock(mu_);
      // Another writer's change that lands after the caller's own read.
      if (concurrent_change_) concurrent_change_(settings_);
      change(settings_);
      ++settings_writes_;
    };
    s.emit = [this](std::string_view e, const nlohmann::json& p) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(e), p});
    };
    // The manager sees a single hub folder, hub(), which sits outside the data folder.
    s.hub_dirs = [this] { return std::vector<std::filesystem::path>{hub()}; };
    s.mirror_list = "";
    return s;
  }

  // On failure this records a test failure and returns nullptr, so callers must check the pointer
  // before using it.
  std::shared_ptr<ModelManager> make(ManagerServices s) {
    auto m = ModelManager::create(std::move(s));
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
    return m ? *m : nullptr;
  }
  std::shared_ptr<ModelManager> make() { return make(services()); }

  std::vector<Recorded> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const Recorded& r : events()) out.push_back(r.event);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  settings::AppSettings stored() {
    std::lock_guard lock(mu_);
    return settings_;
  }
  void store(settings::AppSettings s) {
    std::lock_guard lock(mu_);
    settings_ = std::move(s);
  }

  TempDir tmp_;
  std::mutex mu_;
  settings::AppSettings settings_;
  // When set, it runs inside every update_settings call just before the caller's change; null
  // means no other writer.
  std::function<void(settings::AppSettings&)> concurrent_change_;
  int settings_reads_ = 0;
  int settings_writes_ = 0;
  std::vector<Recorded> events_;
};

// Registry ids of the built-in catalog's default files.
inline const std::string kParakeet = "pelto-computer/parakeet-ultra-gguf/parakeet-ultra-Q8_0.gguf";
inline const std::string kTurbo = "pelto-computer/whisper-large-v3-turbo-gguf/whisper-large-v3-turbo-Q8_0.gguf";
inline const std::string kCanary = "pelto-computer/canary-180m-flash-gguf/canary-180m-flash-Q8_0.gguf";
inline const std::string kSmall = "pelto-computer/whisper-small-gguf/whisper-small-Q8_0.gguf";

}  // namespace korva::models::testing
