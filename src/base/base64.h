// Standard base64 (RFC 4648, alphabet "A-Z a-z 0-9 + /", "=" padding), for
// keys, digests and byte bodies carried in text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva::base64 {

std::string encode(std::string_view bytes);

// The bytes of padded base64 text; nullopt for any character outside the
// alphabet, a length that is not a multiple of four, or misplaced padding.
std::optional<std::string> decode(std::string_view text);

}  // namespace korva::base64
