// Types of the application's own commands, whose bodies the application
// registers: the macOS privacy permission that onboarding may reset.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "ipc/wire.h"

namespace korva::surface {

// "accessibility", "microphone".
enum class MacPermission { Accessibility, Microphone };
std::string_view name(MacPermission permission);
// One of the two names exactly, as a bare text (or an object whose one key is
// the name and whose value is null).
json::Result<MacPermission> read_mac_permission(const json::Node& value);

}  // namespace korva::surface

namespace korva::ipc {

template <>
struct Wire<surface::MacPermission> {
  static json::Result<surface::MacPermission> decode(const json::Node& v);
  static nlohmann::json encode(surface::MacPermission v);
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc
