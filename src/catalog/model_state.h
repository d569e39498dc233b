// The payload of "model-state-changed", which the model commands and the
// transcription manager both emit.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace korva::catalog {

struct ModelStatePayload {
  std::string event_type;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
  bool operator==(const ModelStatePayload&) const = default;
};

// Keys in declaration order; an absent text is null.
nlohmann::ordered_json model_state_payload_json(const ModelStatePayload& payload);

}  // namespace korva::catalog
