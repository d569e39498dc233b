// The declarations the authority is resolved from: the catalogue of each shell
// service (its commands and named permissions) and the program's permission
// sets, which name windows and grant permissions by identifier
// ("dialog:default", "os:allow-locale", "core:window:default").
#pragma once

#include <span>
#include <string>
#include <vector>

namespace korva::webui {

// A named permission beyond the generated "allow-<command>" ones: commands it
// allows and scope entries it adds to its service's scope.
struct PermissionDef {
  std::string name;
  std::vector<std::string> commands;
  std::vector<std::string> scope;
};

// A named set of permissions, local ("allow-open") or qualified
// ("core:path:default").
struct SetDef {
  std::string name;
  std::vector<std::string> members;
};

struct Catalogue {
  std::string key;      // "fs", "core:window"
  std::string service;  // the service of its keys: "fs", "window"; empty for "core"
  std::vector<std::string> commands;
  std::vector<PermissionDef> permissions;
  std::vector<SetDef> sets;
};

// A permission as a set grants it, with scope entries of its own ("fs:scope").
struct GrantDef {
  std::string id;
  std::vector<std::string> scope = {};
};

struct PermissionSetDef {
  std::string name;
  std::vector<std::string> windows;
  std::vector<GrantDef> grants;
};

std::span<const Catalogue> service_catalogues();
std::span<const PermissionSetDef> permission_sets();

}  // namespace korva::webui
