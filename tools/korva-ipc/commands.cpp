// The one list of command registrations and state set-up of the harness. Add a
// subsystem here as register_X_commands(registry) and setup_X(app, ...).
#include "commands.h"

namespace korva::harness {

void register_all_commands(ipc::Registry& registry, const HarnessOptions& options) {
  if (options.test_commands) register_test_commands(registry);
}

void setup_all_state(const shell::App& app, const HarnessOptions& options) {
  if (options.test_commands) setup_test_state(app);
}

}  // namespace korva::harness
