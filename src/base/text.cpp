/*
 * Provides UTF-8 text helpers: trimming Unicode white space, locale-independent case mapping
 * through ICU's root locale, counting, validating and repairing UTF-8, converting to and from
 * UTF-16, and a regular-expression type built on ICU. Every decoding step goes through next_char,
 * so ill-formed bytes behave the same everywhere: each maximal invalid part counts as one
 * character and is never white space. A pattern is first rewritten from the Perl-style dialect
 * into ICU's and then compiled. Each search converts the UTF-8 text to UTF-16 with a table from
 * units back to byte offsets, runs an ICU matcher and maps its results back to byte offsets in the
 * caller's string.
 */
#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"

namespace korva::text {

namespace {

constexpr std::string_view kLogTarget = "korva_app_lib::text";

// Decodes the character at s[i] and advances i. An ill-formed sequence gives a
// negative value and advances past its maximal invalid part.
UChar32 next_char(std::string_view s, std::size_t& i) {
  // ICU's macro works on int32_t offsets, so the index is narrowed for the call and written back
  // afterwards.
  int32_t idx = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s.data(), idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(idx);
  return c;
}

// Negative values from ill-formed sequences are never white, so invalid bytes count as content and
// are never trimmed; for example, " \xff \xc3 " trims to "\xff \xc3".
bool is_white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

std::size_t blank_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!is_white(next_char(s, next))) break;
    i = next;
  }
  return i;
}

// Returns the offset just past the last non-white character at or after `from`, or `from` itself
// when there is none. For "  a b  " from 2, the end moves to 3 after 'a' and to 5 after 'b', and
// the trailing spaces leave it at 5.
std::size_t end_of_content(std::string_view s, std::size_t from) {
  std::size_t end = from;
  for (std::size_t i = from; i < s.size();) {
    UChar32 c = next_char(s, i);
    if (!is_white(c)) end = i;
  }
  return end;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string trim(std::string_view s) {
  std::size_t begin = blank_prefix(s);
  // end_of_content starts at begin, so the length is never negative; a blank string gives an empty
  // result.
  return std::string(s.substr(begin, end_of_content(s, begin) - begin));
}

std::string trim_start(std::string_view s) { return std::string(s.substr(blank_prefix(s))); }

std::string trim_end(std::string_view s) { return std::string(s.substr(0, end_of_content(s, 0))); }

bool is_blank(std::string_view s) { return blank_prefix(s) == s.size(); }

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale gives the language-neutral full mapping, with no Turkish rules. Case changes
  // may alter the length, as in "ß" to "SS", and toLower applies the final-sigma context.
  return to_utf8(u.toLower(icu::Locale::getRoot()));
}

