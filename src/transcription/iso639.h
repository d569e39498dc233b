// The correspondence between two-letter ISO 639-1 and three-letter ISO 639-3
// language codes. Codes are lower case.
#pragma once

#include <optional>
#include <string_view>

namespace korva::transcription {

std::optional<std::string_view> iso639_3_from_1(std::string_view two);
std::optional<std::string_view> iso639_1_from_3(std::string_view three);

}  // namespace korva::transcription
