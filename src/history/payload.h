// The payload of the event "history-update-payload": one change of the history,
// tagged by "action" (added, updated, deleted, toggled).
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "history/entry.h"

namespace korva::history {

struct HistoryUpdatePayload {
  enum class Action { Added, Updated, Deleted, Toggled };
  Action action = Action::Added;
  std::optional<HistoryEntry> entry;  // added, updated
  std::int64_t id = 0;                // deleted, toggled

  static HistoryUpdatePayload added(HistoryEntry entry) { return {Action::Added, std::move(entry), 0}; }
  static HistoryUpdatePayload updated(HistoryEntry entry) { return {Action::Updated, std::move(entry), 0}; }
  static HistoryUpdatePayload deleted(std::int64_t id) { return {Action::Deleted, std::nullopt, id}; }
  static HistoryUpdatePayload toggled(std::int64_t id) { return {Action::Toggled, std::nullopt, id}; }

  // {"action": …, "entry": {…}} or {"action": …, "id": N}, in that key order.
  nlohmann::ordered_json to_json() const;
};

}  // namespace korva::history
