/*
 * Implements the character helpers on top of ICU: UTF-8 text is walked one scalar value at a time
 * with ICU's UTF-8 macros, and each class test answers ASCII by hand and passes everything else to
 * ICU's property functions. Case mapping converts one scalar to UTF-16, runs ICU's full lower or
 * upper mapping in the root locale, and re-encodes the result as UTF-8 through append. The
 * string-level helpers are built on next and the class tests, so they too treat ill-formed bytes
 * as U+FFFD.
 */
#include "transcription/unicode_chars.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace korva::transcription::chars {

// U8_NEXT moves idx past the whole sequence, or past the ill-formed bytes, and sets c negative
// when the bytes are ill-formed.
char32_t next(std::string_view s, std::size_t& i) {
  auto idx = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s.data(), idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(idx);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// ASCII takes one byte; anything else goes through U8_APPEND into a four-byte buffer, and a value
// it rejects (a surrogate or one above U+10FFFF) sets error, so nothing is appended.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  std::array<uint8_t, 4> buf{};
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf.data(), len, 4, static_cast<UChar32>(c), error);
  if (error) return;
  out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(len));
}

bool is_alphabetic(char32_t c) {
  // ASCII is decided without ICU, so only the 52 Latin letters count as alphabetic.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Categories Nd, Nl and No all count, so U+00BD (one half, No) and U+2167 (Roman numeral eight,
  // Nl) pass, while in ASCII only 0-9 do.
  int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

bool is_whitespace(char32_t c) {
  // ASCII white space is the space plus 0x09 to 0x0D: tab, line feed, vertical tab, form feed and
  // carriage return.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_boundary_transparent(char32_t c) {
  // No ASCII character is Grapheme_Extend or Cf, so ICU is not asked for them.
  if (c < 0x80) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) ||
         u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

namespace {

using MapFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// A valid scalar needs at most two UTF-16 units; U16_APPEND rejects anything else, and that case
// gives an empty result. Full mappings can grow, for example U+00DF upper-cases to "SS". When ICU
// fails, including a result longer than dst's eight units, the character comes back unchanged.
std::string map_case(char32_t c, MapFn fn) {
  std::array<UChar, 2> src{};
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src.data(), src_len, 2, static_cast<UChar32>(c), error);
  if (error) return {};
  std::array<UChar, 8> dst{};
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") gives the language-neutral full mapping.
  int32_t len = fn(dst.data(), static_cast<int32_t>(dst.size()), src.data(), src_len, "", &status);
  std::string out;
  if (U_FAILURE(status)) {
    append(out, c);
    return out;
  }
  // U16_NEXT rejoins surrogate pairs in the mapped text before each scalar is appended as UTF-8.
  for (int32_t i = 0; i < len;) {
    UChar32 m;
    U16_NEXT(dst.data(), i, len, m);
    append(out, static_cast<char32_t>(m));
  }
  return out;
}

}  // namespace

std::string lower(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return map_case(c, u_strToLower);
}

std::string upper(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  return map_case(c, u_strToUpper);
}

bool has_alphanumeric(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (is_alphanumeric(next(s, i))) return true;
  }
  return false;
}

char32_t last_non_whitespace(std::string_view s) {
  // U8_PREV steps i back over one whole sequence per pass. Reaching offset 0 means the text was
  // empty or all white space, so the function returns 0.
  auto i = static_cast<int32_t>(s.size());
  while (i > 0) {
    UChar32 c;
    U8_PREV(s.data(), 0, i, c);
    char32_t ch = c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    if (!is_whitespace(ch)) return ch;
  }
  return 0;
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> words;
  // start is the byte offset of the current word, or npos between words. at is where the character
  // just read began, so a word ends right before the white space after it. For "a  b" the pieces
  // are "a" (0,1) and "b" (from 3), and the double space yields no empty piece.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = next(s, i);
    if (is_whitespace(c)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

}  // namespace korva::transcription::chars
