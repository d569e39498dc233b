/*
 * Converts arbitrary bytes to valid UTF-8, copying well-formed sequences unchanged and writing one
 * U+FFFD for each invalid byte or for each truncated or broken sequence.
 */
#include "models/lossy_utf8.h"

#include <cstdint>

namespace korva::models {

std::string lossy_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(in[k]); };
  while (i < n) {
    std::uint8_t c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Only the second byte gets a narrower range: E0 and F0 exclude overlong forms, ED excludes
    // surrogates, F4 excludes code points past U+10FFFF; C0, C1 and F5 to FF never start a
    // sequence.
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= n) break;
      std::uint8_t b = byte(i + k);
      std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (k == need + 1) {
      out.append(in.substr(i, need + 1));
      i += need + 1;
    } else {
      // Example: E2 82 41 accepts 82, stops at 41 with k = 2, writes one U+FFFD and resumes at 41.
      out += kReplacement;
      i += k;  // the valid prefix of the sequence is replaced as one
    }
  }
  return out;
}

}  // namespace korva::models
