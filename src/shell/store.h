// The key-value store service: one JSON document (an object of keys) per file
// path, held in memory for the life of the process.
//
// - The file is read once, on the first open of its path. A missing file gives an
//   empty store. A file that exists but does not parse as a JSON object is first
//   copied aside ("<name>.corrupt-<time>") and then treated as empty; if the copy
//   cannot be made the store never writes the file. A file that exists but cannot
//   be read at all is never replaced either (the store works in memory only).
// - Each get and each set is atomic. A set schedules a save for `save_delay`
//   after the last set (debounced); flush_all() saves what is pending (on exit).
// - A save writes the whole document to a temporary file beside the target,
//   flushes it to disk and renames it over the target, so the file on disk is
//   always either the old or the new document, never a truncated one.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"

namespace korva::shell {

// How the store's file was found when it was loaded.
enum class StoreLoad {
  Missing,     // no file: empty store, saved normally
  Loaded,      // parsed
  SetAside,    // did not parse; copied aside, empty store, saved normally
  Unreadable,  // exists but could not be read (or set aside): never written
};

class StoreService;

class Store {
 public:
  // A copy of the value stored under `key`, or nothing.
  std::optional<nlohmann::json> get(std::string_view key) const;
  // Replaces the value under `key` and schedules a save.
  void set(const std::string& key, nlohmann::json value);
  // Removes `key`; true when it was there. Schedules a save when it was.
  bool erase(std::string_view key);
  // A copy of the whole document (an object).
  nlohmann::json snapshot() const;

  // Writes the document now if it changed since the last save. The error text
  // says what failed; an Unreadable store refuses with an error and writes nothing.
  std::expected<void, std::string> save();
  bool dirty() const;

  const std::filesystem::path& path() const { return path_; }
  StoreLoad load_state() const { return load_; }
  // Where an unparseable file was copied to (SetAside only).
  const std::filesystem::path& set_aside_path() const { return set_aside_; }

  struct Wakeup;  // shared with the service's saver thread
  Store(std::filesystem::path path, std::shared_ptr<Clock> clock,
        std::chrono::nanoseconds delay, std::shared_ptr<Wakeup> wakeup);
  ~Store();

 private:
  friend class StoreService;
  void load();
  std::optional<SteadyTime> due() const;  // when an automatic save is due

  std::filesystem::path path_;
  std::shared_ptr<Clock> clock_;
  StoreLoad load_ = StoreLoad::Missing;
  std::filesystem::path set_aside_;

  mutable std::mutex mu_;  // document and change counters
  // The document, an object; held through a pointer so that this header needs
  // only the JSON library's declarations.
  std::unique_ptr<nlohmann::json> doc_;
  std::uint64_t changes_ = 0;  // bumped by every set
  std::uint64_t saved_ = 0;    // value of changes_ at the last save
  SteadyTime last_change_{};
  SteadyTime next_try_{};  // after a failed save
  int failures_ = 0;
  std::chrono::nanoseconds delay_{};
  std::shared_ptr<Wakeup> wakeup_;

  std::mutex save_mu_;  // one save at a time
};

struct StoreServiceOptions {
  // Folder that relative store paths are placed in (the application data folder).
  std::filesystem::path base_dir;
  std::chrono::milliseconds save_delay{100};
  std::shared_ptr<Clock> clock = real_clock();
};

class StoreService {
 public:
  explicit StoreService(StoreServiceOptions options);
  // Saves everything pending, then stops the saver thread.
  ~StoreService();
  StoreService(const StoreService&) = delete;
  StoreService& operator=(const StoreService&) = delete;

  // The store of `path` (relative paths are placed in the base folder), loading
  // it on first use. Fails when a relative path is given and there is no base
  // folder, or the path names no file.
  std::expected<std::shared_ptr<Store>, std::string> open(const std::filesystem::path& path);

  // Saves every store with unsaved changes now (on exit). Errors are logged.
  void flush_all();

 private:
  void saver();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korva::shell
