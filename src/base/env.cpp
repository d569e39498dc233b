#include "base/env.h"

#include <cstdlib>


namespace korva {

namespace {
// Characters with the Unicode White_Space property, decoded from UTF-8.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the character starting at s[i]; returns its length (1 for invalid bytes).
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    out = b;
    return 1;
  }
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    std::size_t n = decode(s, begin, c);
    if (!is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    char32_t c;
    std::size_t n = decode(s, i, c);
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}
}  // namespace

std::optional<std::string> env_get(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool flag_value_is_true(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string_view t = trim_white_space(*value);
  if (t.empty()) return false;
  std::string lower(t);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

bool env_flag(const char* name) {
  auto v = env_get(name);
  if (!v) return false;
  return flag_value_is_true(std::string_view(*v));
}

}  // namespace korva
