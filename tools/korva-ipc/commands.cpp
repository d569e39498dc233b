// The one list of command registrations and state set-up of the harness. Add a
// subsystem here as register_X_commands(registry) and setup_X(app, ...).
#include "commands.h"

#include <memory>

#include "catalog/catalog.h"
#include "catalog/model_ipc.h"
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

}  // namespace

void register_all_commands(ipc::Registry& registry, const HarnessOptions& options) {
  settings::register_settings_commands(registry);
  catalog::register_model_commands(registry);
  if (options.test_commands) register_test_commands(registry);
}

void setup_all_state(const shell::App& app, const HarnessOptions& options) {
  settings::manage_settings(app, std::make_shared<platform::sim::SimSystemSettings>(),
                            settings::user_key_protection(), catalog_model_languages);
  if (options.test_commands) setup_test_state(app);
}

}  // namespace korva::harness
