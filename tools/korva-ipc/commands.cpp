// The one list of command registrations and state set-up of the harness. Add a
// subsystem here as register_X_commands(registry) and setup_X(app, ...).
#include "commands.h"

#include <cstdio>
#include <mutex>

#include "models/commands.h"
#include "models/manager.h"

namespace korva::harness {

namespace {

// The model manager over the harness's data folder. Until the settings store
// is part of the harness, the manager's settings live in memory for the run.
void setup_models(const shell::App& app, const HarnessOptions& options) {
  struct MemorySettings {
    std::mutex mu;
    settings::AppSettings value;
  };
  auto memory = std::make_shared<MemorySettings>();
  models::ManagerServices services;
  services.resolve_data_dir = [dir = options.data_dir]() -> std::expected<std::filesystem::path, std::string> {
    return dir;
  };
  services.get_settings = [memory] {
    std::lock_guard lock(memory->mu);
    return memory->value;
  };
  services.write_settings = [memory](settings::AppSettings s) {
    std::lock_guard lock(memory->mu);
    memory->value = std::move(s);
  };
  services.emit = [app](std::string_view event, const nlohmann::json& payload) { (void)app.emit(event, payload); };
  auto manager = models::ModelManager::create(std::move(services));
  if (!manager) {
    std::fprintf(stderr, "korva-ipc: model manager: %s\n", manager.error().c_str());
    return;
  }
  app.manage(*manager);
}

}  // namespace

void register_all_commands(ipc::Registry& registry, const HarnessOptions& options) {
  models::register_model_commands(registry);
  if (options.test_commands) register_test_commands(registry);
}

void setup_all_state(const shell::App& app, const HarnessOptions& options) {
  setup_models(app, options);
  if (options.test_commands) setup_test_state(app);
}

}  // namespace korva::harness
