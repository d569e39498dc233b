// The one place where the read and write actions are given the platform's
// seams and the program's services, and joined to the action table.
#pragma once

#include <memory>

#include "crosslang_actions/action_ports.h"
#include "platform/platform.h"
#include "shell/app.h"

namespace korva::crosslang_actions {

// The ports over `platform` and the application's managed memory,
// translation client and popup job slot (which must be in place), with the
// actions' shared state (managed here when it is not yet).
ActionPorts action_ports(const shell::App& app, const platform::Platform& platform);

// Builds the ports, the language picker (managed) and puts the read, write
// and pick-language entries where the action table finds them ("korva_read",
// "korva_write", "korva_pick_language"); the write's claim, the job numbers
// and the check's cancellation are the popup's.
void wire_read_write_actions(const shell::App& app, const platform::Platform& platform);

}  // namespace korva::crosslang_actions
