// The one list of command registrations and state set-up of the harness. Add a
// subsystem here as register_X_commands(registry) and setup_X(app, ...).
#include "commands.h"

#include <cstdio>
#include <memory>

#include "catalog/catalog.h"
#include "catalog/model_ipc.h"
#include "models/commands.h"
#include "models/manager.h"
#include "platform/sim/system_settings_sim.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "settings/commands.h"

namespace korva::harness {

namespace {

// What the settings' known-language set takes from the built-in catalog.
std::vector<settings::CatalogModelLanguages> catalog_model_languages() {
  std::vector<settings::CatalogModelLanguages> out;
  for (const catalog::CatalogModel& m : catalog::catalog().models) out.push_back({m.role, m.languages});
  return out;
}

// The model manager over the harness's data folder and settings store, and
// the host through which the catalog's model commands reach it. There is no
// speech engine in the harness.
void setup_models(const shell::App& app, const HarnessOptions& options) {
  models::ManagerServices services;
  services.resolve_data_dir = [dir = options.data_dir]() -> std::expected<std::filesystem::path, std::string> {
    return dir;
  };
  services.get_settings = [app] { return settings::get_settings(app); };
  services.write_settings = [app](settings::AppSettings s) { settings::write_settings(app, std::move(s)); };
  services.emit = [app](std::string_view event, const nlohmann::json& payload) { (void)app.emit(event, payload); };
  auto manager = models::ModelManager::create(std::move(services));
  if (!manager) {
    std::fprintf(stderr, "korva-ipc: model manager: %s\n", manager.error().c_str());
    return;
  }
  app.manage(*manager);
  app.manage<catalog::ModelHost>(std::make_shared<models::ManagerHost>(*manager, nullptr));
}

}  // namespace

void register_all_commands(ipc::Registry& registry, const HarnessOptions& options) {
  settings::register_settings_commands(registry);
  catalog::register_model_commands(registry);
  models::register_model_commands(registry);
  if (options.test_commands) register_test_commands(registry);
}

void setup_all_state(const shell::App& app, const HarnessOptions& options) {
  settings::manage_settings(app, std::make_shared<platform::sim::SimSystemSettings>(),
                            settings::user_key_protection(), catalog_model_languages);
  setup_models(app, options);
  if (options.test_commands) setup_test_state(app);
}

}  // namespace korva::harness
