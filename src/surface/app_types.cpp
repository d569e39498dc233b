/*
 * Maps the macOS permission enum to and from its wire names through one name table, and gives the
 * IPC layer that type's decode, encode and schema.
 */
#include "surface/app_types.h"

#include <array>

namespace korva::surface {

namespace {
// Order must match the enum: an index read from JSON becomes the enum value directly, so
// "microphone" at index 1 gives Microphone.
constexpr std::array<std::string_view, 2> kPermissionNames{"accessibility", "microphone"};
}  // namespace

std::string_view name(MacPermission permission) { return kPermissionNames[static_cast<std::size_t>(permission)]; }

json::Result<MacPermission> read_mac_permission(const json::Node& value) {
  auto index = json::read_unit_variant(value, kPermissionNames);
  if (!index) return std::unexpected(index.error());
  return static_cast<MacPermission>(*index);
}

}  // namespace korva::surface

namespace korva::ipc {

json::Result<surface::MacPermission> Wire<surface::MacPermission>::decode(const json::Node& v) {
  return surface::read_mac_permission(v);
}

nlohmann::json Wire<surface::MacPermission>::encode(surface::MacPermission v) {
  return std::string(surface::name(v));
}

SchemaType Wire<surface::MacPermission>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of("src/commands/mod", "MacPermission");
  return types.define(id, " A macOS privacy permission korva asks for during onboarding.", [&](TypeRegistry&) {
    // These names repeat the table above by hand and must stay in step with it.
    return plain_enum(id, {{"accessibility", ""}, {"microphone", ""}});
  });
}

}  // namespace korva::ipc
