// Unicode text helpers over ICU: white-space trimming, full case mapping and
// regular expressions with Unicode classes.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::text {

// Trims characters with the Unicode White_Space property at both ends / one end.
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
bool is_blank(std::string_view s);  // empty after trim

// Full (not simple) case mapping of UTF-8 text, locale-independent ("ß" -> "SS").
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// ASCII-only lower case, for identifiers and codes.
std::string ascii_lower(std::string_view s);

// Number of Unicode scalar values in UTF-8 text.
std::size_t char_count(std::string_view s);
// Whether `s` is valid UTF-8.
bool is_valid_utf8(std::string_view s);
// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD, one per
// maximal subpart: the longest start of a well-formed sequence, or else a
// single byte ("\xE2\x82" gives one, "\xED\xA0\x80" and "\xC0\xAF" one a byte).
std::string lossy_utf8(std::string_view bytes);
// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_of_utf16(std::u16string_view units);
// UTF-8 as UTF-16 code units; ill-formed sequences become U+FFFD as in lossy_utf8.
std::u16string utf16_of_utf8(std::string_view utf8);

struct Match {
  std::size_t begin = 0;  // byte offsets into the searched text
  std::size_t end = 0;
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;  // group 0 is the match
};

// A compiled regular expression with Unicode semantics: \w, \d, \s and \b are
// Unicode-aware, \p{...} classes work, and the inline flags (?i) (?s) (?m) (?x)
// are honoured. Compiling never throws; `compile` reports ICU's error.
// Only "\n" ends a line (for `.`, and for `^`/`$` under (?m)); without (?m), `$`
// matches only at the very end of the text. Matches are found leftmost first and
// never overlap; an empty match right where the previous one ended is skipped.
// `\u{HEX}` is accepted as well as `\x{HEX}`. A Regex may be used by several
// threads at once. Ill-formed UTF-8 is searched as U+FFFD; offsets stay bytes.
class Regex {
 public:
  static std::expected<Regex, std::string> compile(std::string_view pattern);
  // Compiles a pattern known to be valid (a constant of the program); aborts if not.
  static Regex must(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  bool is_match(std::string_view s) const;
  // Searches from byte `from` (rounded up to a character start); the text before
  // it still counts for \b and look-behind, and ^ matches only at the start.
  std::optional<Match> find(std::string_view s, std::size_t from = 0) const;
  std::vector<Match> find_all(std::string_view s) const;
  // Replaces every match. In `replacement`, $0..$9 name groups and $$ is a dollar.
  std::string replace_all(std::string_view s, std::string_view replacement) const;
  std::vector<std::string> split(std::string_view s) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Escapes every character with a meaning in a pattern.
std::string regex_escape(std::string_view literal);

}  // namespace korva::text
