// The one road by which settings are read and written: every read rebuilds the
// record from the stored JSON value, repairs, migrates and completes it, and
// writes back whatever it repaired; every change stores the whole record.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_settings.h"
#include "settings/api_key_protection.h"
#include "settings/migrations.h"
#include "settings/app_settings.h"
#include "settings/store_service.h"
#include "settings/system_languages.h"

namespace korva::settings {

inline constexpr std::string_view kSettingsStoreFile = "settings_store.json";
inline constexpr std::string_view kSettingsKey = "settings";
// Beside the settings record while the history limit or retention period it
// holds are defaults that stood in for ones the record did not give (no
// record, settings that could not be read, a member missing or dropped) and
// the person has not yet chosen how long the history keeps dictations:
// {"kept_at": path of the old file's bytes, or null}. Readers of the record
// alone never see it.
inline constexpr std::string_view kSettingsResetKey = "settings_reset";

// A history limit or retention period that was not read from the person's
// record, the defaults standing in for it.
struct SettingsReset {
  // Where the unreadable file's bytes are kept; none when nothing was kept
  // (the stored value was not a record at all).
  std::optional<std::filesystem::path> kept_at;
  bool operator==(const SettingsReset&) const = default;
};

// What the store last read or wrote, for readers that run on after the store
// is gone (a take that a quit did not wait out): they act on the settings the
// person had, not on defaults. Before the first read it holds nothing, and the
// retention counts as not chosen.
class SettingsMemory {
 public:
  void remember(const AppSettings& settings, bool retention_chosen);
  std::optional<AppSettings> settings() const;
  bool retention_chosen() const;

 private:
  mutable std::mutex mu_;
  std::optional<AppSettings> settings_;
  bool retention_chosen_ = false;
};

// The portable data folder joined with the store file name, or the bare file
// name when portable mode is off or not decided yet.
std::filesystem::path settings_store_path();

// What the store asks of the languages around it.
struct LanguageFacts {
  // The operating system's preferred languages, read once per process.
  std::function<const SystemLanguages&()> preferred;
  // Whether the built-in speech models know a primary language code.
  std::function<bool(std::string_view)> known;
};

// The process-wide facts: the preferred languages of `system` and the
// known-language set built from `catalog_models`, each made by the first caller.
LanguageFacts process_language_facts(platform::SystemSettings& system,
                                     std::function<std::vector<CatalogModelLanguages>()> catalog_models);

class SettingsStore {
 public:
  SettingsStore(KeyValueStores& stores, platform::SystemSettings& system, const ApiKeyProtection& keys,
                LanguageFacts languages);

  // A complete, current record. Salvages a damaged store, migrates an older
  // one, merges missing default bindings, brings the built-in providers up to
  // date and stores every repair at once. When the store cannot be opened, the
  // default record (not stored).
  AppSettings get_settings();

  // Stores the whole record under "settings". Dropped, with an error line,
  // when the store cannot be opened.
  void write_settings(AppSettings settings);

  // Reads, lets `change` alter the record and stores it, holding the settings
  // lock throughout so that no other read's write-back or change is lost in
  // between. Every change of the stored settings goes through here. Returns
  // the record as stored. `change` may itself read settings, but must not wait
  // on another thread that does.
  AppSettings update_settings(const std::function<void(AppSettings&)>& change);
  // The same for a change that may be refused: `change` returns its refusal,
  // which comes back here, and then nothing is stored.
  std::expected<AppSettings, std::string> try_update_settings(
      const std::function<std::expected<void, std::string>(AppSettings&)>& change);

  // get_settings, logging the record with its API keys hidden at debug level.
  AppSettings get_settings_logged();

  // The record of a fresh install, as this store builds it.
  AppSettings default_settings();

  // The reset that the person has not yet answered by choosing a history
  // limit or retention period; none when the stored retention is theirs (or
  // defaults that settle_reset let apply).
  std::optional<SettingsReset> pending_reset();
  // Decides a pending reset once the history can be asked, at each start:
  // when the retention in force (`would_delete` is given the record) deletes
  // nothing the history holds now, the defaults apply as on a first start and
  // the reset is dropped; otherwise it stands and holds the retention. The
  // reset of a file that could not be read (one with `kept_at`) always stands.
  // Returns the reset that stands.
  std::optional<SettingsReset> settle_reset(const std::function<bool(const AppSettings&)>& would_delete);
  // Whether the history's retention may act on the stored limit and period:
  // no reset is pending.
  bool retention_chosen() { return !pending_reset(); }
  // The person chose a history limit or retention period: `change` stores it
  // and the pending reset, if any, is answered.
  AppSettings choose_retention(const std::function<void(AppSettings&)>& change);

  // Shared with the readers that may outlive this store.
  std::shared_ptr<const SettingsMemory> memory() const { return memory_; }

 private:
  AppSettings read_locked();
  void write_locked(const AppSettings& settings);
  // Marks the record just stored as holding a retention that was not read.
  void note_reset(KeyValueDocument& doc, std::optional<std::filesystem::path> kept_at);
  MigrationEnv migration_env();

  KeyValueStores& stores_;
  platform::SystemSettings& system_;
  const ApiKeyProtection& keys_;
  LanguageFacts languages_;
  // The settings lock: a read and its write-back, and a caller's read, change
  // and store, run one at a time. Recursive so that a change may read.
  std::recursive_mutex mu_;
  std::shared_ptr<SettingsMemory> memory_ = std::make_shared<SettingsMemory>();
};

}  // namespace korva::settings