std::string to_upper(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  return to_utf8(u.toUpper(icu::Locale::getRoot()));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    // Only ASCII letters change. Bytes at or above 0x80 are left alone, so multi-byte characters
    // such as "Ä" and any UTF-8 stay intact.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (next_char(s, i) < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t start = i;
    // Each maximal ill-formed part becomes one U+FFFD (EF BF BD), and well-formed characters are
    // copied byte for byte. "\xe2\x82a" gives one replacement then 'a'. "\xc0\xaf" gives two,
    // because C0 never starts a sequence.
    if (next_char(bytes, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

namespace {

// Encodes a code point in one to four bytes, chosen by its range. For 0xFFFD the three-byte branch
// gives E0|0xF=EF, 80|0x3F=BF, 80|0x3D=BD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string utf8_of_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // A high surrogate followed by a low one forms one supplementary character: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf16_of_utf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::int32_t c = next_char(utf8, i);
    const char32_t v = c < 0 ? 0xFFFD : static_cast<char32_t>(c);
    if (v >= 0x10000) {
      // Splits supplementary characters into a surrogate pair: 0x1F600 - 0x10000 = 0xF600 gives
      // lead 0xD800 + 0x3D and trail 0xDC00 + 0x200.
      out += static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(v);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Regular expressions

namespace {

// ICU's dialect differs from the common Perl-style one our patterns are written
// in at two points, which are rewritten before compiling:
//  - `$` outside multi-line mode also matches before a final line feed in ICU;
//    here it means the end of the text only, so it becomes `\z`;
//  - `\u{HEX}` is not understood by ICU; it becomes the equivalent `\x{HEX}`.
// Line terminators are set to the line feed alone (UREGEX_UNIX_LINES), so `.`
// and multi-line `^`/`$` treat only "\n" as a line break.
// The rewrite tracks inline flags per group and skips classes, quoted runs and
// comments, so that only the anchors it means are touched.
std::string rewrite_pattern(std::string_view p) {
  struct Flags {
    bool multi_line = false;
    bool extended = false;
  };
  std::string out;
  out.reserve(p.size() + 8);
  std::vector<Flags> groups;
  Flags cur;
  int class_depth = 0;
  // Points just after '[' or '[^'. A ']' there is a literal member rather than the end of the
  // class.
  std::size_t class_body_start = 0;  // position where a leading ']' is literal

  // Letters after '-' switch flags off. Only m and x are tracked, because they alone change how
  // '$' and '#' are rewritten.
  auto apply_flags = [](Flags& f, std::string_view letters) {
    bool on = true;
    for (char c : letters) {
      if (c == '-') on = false;
      else if (c == 'm') f.multi_line = on;
      else if (c == 'x') f.extended = on;
    }
  };

  std::size_t i = 0;
  const std::size_t n = p.size();
  while (i < n) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= n) {
        out += c;
        ++i;
        continue;
      }
      char d = p[i + 1];
      if (d == 'Q') {
        // A quoted run is copied verbatim up to and including \E, or to the end of the pattern
        // when there is none, so a '$' inside it stays literal.
        std::size_t e = p.find("\\E", i + 2);
        std::size_t stop = e == std::string_view::npos ? n : e + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (d == 'u' && i + 2 < n && p[i + 2] == '{') {
        out += "\\x{";
        i += 3;
        continue;
      }
      // Every other escape is copied as a pair, so an escaped '$', '(', '[' or '#' is never taken
      // for syntax.
      out += c;
      out += d;
      i += 2;
      continue;
    }
    // Inside a class only brackets are tracked, so nested sets close correctly; '$' and '#' there
    // stay plain characters.
    if (class_depth > 0) {
      if (c == '[') {
        ++class_depth;
        class_body_start = i + 1 < n && p[i + 1] == '^' ? i + 2 : i + 1;
      } else if (c == ']' && i != class_body_start) {
        --class_depth;
      }
      out += c;
      ++i;
      continue;
    }
    switch (c) {
      case '[':
        class_depth = 1;
        class_body_start = i + 1 < n && p[i + 1] == '^' ? i + 2 : i + 1;
        out += c;
        ++i;
        break;
      case '(': {
        // A (?#...) comment is copied up to its first ')', so its contents neither open groups nor
        // get rewritten.
        if (i + 2 < n && p[i + 1] == '?' && p[i + 2] == '#') {
          std::size_t e = p.find(')', i);
          std::size_t stop = e == std::string_view::npos ? n : e + 1;
          out.append(p.substr(i, stop - i));
          i = stop;
          break;
        }
        if (i + 1 < n && p[i + 1] == '?') {
          std::size_t j = i + 2;
          while (j < n && std::string_view("imsxwuU-").find(p[j]) != std::string_view::npos) ++j;
          // "(?m)" changes the flags for the rest of the enclosing group. "(?m:" saves the current
          // flags first, so its ')' restores them. In "(?m:b$)|x$" the first '$' stays and the
          // second becomes \z.
          if (j > i + 2 && j < n && (p[j] == ')' || p[j] == ':')) {
            std::string_view letters = p.substr(i + 2, j - (i + 2));
            if (p[j] == ':') groups.push_back(cur);
            apply_flags(cur, letters);
            out.append(p.substr(i, j + 1 - i));
            i = j + 1;
            break;
          }
        }
        // Every other '(' also saves the flags, lookarounds included, so each ')' pops exactly its
        // own group's entry.
        groups.push_back(cur);
        out += c;
        ++i;
        break;
      }
      case ')':
        // An unbalanced ')' keeps the current flags; the compiled pattern then reports the error.
        if (!groups.empty()) {
          cur = groups.back();
          groups.pop_back();
        }
        out += c;
        ++i;
        break;
      case '$':
        out += cur.multi_line ? "$" : "\\z";
        ++i;
        break;
      case '#':
        if (cur.extended) {
          std::size_t e = p.find('\n', i);
          std::size_t stop = e == std::string_view::npos ? n : e + 1;
          out.append(p.substr(i, stop - i));
          i = stop;
          break;
        }
        out += c;
        ++i;
        break;
      default:
        out += c;
        ++i;
        break;
    }
  }
  return out;
}

// UTF-8 text prepared for ICU: its UTF-16 form and, for every UTF-16 unit, the
// byte offset of the character it belongs to (plus one entry for the end).
// Ill-formed UTF-8 is searched as U+FFFD, one per maximal invalid sequence.
struct Utf16Text {
  icu::UnicodeString units;
  std::vector<std::size_t> byte_at;

  explicit Utf16Text(std::string_view s) {
    // Builds an empty string with room for s.size() units.
    units = icu::UnicodeString(static_cast<int32_t>(s.size()), 0, 0);
    byte_at.reserve(s.size() + 1);
    for (std::size_t i = 0; i < s.size();) {
      std::size_t start = i;
      UChar32 c = next_char(s, i);
      if (c < 0) c = 0xFFFD;
      units.append(c);
      byte_at.push_back(start);
      // A supplementary character takes two units, both mapped to its first byte, so byte_at keeps
      // one entry per unit. "a😀" gives {0, 1, 1, 5}.
      if (c > 0xFFFF) byte_at.push_back(start);
    }
    byte_at.push_back(s.size());
  }

  int64_t length() const { return units.length(); }
  std::size_t to_byte(int64_t unit) const { return byte_at[static_cast<std::size_t>(unit)]; }
  // The first unit at or after a byte offset.
  int64_t to_unit(std::size_t byte) const {
    // byte_at never decreases, so lower_bound finds the first unit whose character starts at or
    // after the byte. For "été", whose table is {0, 2, 3, 5}, byte 1 maps to unit 1, which is 't'.
    return std::lower_bound(byte_at.begin(), byte_at.end(), byte) - byte_at.begin();
  }
};

}  // namespace

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  std::string rewritten = rewrite_pattern(pattern);
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  // UREGEX_UNIX_LINES makes "\n" the only line terminator for '.' and for multi-line anchors.
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(rewritten.data(), static_cast<int32_t>(rewritten.size()))),
      UREGEX_UNIX_LINES, parse_error, status));
  if (U_FAILURE(status) || !compiled) {
    std::string near;
    icu::UnicodeString(parse_error.preContext).toUTF8String(near);
    // The message names the caller's pattern, not the rewritten one, and adds ICU's preceding
    // context when there is any.
    if (near.empty()) return std::unexpected(fmt::format("{} in regex {}", u_errorName(status), pattern));
    return std::unexpected(fmt::format("{} in regex {} after \"{}\"", u_errorName(status), pattern, near));
  }
  auto impl = std::make_unique<Impl>();
  impl->pattern = std::move(compiled);
  return Regex(std::move(impl));
}

