/*
 * Turns the two shortcut status records into JSON text for the pages. Keys are written in the
 * order they are inserted, and an empty optional is written as null. secure_input_status always
 * returns a record that reports nothing.
 */
#include "shortcut/secure_input.h"

#include <nlohmann/json.hpp>

namespace korva::shortcut {

namespace {
// An empty optional becomes JSON null instead of a missing key, so every key is present in the
// output.
nlohmann::ordered_json optional(const auto& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
std::string text_of(const nlohmann::ordered_json& j) {
  // Writes compact JSON with no indentation, keeping non-ASCII text as is. Invalid UTF-8 in a name
  // or binding is replaced, so dump does not throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

// A default record: every flag is false, there is no culprit, and all three binding lists are
// empty.
SecureInputStatus secure_input_status() { return {}; }

std::string to_json_text(const SecureInputStatus& s) {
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
  return text_of(out);
}

std::string to_json_text(const KeyboardDiagnosticReport& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["secure_input_enabled"] = r.secure_input_enabled;
  out["culprit_pid"] = optional(r.culprit_pid);
  out["culprit_name"] = optional(r.culprit_name);
  out["key_down"] = r.key_down;
  out["key_up"] = r.key_up;
  out["flags_changed"] = r.flags_changed;
  out["mouse"] = r.mouse;
  out["duration_ms"] = r.duration_ms;
  return text_of(out);
}

}  // namespace korva::shortcut
