// The text of an HTTP status as logs and error texts show it.
#pragma once

#include <string>

namespace korva {

// "404 Not Found": the code and its standard reason phrase, or the code and
// "<unknown status code>" when it has none.
std::string http_status_text(long code);

// A transfer through a proxy that answered the request for a tunnel to the
// server with `code` instead of opening it: "proxy refused the connection:
// HTTP 403 Forbidden".
std::string proxy_refusal_text(long code);

}  // namespace korva
