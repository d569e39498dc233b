// Debug-form rendering of texts and optional values, as they appear in log
// lines and error texts: quoted strings with escapes, `Some(...)` and `None`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva {

// "\"text\"" with \" \\ \n \r \t \0 escaped, other control characters and
// Unicode format/unprintable characters as \u{hex}; invalid UTF-8 as \u{fffd}
// replacement characters.
std::string debug_quote(std::string_view text);

// "Some(\"text\")" or "None".
std::string debug_optional(const std::optional<std::string>& value);

// "Some(inner)" or "None" for a value already rendered by the caller.
std::string debug_some(std::string_view rendered);
inline constexpr std::string_view kDebugNone = "None";

}  // namespace korva
