// The pages' bindings, made from the described surface: schema.json (the
// descriptors in registry order, the named types, the typed events) and the
// TypeScript modules the pages import (types, one wrapper per command, the
// typed events). The output depends only on the surface, so a second run writes
// the same bytes; the committed copy is compared with it to catch a surface
// that changed without the bindings being made again.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "ipc/events.h"
#include "ipc/schema.h"

namespace korva::surface {

struct BindingFile {
  std::string name;  // "schema.json", "types.ts", ...
  std::string text;
};

// Whether the surface can be exported: one named type per name, and every
// named type that a command, event or type refers to defined in `types`. The
// error names the faulty types (and where a missing one is referred to).
std::expected<void, std::string> check_exportable(const std::vector<ipc::CommandDescriptor>& commands,
                                                  const ipc::EventRegistry& events, const ipc::TypeRegistry& types);

// The generated files, in a fixed order: schema.json, types.ts, commands.ts,
// events.ts, index.ts. Refused with check_exportable's error.
std::expected<std::vector<BindingFile>, std::string> render_bindings(
    const std::vector<ipc::CommandDescriptor>& commands, const ipc::EventRegistry& events,
    const ipc::TypeRegistry& types);

// What differs between the generated files and a committed copy, one line per
// fault: the command, type or event whose entry in schema.json moved, changed,
// appeared or went, then any other file that differs. Empty when they agree.
// `committed` holds the files found (a missing one is absent).
std::vector<std::string> describe_differences(const std::vector<BindingFile>& generated,
                                              const std::vector<BindingFile>& committed);

}  // namespace korva::surface
