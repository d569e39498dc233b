// An in-memory key-value store service for the settings tests: counts sets,
// can refuse to open, and can widen the window between a get and a set so that
// lost updates show.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "settings/store_service.h"

namespace korva::settings::testing {

// A KeyValueDocument kept in a map behind one mutex. get, set and erase are what the settings code
// calls. put and peek let a test seed or inspect values without adding to the set count.
class MemoryDocument : public KeyValueDocument {
 public:
  std::optional<nlohmann::json> get(std::string_view key) override {
    std::optional<nlohmann::json> out;
    {
      std::lock_guard lock(mu_);
      auto it = values_.find(std::string(key));
      if (it != values_.end()) out = it->second;
    }
    // The sleep runs after the lock is released, so another thread can set between this get and
    // the caller's following set, which makes lost updates show.
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    return out;
  }
  void set(std::string_view key, nlohmann::json value) override {
    std::lock_guard lock(mu_);
    values_[std::string(key)] = std::move(value);
    // Every set is counted, even one that writes an unchanged value.
    ++sets_;
  }

  void erase(std::string_view key) override {
    std::lock_guard lock(mu_);
    // An erase counts as a set only when the key was present.
    if (values_.erase(std::string(key)) > 0) ++sets_;
  }
  // Returns whatever set_damaged stored; nullopt means the test did not mark the document as
  // damaged.
  std::optional<std::filesystem::path> damaged_file() const override { return damaged_; }
  // The store started empty because its file at `kept_at` could not be read.
  void set_damaged(std::filesystem::path kept_at) { damaged_ = std::move(kept_at); }

  void put(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mu_);
    values_[std::string(key)] = std::move(value);
  }
  std::optional<nlohmann::json> peek(std::string_view key) {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  int sets() {
    std::lock_guard lock(mu_);
    return sets_;
  }
  void set_delay(std::chrono::microseconds d) { delay_ = d; }

 private:
  std::mutex mu_;
  std::map<std::string, nlohmann::json> values_;
  int sets_ = 0;
  std::chrono::microseconds delay_{0};
  std::optional<std::filesystem::path> damaged_;
};

// Hands out one shared MemoryDocument per path, created on first use, so reopening a path sees
// earlier writes. Every open attempt is recorded, including refused ones.
class MemoryStores : public KeyValueStores {
 public:
  std::expected<std::shared_ptr<KeyValueDocument>, std::string> open(const std::filesystem::path& path) override {
    std::lock_guard lock(mu_);
    opened_.push_back(path);
    // A refusal returns the stored error before any document is created, but the path has already
    // been recorded in opened_.
    if (refuse_) return std::unexpected(*refuse_);
    auto& doc = docs_[path];
    if (!doc) doc = std::make_shared<MemoryDocument>();
    return doc;
  }

  // Gives a test the same instance that open returns for the path, so a test can seed it before
  // the code under test opens it.
  MemoryDocument& doc(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    auto& d = docs_[path];
    if (!d) d = std::make_shared<MemoryDocument>();
    return *d;
  }
  // Passing nullopt lets later opens succeed again.
  void refuse(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    refuse_ = std::move(error);
  }
  std::vector<std::filesystem::path> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  std::mutex mu_;
  std::map<std::filesystem::path, std::shared_ptr<MemoryDocument>> docs_;
  std::optional<std::string> refuse_;
  std::vector<std::filesystem::path> opened_;
};

}  // namespace korva::settings::testing
