/*
 * Serialises one history change to JSON: the action's name, then the entry for added and updated,
 * or the id for deleted and toggled.
 */
#include "history/payload.h"

#include <nlohmann/json.hpp>

namespace korva::history {

nlohmann::ordered_json HistoryUpdatePayload::to_json() const {
  // Indexed by the Action value, so this order must match the enum's.
  static constexpr const char* kActions[] = {"added", "updated", "deleted", "toggled"};
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["action"] = kActions[static_cast<int>(action)];
  if (action == Action::Added || action == Action::Updated) {
    j["entry"] = entry ? history::to_json(*entry) : nlohmann::ordered_json(nullptr);
  } else {
    j["id"] = id;
  }
  return j;
}

}  // namespace korva::history
