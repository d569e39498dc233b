#include "settings/store.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/portable_data.h"
#include "settings/defaults.h"
#include "settings/json_form.h"

namespace korva::settings {

namespace {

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
  log::warn(kSettingsTarget, "Settings reset to the defaults; the history keeps every entry until a history limit "
            "or retention period is chosen");
  nlohmann::json marker = nlohmann::json::object();
  marker["kept_at"] = kept_at ? nlohmann::json(kept_at->string()) : nlohmann::json(nullptr);
  doc.set(kSettingsResetKey, std::move(marker));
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
    // A store that started empty because its file could not be read is a
    // reset, not a first start: the person's history limit is unknown.
    if (auto damaged = doc.damaged_file()) note_reset(doc, std::move(*damaged));
  } else {
    bool write_back = false;
    auto read = from_json_value(*stored, ctx);
    if (read) {
      settings = std::move(*read);
    } else {
      write_back = true;
      log::warn(kSettingsTarget, "Failed to parse stored settings ({}); salvaging valid fields", read.error().message);
      if (!stored->is_object()) {
        log::warn(kSettingsTarget, "Stored settings are not a JSON object; falling back to defaults");
        settings = default_settings();
        note_reset(doc, std::nullopt);
      } else {
        settings = salvage_settings_object(*stored, default_settings(), ctx);
      }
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
