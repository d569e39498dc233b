// Pieces shared by the language-model requests of this library.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "online/http.h"

namespace korva::online {

// The text without the "/" characters at its end.
std::string_view without_trailing_slashes(std::string_view s);

// A request body: compact JSON, every ill-formed UTF-8 sequence replaced.
std::string request_text(const nlohmann::ordered_json& body);

// "<what> received with status {} over {} from {}" at debug level.
void log_llm_response(std::string_view what, const HttpResponse& response);

}  // namespace korva::online
