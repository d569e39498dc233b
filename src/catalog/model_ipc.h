// The model commands of the pages' IPC surface.
//
// The commands find the managers through the managed `ModelHost` (declared as
// the state "model_manager", or "transcription_manager" for the commands that
// only ask the transcription manager), which the application puts in place
// over its model and transcription managers.
#pragma once

#include "catalog/model_commands.h"
#include "ipc/registry.h"
#include "ipc/wire.h"

namespace korva::ipc {

template <>
struct Wire<catalog::ModelSource> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<catalog::ModelInfo> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<catalog::RetiredModel> {
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc

namespace korva::catalog {

// Adds set_active_model, cancel_download, rescan_local_models,
// is_model_loading, get_transcription_model_status, get_current_model,
// get_retired_models, delete_retired_model, get_available_models and
// get_model_info.
void register_model_commands(ipc::Registry& registry);

}  // namespace korva::catalog
