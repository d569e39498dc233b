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

// Arguments naming a value of these settings enumerations: one of the stored
// names exactly (the Chinese script also takes the older "traditional"; the
// log level any letter case or the numbers 1 to 5), as a
// bare text or as an object whose one key is the name and whose value is null.
// Written as the stored name.
#define KORVA_SETTINGS_ENUM_WIRE(E)                               \
  template <>                                                     \
  struct Wire<settings::E> {                                      \
    static json::Result<settings::E> decode(const json::Node& value); \
    static nlohmann::json encode(settings::E value);              \
    static SchemaType schema(TypeRegistry& types);                \
  };
KORVA_SETTINGS_ENUM_WIRE(ShortcutActivation)
KORVA_SETTINGS_ENUM_WIRE(LanguageDetectionMode)
KORVA_SETTINGS_ENUM_WIRE(ChineseScript)
KORVA_SETTINGS_ENUM_WIRE(VadBackend)
KORVA_SETTINGS_ENUM_WIRE(PostProcessApiFormat)
KORVA_SETTINGS_ENUM_WIRE(TranscribeAcceleratorSetting)
KORVA_SETTINGS_ENUM_WIRE(LogLevel)
KORVA_SETTINGS_ENUM_WIRE(ModelUnloadTimeout)
#undef KORVA_SETTINGS_ENUM_WIRE

// A prompt as a result: {"id", "name", "prompt"} in this order.
template <>
struct Wire<settings::LLMPrompt> {
  static nlohmann::json encode(const settings::LLMPrompt& prompt);
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc

namespace korva::settings {

// get_app_settings and get_default_settings.
void register_settings_commands(ipc::Registry& registry);

}  // namespace korva::settings
