// Test support of the voice settings: a store service over a scratch data
// folder, settings, a model list and model files the test changes at will,
// the person's own language "de", and the warnings and announcements made.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/text.h"
#include "online/voice_settings.h"
#include "shell/store.h"

namespace korva::online::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A stand-in for the language tags of the cross-language features: the
// primary subtag in lower case when it is two or three ASCII letters, else "".
inline std::string primary_language(std::string_view tag) {
  std::string t = text::trim(tag);
  std::string primary = text::ascii_lower(t.substr(0, t.find_first_of("-_")));
  if (primary.size() < 2 || primary.size() > 3) return "";
  for (char c : primary)
    if (c < 'a' || c > 'z') return "";
  return primary;
}

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the process id and the test name, so tests do not share stores.
    // Removing it first clears leftovers of an earlier run.
    dir_ = std::filesystem::temp_directory_path() /
           ("korva-voice-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(data());
    // A fixed wall time keeps anything the code derives from the clock the same on every run.
    clock_->set_wall(WallTime(std::chrono::seconds(1'700'000'000)));
    sink_id_ = log::add_sink(sink_);
  }
  void TearDown() override {
    log::remove_sink(sink_id_);
    // The store service goes first, while its folder still exists.
    stores_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path data() const { return dir_ / "data"; }
  // The service is created on first use, with the fixture's fake clock and a one-hour save delay.
  shell::StoreService& stores() {
    if (!stores_)
      stores_ = std::make_unique<shell::StoreService>(
          shell::StoreServiceOptions{.base_dir = data(), .save_delay = std::chrono::hours(1), .clock = clock_});
    return *stores_;
  }
  std::shared_ptr<shell::Store> store() {
    // The settings file sits in the portable folder when one is set, and otherwise under data().
    return *stores().open(portable_ ? *portable_ / "korva.json" : std::filesystem::path("korva.json"));
  }

  // Each dependency reads the fixture's fields when called. Changes a test makes to settings_,
  // models_ or ready_ after building a manager are therefore seen by it.
  VoiceDeps deps() {
    VoiceDeps d;
    d.open_store = [this](const std::filesystem::path& p) { return stores().open(p); };
    d.portable_dir = [this] { return portable_; };
    d.get_settings = [this] { return settings_; };
    // Changes are applied straight to settings_, so tests read stored keys there.
    d.update_settings = [this](const std::function<void(settings::AppSettings&)>& change) { change(settings_); };
    d.models = [this] { return models_; };
    d.model_file_ready = [this](const std::string& id) { return ready_.contains(id); };
    d.user_language = [] { return std::string("de"); };
    d.normalize_language = primary_language;
    d.emit_changed = [this] { ++events_; };
    d.clock = clock_;
    return d;
  }

  // Lists only the messages logged at Warn level.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& l : sink_->lines())
      if (l.level == log::Level::Warn) out.push_back(l.message);
    return out;
  }
  // Finds the files in the data folder whose names start with "korva.json.voice-corrupt-".
  std::vector<std::filesystem::path> corrupt_copies() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(data()))
      if (e.path().filename().string().starts_with("korva.json.voice-corrupt-")) out.push_back(e.path());
    return out;
  }

  std::filesystem::path dir_;
  std::optional<std::filesystem::path> portable_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<shell::StoreService> stores_;
  settings::AppSettings settings_;
  std::vector<catalog::ModelInfo> models_;
  std::set<std::string> ready_;
  // Counts emit_changed calls.
  std::atomic<int> events_ = 0;
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

}  // namespace korva::online::testing
