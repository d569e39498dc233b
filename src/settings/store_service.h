// What the settings store needs of the shell's key-value store service: one
// JSON document per file path, held in memory and saved by the service itself.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korva::settings {

// One open store: a JSON object whose members are the store's keys. Each get
// and each set is atomic on its own.
class KeyValueDocument {
 public:
  virtual ~KeyValueDocument() = default;
  // A copy of the value under `key`, or nullopt when there is none.
  virtual std::optional<nlohmann::json> get(std::string_view key) = 0;
  // Replaces the value under `key`; the service saves the file shortly after.
  virtual void set(std::string_view key, nlohmann::json value) = 0;
  // Removes `key`, when it is there; saved as a set is.
  virtual void erase(std::string_view key) = 0;
  // When the store's file was there but could not be read as a document, so
  // the store started empty: where the file's bytes are kept (the copy set
  // aside, or the file itself when the store leaves it untouched).
  virtual std::optional<std::filesystem::path> damaged_file() const { return std::nullopt; }
};

class KeyValueStores {
 public:
  virtual ~KeyValueStores() = default;
  // The store of `path` (a bare file name is placed in the application's data
  // folder), loading the file on the first open and returning the same store
  // afterwards. A missing or unparseable file gives an empty store (an
  // unparseable one is kept aside before anything overwrites it). A file that
  // exists but cannot be read must never be replaced: the service either
  // refuses to open it or keeps that store in memory only. Fails with the
  // service's error text when the store cannot be opened.
  virtual std::expected<std::shared_ptr<KeyValueDocument>, std::string> open(const std::filesystem::path& path) = 0;
};

}  // namespace korva::settings
