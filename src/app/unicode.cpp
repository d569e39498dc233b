/*
 * Walks UTF-8 one code point at a time with ICU's U8_NEXT. Validation stops at the first
 * ill-formed sequence. Trimming records the byte span from the first to the last non-white-space
 * character. The lossy copy keeps well-formed sequences byte for byte and puts U+FFFD in place of
 * each ill-formed one.
 */
#include "app/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace korva::app {

namespace {
// Decodes the character at `i`; returns it (negative for an ill-formed
// sequence) and advances `i` past it.
UChar32 next_char(std::string_view s, std::int32_t& i) {
  UChar32 c;
  auto len = static_cast<std::int32_t>(s.size());
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, len, c);
  return c;
}

// U8_NEXT yields a negative value for ill-formed input, and the c >= 0 test keeps such bytes from
// counting as white space.
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }
}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::int32_t i = 0;
  while (i < static_cast<std::int32_t>(s.size())) {
    if (next_char(s, i) < 0) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view s) {
  std::int32_t i = 0;
  auto n = static_cast<std::int32_t>(s.size());
  std::size_t begin = s.size();
  std::size_t end = 0;
  while (i < n) {
    std::int32_t start = i;
    UChar32 c = next_char(s, i);
    if (!is_space(c)) {
      if (begin == s.size()) begin = static_cast<std::size_t>(start);
      end = static_cast<std::size_t>(i);
    }
  }
  // If begin is still s.size(), no non-space character was found and the result is empty.
  if (begin == s.size()) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::int32_t i = 0;
  auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::int32_t start = i;
    UChar32 c = next_char(s, i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace korva::app
