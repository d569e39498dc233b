// The description of the pages' whole command surface: the descriptors of the
// 153 commands in registry order, read from the rows of ipc/command_rows.inc
// with the named types of their owners, whether or not a body is registered.
// The page bindings are generated from it, and every registration must agree
// with it (tests check the harness's registrations against it).
#pragma once

#include <vector>

#include "ipc/events.h"
#include "ipc/registry.h"
#include "ipc/schema.h"

namespace korva::surface {

// The 153 descriptors in registry order; the named types they reach are
// defined in `types`.
std::vector<ipc::CommandDescriptor> command_metadata(ipc::TypeRegistry& types);

// Everything the pages' bindings are made from: the commands, the seven typed
// events and one type registry holding the named types of both.
struct Surface {
  std::vector<ipc::CommandDescriptor> commands;
  ipc::EventRegistry events;
  ipc::TypeRegistry types;
};
Surface describe_surface();

// The commands the dispatcher answers itself: is_laptop (always false here).
void register_dispatcher_commands(ipc::Registry& registry);

}  // namespace korva::surface
