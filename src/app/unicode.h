// Small UTF-8 helpers the entry needs before anything else of the program runs.
#pragma once

#include <string>
#include <string_view>

namespace korva::app {

// Whether `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Removes characters with the Unicode White_Space property at both ends. Bytes
// that are not valid UTF-8 are never white space.
std::string_view trim_white_space(std::string_view s);

// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace korva::app
