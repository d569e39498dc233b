// The fixed surface of the pages' commands: every command name in registry order
// (the order of the descriptors and of the page bindings) with its kind and
// result form. The bodies are registered by the subsystems that own them; a
// registration must agree with its line here.
#pragma once

#include <span>
#include <string_view>

#include "ipc/schema.h"

namespace korva::ipc {

using ResultForm = CommandResult::Form;

struct CommandLine {
  std::string_view name;
  bool asynchronous;
  ResultForm result;
};

std::span<const CommandLine> command_table();
// The line of `name`, or null for a name outside the table.
const CommandLine* find_command_line(std::string_view name);
// Position in registry order; table size for names outside it.
std::size_t registry_position(std::string_view name);

}  // namespace korva::ipc
