// Language-code helpers shared with transcription and the tray: primary codes
// and the Chinese script a locale implies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/enums.h"

namespace korva::settings {

// The part before the first "-" or "_", with "no", "tl", "iw" and "jw" given
// as "nb", "fil", "he" and "jv". Letter case is kept.
std::string primary_language_code(std::string_view tag);

// The tag with its ASCII letters lower-cased, reduced to its primary code.
std::string canonical_language_code(std::string_view tag);

// The script a Chinese or Cantonese locale implies; nullopt for other
// languages. Never gives AsTranscribed.
std::optional<ChineseScript> chinese_script_from_locale(std::string_view tag);

}  // namespace korva::settings
