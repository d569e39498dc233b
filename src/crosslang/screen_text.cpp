/*
 * Holds the text clean-up and name tests used by screen reading. normalize_text is the pass each
 * text gets, looks_like_name relies on looks_like_url to reject links, and name_match_key builds
 * space-padded keys so names can be found in titles as whole words.
 */
#include "crosslang/screen_text.h"

#include "base/text.h"
#include "transcription/unicode_chars.h"

namespace korva::crosslang {

namespace chars = transcription::chars;

namespace {

// Characters that only steer rendering: they neither separate nor join words.
bool is_dropped_invisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0x00AD;
}

bool is_name_key_separator(char32_t c) {
  switch (c) {
    case U'|': case U'@': case U',': case U'\u00B7': case U'\u2014': case U'\u2013':
    case U'(': case U')': case U'[': case U']': case U':':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = chars::next(text, i);
    if (is_dropped_invisible(c)) continue;
    if (chars::is_whitespace(c)) {
      // A space is only owed once output exists, which removes leading white space. Trailing white
      // space is never flushed because nothing follows it.
      if (!out.empty()) pending_space = true;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    chars::append(out, c);
  }
  return out;
}

bool looks_like_url(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char c = text[start];
    if (c != '"' && c != '\'' && c != '(' && c != '<' && c != '[') break;
    ++start;
  }
  if (start == text.size()) return false;
  std::string rest = text::ascii_lower(text.substr(start));
  return rest.starts_with("http://") || rest.starts_with("https://") ||
         (rest.size() >= 7 && rest.starts_with("www."));
}

bool looks_like_name(std::string_view text) {
  std::string t = text::trim(text);
  if (t.empty() || text::char_count(t) > 40) return false;
  if (chars::split_whitespace(t).size() > 4) return false;
  bool letter = false;
  // Stops at the first alphabetic code point; digits and punctuation alone never make a name.
  for (std::size_t i = 0; i < t.size() && !letter;) letter = chars::is_alphabetic(chars::next(t, i));
  return letter && !looks_like_url(t);
}

std::string name_match_key(std::string_view text) {
  std::string lowered = text::to_lower(text::lossy_utf8(text));
  std::string spaced;
  spaced.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size();) {
    char32_t c = chars::next(lowered, i);
    chars::append(spaced, is_name_key_separator(c) ? U' ' : c);
  }
  std::string out = " ";
  for (std::string_view word : chars::split_whitespace(spaced)) {
    // A dash standing between spaces, as in «Team - Chat», is dropped, while hyphenated words such
    // as "co-op" stay whole.
    if (word == "-") continue;
    out.append(word);
    out += ' ';
  }
  if (out.size() == 1) out += ' ';  // no word: the two spaces around nothing
  return out;
}

}  // namespace korva::crosslang
