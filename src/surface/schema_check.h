// Checks on the described surface: whether a JSON value has the shape of a
// schema type, whether a type collection can be exported (one named type per
// name), and a readable JSON form of descriptors and named types for the
// harness and for diagnostics.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/schema.h"

namespace korva::surface {

// Whether `value` is a value of `type` as it travels: every required field
// present, no unknown key, numbers within their kind's range, enumeration
// words among the variants, references resolved in `types`. The error names
// the path of the first mismatch ("$.bindings.x.id: expected a string, got 5").
std::expected<void, std::string> check_value(const nlohmann::json& value, const ipc::SchemaType& type,
                                             const ipc::TypeRegistry& types);
// The same for a value of the named type `name` (the one type of that name).
std::expected<void, std::string> check_named(const nlohmann::json& value, std::string_view name,
                                             const ipc::TypeRegistry& types);

// The named type of that name, or null (also when two share it).
const ipc::NamedType* find_named(const ipc::TypeRegistry& types, std::string_view name);

// The pages know a named type by its name alone, so two named types of one
// name (two identities) cannot both be exported: the error lists such names.
std::expected<void, std::string> check_unique_names(const ipc::TypeRegistry& types);

// A short text of a type: "string", "nullable<uint16>", "list<ModelInfo>",
// "map<string, ShortcutBinding>", "unit", a named type by its name.
std::string type_text(const ipc::SchemaType& type);

// {"name","asynchronous","arguments":[{"name","key","type"}],"result":{"form",
// "ok","error"},"doc"}, types written by type_text.
nlohmann::ordered_json to_json(const ipc::CommandDescriptor& command);
// {"name","doc","location","kind":"struct","fields"}, {…,"kind":"enum","tagging",
// "tag","variants"} or {…,"kind":"alias","type"}.
nlohmann::ordered_json to_json(const ipc::NamedType& type);
// {"commands":[…],"types":[…]} (types in identity order).
nlohmann::ordered_json to_json(const std::vector<ipc::CommandDescriptor>& commands, const ipc::TypeRegistry& types);

}  // namespace korva::surface
