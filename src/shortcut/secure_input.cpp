#include "shortcut/secure_input.h"

#include <nlohmann/json.hpp>

namespace korva::shortcut {

SecureInputStatus secure_input_status() { return {}; }

std::string to_json_text(const SecureInputStatus& s) {
  auto optional = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["enabled"] = s.enabled;
  out["sustained"] = s.sustained;
  out["culprit_pid"] = optional(s.culprit_pid);
  out["culprit_name"] = optional(s.culprit_name);
  out["fallback_active"] = s.fallback_active;
  out["covered_bindings"] = s.covered_bindings;
  out["degraded_bindings"] = s.degraded_bindings;
  out["uncovered_bindings"] = s.uncovered_bindings;
  out["recorder_blocked"] = s.recorder_blocked;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace korva::shortcut
