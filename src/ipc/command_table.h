// The fixed surface of the pages' commands: every command name in registry order
// (the order of the descriptors and of the page bindings) with its kind, result
// form and doc, read from the rows of command_rows.inc. The bodies are
// registered by the subsystems that own them; a registration must agree with
// its line here (the surface library checks the argument and result types).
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
  std::string_view doc;  // empty, or lines each starting with one blank
};

std::span<const CommandLine> command_table();
// The line of `name`, or null for a name outside the table.
const CommandLine* find_command_line(std::string_view name);
// Position in registry order; table size for names outside it.
std::size_t registry_position(std::string_view name);

}  // namespace korva::ipc
