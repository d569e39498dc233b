// UTF-8 text from arbitrary bytes: every invalid sequence becomes U+FFFD (one
// replacement per maximal invalid prefix, as the Unicode standard recommends).
#pragma once

#include <string>
#include <string_view>

namespace korva::models {

std::string lossy_utf8(std::string_view bytes);

}  // namespace korva::models
