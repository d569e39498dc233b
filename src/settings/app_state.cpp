#include "settings/app_state.h"
#include "settings/weak_settings.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace korva::settings {

namespace {

class ShellDocument final : public KeyValueDocument {
 public:
  explicit ShellDocument(std::shared_ptr<shell::Store> store) : store_(std::move(store)) {}
  std::optional<nlohmann::json> get(std::string_view key) override { return store_->get(key); }
  void set(std::string_view key, nlohmann::json value) override { store_->set(std::string(key), std::move(value)); }

 private:
  std::shared_ptr<shell::Store> store_;
};

}  // namespace

std::expected<std::shared_ptr<KeyValueDocument>, std::string> ShellKeyValueStores::open(
    const std::filesystem::path& path) {
  auto store = service_.open(path);
  if (!store) return std::unexpected(store.error());
  return std::make_shared<ShellDocument>(std::move(*store));
}

SettingsState::SettingsState(shell::StoreService& service, std::shared_ptr<platform::SystemSettings> system,
                             const ApiKeyProtection& keys,
                             std::function<std::vector<CatalogModelLanguages>()> catalog_models)
    : stores_(service),
      system_(std::move(system)),
      store_(stores_, *system_, keys, process_language_facts(*system_, std::move(catalog_models))) {}

void manage_settings(const shell::App& app, std::shared_ptr<platform::SystemSettings> system,
                     const ApiKeyProtection& keys,
                     std::function<std::vector<CatalogModelLanguages>()> catalog_models) {
  if (app.try_state<SettingsState>()) return;
  app.manage(std::make_shared<SettingsState>(app.stores(), std::move(system), keys, std::move(catalog_models)));
}

SettingsState& settings_state(const shell::App& app) {
  auto state = app.try_state<SettingsState>();
  if (!state && app.state_released()) shell::fatal("settings read after the application let go of its state");
  if (!state) shell::fatal("settings read before the settings state was put in place");
  return *state;
}

std::shared_ptr<SettingsState> running_settings(const shell::WeakApp& app) {
  shell::App alive = app.lock();
  return alive ? alive.try_state<SettingsState>() : nullptr;
}

AppSettings get_settings(const shell::App& app) { return settings_state(app).store().get_settings(); }

void write_settings(const shell::App& app, AppSettings settings) {
  settings_state(app).store().write_settings(std::move(settings));
}

AppSettings update_settings(const shell::App& app, const std::function<void(AppSettings&)>& change) {
  return settings_state(app).store().update_settings(change);
}

std::function<AppSettings()> settings_reader(const shell::App& app) {
  return [weak = app.downgrade()] {
    auto state = running_settings(weak);
    return state ? state->store().get_settings() : AppSettings{};
  };
}

std::function<void(const SettingsChange&)> settings_writer(const shell::App& app) {
  return [weak = app.downgrade()](const SettingsChange& change) {
    if (auto state = running_settings(weak)) (void)state->store().update_settings(change);
  };
}

std::expected<AppSettings, std::string> try_update_settings(
    const shell::App& app, const std::function<std::expected<void, std::string>(AppSettings&)>& change) {
  return settings_state(app).store().try_update_settings(change);
}

AppSettings get_settings_logged(const shell::App& app) { return settings_state(app).store().get_settings_logged(); }

}  // namespace korva::settings