// Intended for patterns fixed in the code: a compile error prints the message and aborts the
// process instead of returning it.
Regex Regex::must(std::string_view pattern) {
  auto r = compile(pattern);
  if (!r) {
    std::fprintf(stderr, "invalid built-in regex: %s\n", r.error().c_str());
    std::abort();
  }
  return std::move(*r);
}

namespace {

// Calls `on_match(matcher)` for each match, leftmost first and without overlap,
// starting at unit `from`. An empty match right where the previous match ended
// is not reported; after an empty match the search moves on by one character.
template <class OnMatch>
void for_each_match(const icu::RegexPattern& pattern, const Utf16Text& text, int64_t from,
                    bool first_only, OnMatch on_match) {
  UErrorCode status = U_ZERO_ERROR;
  // Matchers are not thread-safe; the pattern is, so each call gets its own.
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(status));
  if (U_FAILURE(status)) {
    log::warn(kLogTarget, "regex matcher unavailable: {}", u_errorName(status));
    return;
  }
  m->reset(text.units);
  const int64_t len = text.length();
  int64_t pos = from;
  // Positions are in UTF-16 units. last_end starts at -1 so that an empty match at unit 0 is still
  // reported.
  int64_t last_end = -1;
  while (pos <= len) {
    status = U_ZERO_ERROR;
    // The matcher holds the whole text, so \b and lookbehind see what comes before pos; '^' still
    // matches only at the true start.
    if (!m->find(pos, status)) {
      if (U_FAILURE(status)) log::warn(kLogTarget, "regex search stopped: {}", u_errorName(status));
      return;
    }
    int64_t start = m->start64(status);
    int64_t end = m->end64(status);
    if (U_FAILURE(status)) return;
    if (start == end) {
      // After an empty match the search moves on by one character, which is two units at a
      // surrogate pair; at the end, pos becomes len + 1 to stop the loop. For "a*" on "aab": [0,2)
      // is reported, the empty [2,2) is skipped, [3,3) is reported, then the loop stops.
      pos = end < len ? end + (U16_IS_LEAD(text.units.charAt(static_cast<int32_t>(end))) && end + 1 < len ? 2 : 1)
                      : len + 1;
      if (end == last_end) continue;
    } else {
      pos = end;
    }
    last_end = end;
    on_match(*m);
    if (first_only) return;
  }
}

