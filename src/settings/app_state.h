// The settings of a running application: managed state that holds the
// settings store over the shell's key-value store service, and the reads and
// writes every subsystem makes through the application handle.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "platform/system_settings.h"
#include "settings/api_key_protection.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "shell/app.h"
#include "shell/store.h"

namespace korva::settings {

// The settings side of the shell's store service.
class ShellKeyValueStores final : public KeyValueStores {
 public:
  explicit ShellKeyValueStores(shell::StoreService& service) : service_(service) {}
  std::expected<std::shared_ptr<KeyValueDocument>, std::string> open(const std::filesystem::path& path) override;

 private:
  shell::StoreService& service_;
};

class SettingsState {
 public:
  SettingsState(shell::StoreService& service, std::shared_ptr<platform::SystemSettings> system,
                const ApiKeyProtection& keys, std::function<std::vector<CatalogModelLanguages>()> catalog_models);

  SettingsStore& store() { return store_; }
  platform::SystemSettings& system() { return *system_; }

 private:
  ShellKeyValueStores stores_;
  std::shared_ptr<platform::SystemSettings> system_;
  SettingsStore store_;
};

// Puts the settings state in place (once per application; a second call
// changes nothing). `catalog_models` lists the built-in catalog's models for
// the known-language set.
void manage_settings(const shell::App& app, std::shared_ptr<platform::SystemSettings> system,
                     const ApiKeyProtection& keys,
                     std::function<std::vector<CatalogModelLanguages>()> catalog_models);

// The application's settings state. Stops the process when it was never put
// in place: every reader relies on getting a record.
SettingsState& settings_state(const shell::App& app);
// The settings state of an application that is still running; null once the
// application is gone or has let go of its state at the end of the run.
std::shared_ptr<SettingsState> running_settings(const shell::WeakApp& app);

AppSettings get_settings(const shell::App& app);
void write_settings(const shell::App& app, AppSettings settings);
// Read, change and store under the settings lock; see SettingsStore.
AppSettings update_settings(const shell::App& app, const std::function<void(AppSettings&)>& change);
// A change that may be refused; on a refusal nothing is stored.
std::expected<AppSettings, std::string> try_update_settings(
    const shell::App& app, const std::function<std::expected<void, std::string>(AppSettings&)>& change);
AppSettings get_settings_logged(const shell::App& app);

}  // namespace korva::settings
