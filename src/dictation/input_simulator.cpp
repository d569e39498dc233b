#include "dictation/input_simulator.h"

#include "base/log.h"

namespace korva::dictation {

InputSimulator::InputSimulator(std::shared_ptr<platform::KeyInjector> injector) : injector_(std::move(injector)) {}

InputSimulator::Held InputSimulator::lock() { return Held(std::unique_lock(mu_), *injector_); }

std::optional<InputSimulator::Held> InputSimulator::try_lock() {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Held(std::move(lock), *injector_);
}

std::optional<platform::ScreenPoint> InputSimulator::cursor_position() {
  std::lock_guard lock(mu_);
  return injector_->cursor_position();
}

void manage_output_seams(const shell::App& app, const platform::Platform& platform) {
  app.manage(OutputSeams{platform.key_injector, platform.clipboard, platform.clipboard_owner, platform.foreground});
}

void initialize_input_simulator(const shell::App& app) {
  if (app.try_state<InputSimulator>()) {
    log::debug(kCommandsTarget, "Input simulator (key injection) already initialized");
    return;
  }
  auto seams = app.try_state<OutputSeams>();
  if (!seams || !seams->key_injector) {
    log::warn(kCommandsTarget, "Input simulator (key injection) not initialized: this desktop has no key injection");
    return;
  }
  // A racing first call may have registered one meanwhile: the first stays.
  app.manage(std::make_shared<InputSimulator>(seams->key_injector));
  log::info(kCommandsTarget, "Input simulator (key injection) initialized");
}

void register_input_commands(ipc::Registry& registry) {
  // Creates the key simulation that pasting and typing use, once per process.
  // The pages' doc of the command is its row's.
  registry.add({"initialize_input_simulator", ipc::Kind::Sync, ""},
               ipc::params(ipc::app()), [](shell::App app) -> ipc::Fallible<ipc::Unit> {
                 initialize_input_simulator(app);
                 return ipc::Unit{};
               });
}

}  // namespace korva::dictation
