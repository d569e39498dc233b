#include "settings/store.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/portable_data.h"
#include "settings/defaults.h"
#include "settings/json_form.h"

namespace korva::settings {

namespace {

// The record's members that decide what the history's retention deletes.
constexpr std::string_view kRetentionKeys[] = {"history_limit", "recording_retention_period"};

// Whether the stored API keys hold a key in clear text (from a version that
// did not protect them) that can now be protected.
bool holds_plain_api_key(const nlohmann::json& stored, const ApiKeyProtection& keys) {
  if (!stored.is_object()) return false;
  auto it = stored.find("post_process_api_keys");
  if (it == stored.end() || !it->is_object()) return false;
  for (const auto& [provider, value] : it->items()) {
    if (!value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.starts_with(kProtectedKeyMarker)) continue;
    if (keys.protect(text)) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path settings_store_path() {
  if (auto dir = portable_data_dir()) return *dir / kSettingsStoreFile;
  return std::filesystem::path(kSettingsStoreFile);
}

LanguageFacts process_language_facts(platform::SystemSettings& system,
                                     std::function<std::vector<CatalogModelLanguages>()> catalog_models) {
  return LanguageFacts{
      [&system]() -> const SystemLanguages& { return system_languages(system); },
      [catalog = std::move(catalog_models)](std::string_view code) { return is_known_language(code, catalog); }};
}

void SettingsMemory::remember(const AppSettings& settings, bool retention_chosen) {
  std::lock_guard lock(mu_);
  settings_ = settings;
  retention_chosen_ = retention_chosen;
}

std::optional<AppSettings> SettingsMemory::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

bool SettingsMemory::retention_chosen() const {
  std::lock_guard lock(mu_);
  return retention_chosen_;
}

SettingsStore::SettingsStore(KeyValueStores& stores, platform::SystemSettings& system, const ApiKeyProtection& keys,
                             LanguageFacts languages)
    : stores_(stores), system_(system), keys_(keys), languages_(std::move(languages)) {}

AppSettings SettingsStore::default_settings() { return get_default_settings(system_, languages_.preferred()); }

MigrationEnv SettingsStore::migration_env() {
  return MigrationEnv{languages_.preferred().languages, languages_.known};
}

AppSettings SettingsStore::get_settings() {
  std::lock_guard lock(mu_);
  return read_locked();
}

void SettingsStore::write_settings(AppSettings settings) {
  std::lock_guard lock(mu_);
  write_locked(settings);
}

AppSettings SettingsStore::update_settings(const std::function<void(AppSettings&)>& change) {
  std::lock_guard lock(mu_);
  AppSettings settings = read_locked();
  change(settings);
  write_locked(settings);
  return settings;
}

std::expected<AppSettings, std::string> SettingsStore::try_update_settings(
    const std::function<std::expected<void, std::string>(AppSettings&)>& change) {
  std::lock_guard lock(mu_);
  AppSettings settings = read_locked();
  if (auto changed = change(settings); !changed) return std::unexpected(std::move(changed.error()));
  write_locked(settings);
  return settings;
}

std::optional<SettingsReset> SettingsStore::pending_reset() {
  std::lock_guard lock(mu_);
  // The first read of a store that started empty is what notes its reset.
  (void)read_locked();
  auto store = stores_.open(settings_store_path());
  // Settings that cannot be opened at all are defaults nobody chose.
  if (!store) return SettingsReset{};
  std::optional<nlohmann::json> marker = (*store)->get(kSettingsResetKey);
  if (!marker) return std::nullopt;
  SettingsReset reset;
  if (marker->is_object()) {
    auto kept = marker->find("kept_at");
    if (kept != marker->end() && kept->is_string()) reset.kept_at = kept->get<std::string>();
  }
  return reset;
}

AppSettings SettingsStore::choose_retention(const std::function<void(AppSettings&)>& change) {
  std::lock_guard lock(mu_);
  AppSettings settings = read_locked();
  change(settings);
  auto store = stores_.open(settings_store_path());
  if (!store) {
    log::error(kSettingsTarget, "Failed to initialize store: {}", store.error());
    return settings;
  }
  (*store)->set(kSettingsKey, to_json_value(settings, keys_));
  (*store)->erase(kSettingsResetKey);
  memory_->remember(settings, true);
  return settings;
}

void SettingsStore::note_reset(KeyValueDocument& doc, std::optional<std::filesystem::path> kept_at) {
  nlohmann::json marker = nlohmann::json::object();
  marker["kept_at"] = kept_at ? nlohmann::json(kept_at->string()) : nlohmann::json(nullptr);
  doc.set(kSettingsResetKey, std::move(marker));
}

std::optional<SettingsReset> SettingsStore::settle_reset(const std::function<bool(const AppSettings&)>& would_delete) {
  std::lock_guard lock(mu_);
  std::optional<SettingsReset> reset = pending_reset();
  if (!reset) return std::nullopt;
  AppSettings settings = read_locked();
  // A settings file that could not be read held far more than the retention:
  // the person hears where its bytes are kept, and the hold stands until they
  // choose, whatever the history holds now.
  if (reset->kept_at || would_delete(settings)) {
    log::warn(kSettingsTarget, "The history limit and retention period in force are defaults, not the person's; the "
              "history keeps every entry until a history limit or retention period is chosen");
    return reset;
  }
  auto store = stores_.open(settings_store_path());
  if (!store) return reset;
  // Nothing the history holds is lost to the defaults: they apply as on a
  // first start.
  (*store)->erase(kSettingsResetKey);
  memory_->remember(settings, true);
  return std::nullopt;
}

AppSettings SettingsStore::get_settings_logged() {
  AppSettings settings = get_settings();
  // The record is rendered only when a debug line can be written at all.
  if (log::enabled(log::Level::Debug)) log::debug(kSettingsTarget, "Loaded settings: {}", settings.debug_text());
  return settings;
}

AppSettings SettingsStore::read_locked() {
  auto store = stores_.open(settings_store_path());
  if (!store) {
    // Nothing is stored while the store cannot be opened, so a file that is
    // there but unreadable keeps what it holds.
    log::error(kSettingsTarget, "Failed to initialize store: {}", store.error());
    AppSettings defaults = default_settings();
    ensure_post_process_defaults(defaults);
    memory_->remember(defaults, false);
    return defaults;
  }
  KeyValueDocument& doc = **store;
  const ReadContext ctx{system_, keys_};

  std::optional<nlohmann::json> stored = doc.get(kSettingsKey);
  AppSettings settings;
  if (!stored) {
    settings = default_settings();
    doc.set(kSettingsKey, to_json_value(settings, keys_));
    // No record (a first start, a deleted file, a file that could not be
    // read and was set aside or left alone): the history limit in force is
    // nobody's choice until the history is looked at.
    note_reset(doc, doc.damaged_file());
  } else {
    bool write_back = false;
    bool retention_read = true;
    auto read = from_json_value(*stored, ctx);
    if (read) {
      settings = std::move(*read);
      retention_read =
          std::ranges::all_of(kRetentionKeys, [&](std::string_view key) { return stores_member(*stored, key); });
    } else {
      write_back = true;
      log::warn(kSettingsTarget, "Failed to parse stored settings ({}); salvaging valid fields", read.error().message);
      if (!stored->is_object()) {
        log::warn(kSettingsTarget, "Stored settings are not a JSON object; falling back to defaults");
        settings = default_settings();
        retention_read = false;
      } else {
        std::vector<std::string> kept;
        settings = salvage_settings_object(*stored, default_settings(), ctx, &kept);
        retention_read = std::ranges::all_of(kRetentionKeys, [&](std::string_view key) {
          return std::ranges::find(kept, key) != kept.end();
        });
      }
    }
    if (!retention_read) {
      // The defaults stand in for a limit or period the record does not give;
      // storing them with the note keeps the record complete, so the next
      // read finds nothing missing and the note alone tells the tale.
      write_back = true;
      if (!doc.get(kSettingsResetKey)) note_reset(doc, std::nullopt);
    }

    if (apply_settings_migrations(settings, *stored, migration_env()).write_back) write_back = true;
    if (merge_default_bindings(settings)) write_back = true;
    // Keys stored in clear by older versions are protected from now on.
    if (!write_back && holds_plain_api_key(*stored, keys_)) write_back = true;
    if (write_back) doc.set(kSettingsKey, to_json_value(settings, keys_));
  }

  if (ensure_post_process_defaults(settings)) doc.set(kSettingsKey, to_json_value(settings, keys_));
  memory_->remember(settings, !doc.get(kSettingsResetKey));
  return settings;
}

void SettingsStore::write_locked(const AppSettings& settings) {
  auto store = stores_.open(settings_store_path());
  if (!store) {
    log::error(kSettingsTarget, "Failed to initialize store: {}", store.error());
    return;
  }
  (*store)->set(kSettingsKey, to_json_value(settings, keys_));
  memory_->remember(settings, !(*store)->get(kSettingsResetKey));
}

}  // namespace korva::settings
