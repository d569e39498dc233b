// The pages' commands of the shortcut subsystem, besides `initialize_shortcuts`:
// the binding commands, the back-end switch, the shortcut recording, the
// secure-input status and the keyboard diagnostic; and the settings commands,
// one per setting, with the effects each change has on the running program,
// and those of post-processing's providers, prompts and custom words.
#pragma once

#include "ipc/registry.h"
#include "shortcut/bindings.h"
#include "shortcut/implementation_switch.h"
#include "shortcut/secure_input.h"

namespace korva::ipc {

// The records of the shortcut commands' results, as the pages receive them;
// each travels prewritten from its to_json_text.
template <>
struct Wire<shortcut::BindingResponse> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<shortcut::ImplementationChangeResult> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<shortcut::SecureInputStatus> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<shortcut::KeyboardDiagnosticReport> {
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc

namespace korva::shortcut {

void register_binding_commands(ipc::Registry& registry);
void register_settings_change_commands(ipc::Registry& registry);
// The providers, prompts and custom words of post-processing.
void register_post_process_commands(ipc::Registry& registry);

}  // namespace korva::shortcut
