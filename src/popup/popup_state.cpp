/*
 * Builds the JSON payload that the popup page receives for a state, with each absent optional text
 * written as null.
 */
#include "popup/popup_state.h"

#include <nlohmann/json.hpp>

namespace korva::popup {

namespace {

// An empty optional becomes JSON null rather than a missing key or an empty string, so the page
// can tell none from empty.
shell::Payload optional_text(const std::optional<std::string>& value) {
  return value ? shell::Payload(*value) : shell::Payload(nullptr);
}

}  // namespace

std::string_view popup_kind_name(PopupKind kind) {
  switch (kind) {
    case PopupKind::Check: return "check";
    case PopupKind::Voice: return "voice";
    case PopupKind::Unwritten: return "unwritten";
    // Read breaks out to the return after the switch, so it and any value outside the four names
    // give "read".
    case PopupKind::Read: break;
  }
  return "read";
}

shell::Payload popup_state_json(const PopupState& state) {
  shell::Payload out = shell::Payload::object();
  out["job"] = state.job;
  out["source_lang"] = optional_text(state.source_lang);
  out["target_lang"] = state.target_lang;
  out["text"] = state.text;
  out["done"] = state.done;
  out["error"] = optional_text(state.error);
  out["kind"] = std::string(popup_kind_name(state.kind));
  out["message_count"] = state.message_count;
  out["contact"] = optional_text(state.contact);
  return out;
}

}  // namespace korva::popup
