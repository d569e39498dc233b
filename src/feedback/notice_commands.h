// The main window's notice commands: get_active_notices lists the active
// notices, newest first; dismiss_notice clears one by source and code.
#pragma once

#include "ipc/registry.h"

namespace korva::feedback {

void register_notice_commands(ipc::Registry& registry);

}  // namespace korva::feedback
