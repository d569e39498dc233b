// One IPC call as the shell hands it to the program's dispatcher. Kept apart
// from shell/app.h so that the application handle does not bring the JSON
// library to every file that includes it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace korva::shell {

// The body of a call: a JSON value (normally an object of camelCase keys), or a
// raw byte payload.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct InvokeCall {
  std::string command;
  InvokeBody body = nlohmann::json::object();
  std::string window = "main";  // label of the calling window
  Reply reply;
};

}  // namespace korva::shell
