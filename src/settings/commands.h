// The settings' IPC commands and the description of the settings record that
// their results carry.
#pragma once

#include "ipc/registry.h"
#include "ipc/wire.h"
#include "settings/app_settings.h"

namespace korva::ipc {

// The settings record as the pages receive it; only described here, the text
// itself is written by respond_app_settings.
template <>
struct Wire<settings::AppSettings> {
  static SchemaType schema(TypeRegistry& types);
};

template <>
struct Wire<settings::ShortcutBinding> {
  static SchemaType schema(TypeRegistry& types);
};

// An argument naming an accelerator: "auto", "cpu" or "gpu" (case-sensitive),
// as a bare text or as an object whose one key is the name and whose value is null.
template <>
struct Wire<settings::TranscribeAcceleratorSetting> {
  static json::Result<settings::TranscribeAcceleratorSetting> decode(const json::Node& value);
  static nlohmann::json encode(settings::TranscribeAcceleratorSetting value);
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc

namespace korva::settings {

// get_app_settings and get_default_settings.
void register_settings_commands(ipc::Registry& registry);

}  // namespace korva::settings
