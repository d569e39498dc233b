// Whether two language tags name the same language, as the translation paths
// compare a text's language with the one it should be in.
#pragma once

#include <string_view>

namespace korva::popup {

// The primary subtags (trimmed, cut before the first "-" or "_", ASCII lower
// case) must be equal. Chinese variants count as different languages: two
// "zh" tags must be equal whole, trimmed and ignoring ASCII case ("zh-TW" and
// "zh-tw" yes; "zh" and "zh-TW", "zh-TW" and "zh_TW" no). Two empty tags match.
bool same_language(std::string_view a, std::string_view b);

}  // namespace korva::popup
