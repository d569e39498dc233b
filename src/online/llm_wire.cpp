/*
 * Helpers shared by the language-model requests: trimming trailing slashes off a base URL before a
 * path is appended, rendering a request body as JSON text, and logging each response received.
 */
#include "online/llm_wire.h"

#include <nlohmann/json.hpp>

#include "base/http_status.h"
#include "base/log.h"
#include "online/llm_client.h"

namespace korva::online {

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::string request_text(const nlohmann::ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void log_llm_response(std::string_view what, const HttpResponse& r) {
  log::debug(kLlmLogTarget, "{} received with status {} over {} from {}", what, http_status_text(r.status),
             r.version, loggable_url(r.final_url));
}

}  // namespace korva::online