Match to_match(icu::RegexMatcher& m, const Utf16Text& text) {
  UErrorCode status = U_ZERO_ERROR;
  Match match;
  match.begin = text.to_byte(m.start64(status));
  match.end = text.to_byte(m.end64(status));
  // Group 0 is the whole match. A group that did not take part has start -1 and becomes nullopt.
  int32_t count = m.groupCount();
  match.groups.reserve(static_cast<std::size_t>(count) + 1);
  for (int32_t g = 0; g <= count; ++g) {
    status = U_ZERO_ERROR;
    int64_t b = m.start64(g, status);
    int64_t e = m.end64(g, status);
    if (U_FAILURE(status) || b < 0) {
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(std::pair{text.to_byte(b), text.to_byte(e)});
    }
  }
  return match;
}

}  // namespace

bool Regex::is_match(std::string_view s) const { return find(s).has_value(); }

std::optional<Match> Regex::find(std::string_view s, std::size_t from) const {
  // `from` may equal s.size(), so an empty pattern still matches at the end. Any larger value
  // finds nothing.
  if (from > s.size()) return std::nullopt;
  Utf16Text text(s);
  std::optional<Match> found;
  for_each_match(*impl_->pattern, text, text.to_unit(from), true,
                 [&](icu::RegexMatcher& m) { found = to_match(m, text); });
  return found;
}

std::vector<Match> Regex::find_all(std::string_view s) const {
  Utf16Text text(s);
  std::vector<Match> all;
  for_each_match(*impl_->pattern, text, 0, false,
                 [&](icu::RegexMatcher& m) { all.push_back(to_match(m, text)); });
  return all;
}

std::string Regex::replace_all(std::string_view s, std::string_view replacement) const {
  // The replacement is parsed once: literal runs and group references.
  struct Piece {
    std::string literal;
    int group = -1;
  };
  std::vector<Piece> pieces;
  std::string lit;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    // "$$" gives '$' and "$" plus one digit refers to a group. A lone trailing '$', or '$' before
    // any other character, stays literal. Groups beyond the pattern's count, such as $9 with three
    // groups, add nothing.
    if (c == '$' && i + 1 < replacement.size()) {
      char d = replacement[i + 1];
      if (d == '$') {
        lit += '$';
        ++i;
        continue;
      }
      if (d >= '0' && d <= '9') {
        pieces.push_back({std::move(lit), d - '0'});
        lit.clear();
        ++i;
        continue;
      }
    }
    lit += c;
  }
  pieces.push_back({std::move(lit), -1});

  Utf16Text text(s);
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  for_each_match(*impl_->pattern, text, 0, false, [&](icu::RegexMatcher& m) {
    Match match = to_match(m, text);
    // Text between matches is copied from the original bytes, so ill-formed input survives outside
    // matches unchanged.
    out.append(s.substr(copied, match.begin - copied));
    for (const auto& piece : pieces) {
      out += piece.literal;
      if (piece.group >= 0 && static_cast<std::size_t>(piece.group) < match.groups.size()) {
        if (const auto& g = match.groups[static_cast<std::size_t>(piece.group)]) {
          out.append(s.substr(g->first, g->second - g->first));
        }
      }
    }
    copied = match.end;
  });
  out.append(s.substr(copied));
  return out;
}

std::vector<std::string> Regex::split(std::string_view s) const {
  std::vector<std::string> parts;
  std::size_t last = 0;
  // n matches give n + 1 parts. Matches at the edges give empty parts: an empty pattern splits
  // "ab" into "", "a", "b", "".
  for (const Match& m : find_all(s)) {
    parts.emplace_back(s.substr(last, m.begin - last));
    last = m.end;
  }
  parts.emplace_back(s.substr(last));
  return parts;
}

std::string regex_escape(std::string_view literal) {
  // '#' and space are escaped because extended mode would otherwise read them as a comment start
  // and ignorable white space.
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$#&-~ ";
  std::string out;
  out.reserve(literal.size() * 2);
  for (std::size_t i = 0; i < literal.size();) {
    std::size_t start = i;
    UChar32 c = next_char(literal, i);
    if (c >= 0 && c < 0x80 && kMeta.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0 && u_hasBinaryProperty(c, UCHAR_PATTERN_WHITE_SPACE)) {
      // Line breaks and the like would be dropped in extended mode.
      out += fmt::format("\\x{{{:X}}}", static_cast<uint32_t>(c));
    } else {
      // Ill-formed bytes and other characters are copied unchanged; pattern white space such as a
      // tab instead becomes "\x{9}".
      out.append(literal.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace korva::text
