/*
 * Implements the line heuristics for messages read off the screen. looks_like_timestamp reduces
 * each whitespace word of a trimmed line to its core and classifies it as a clock time, a date, a
 * date glued to a time, a year or a day number. It then decides from which kinds appeared and how
 * many words there are. split_author_header tries it on the tails of a header, and clean_line
 * combines it with the note test, link stripping and normalize_text. Text is walked as UTF-8 with
 * chars::next, which yields one character and moves a byte index past it.
 */
#include "crosslang/line_rules.h"

#include <vector>

#include "base/text.h"
#include "crosslang/screen_text.h"
#include "transcription/unicode_chars.h"

namespace korva::crosslang {

namespace chars = transcription::chars;

namespace {

constexpr std::size_t kMaxTimestampChars = 48;
constexpr std::size_t kMaxNoteChars = 18;
constexpr std::size_t kMaxEmojiChars = 12;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_ascii_digits(std::string_view s) {
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// «9:05», «12:34:56», «14h30»: one or two digits, the first ":" (else the
// first "h"), then exactly two digits up to the next ":" or the end.
bool is_clock_time(std::string_view core) {
  std::size_t sep = core.find(':');
  // ":" wins over "h", so in «12h30:00» the hours part is "12h30", which fails the digit check.
  if (sep == std::string_view::npos) sep = core.find('h');
  if (sep == std::string_view::npos) return false;
  std::string_view hours = core.substr(0, sep);
  if (hours.empty() || hours.size() > 2 || !all_ascii_digits(hours)) return false;
  std::string_view minutes = core.substr(sep + 1);
  // Only the part up to the next ":" is checked, so «12:34:56» is tested as 12 and 34 and the
  // seconds are not validated.
  minutes = minutes.substr(0, minutes.find(':'));
  return minutes.size() == 2 && all_ascii_digits(minutes);
}

// «2024-05-12», «12/5/24», «1.2.2024»: three parts of 1 to 4 digits.
bool is_numeric_date(std::string_view core) {
  std::size_t parts = 0;
  std::size_t start = 0;
  // i == size acts as a final separator. Separators may be mixed («1.2-2024»), and an empty part
  // («1..2024») rejects the word.
  for (std::size_t i = 0; i <= core.size(); ++i) {
    if (i < core.size() && core[i] != '.' && core[i] != '-' && core[i] != '/') continue;
    std::string_view part = core.substr(start, i - start);
    if (part.empty() || part.size() > 4 || !all_ascii_digits(part)) return false;
    ++parts;
    start = i + 1;
  }
  return parts == 3;
}

// A date glued to a time whose last `time_bytes` bytes are the time.
bool is_date_then_time(std::string_view core, std::size_t time_bytes) {
  if (core.size() < time_bytes + 1) return false;
  std::size_t cut = core.size() - time_bytes;
  // A cut inside a multi-byte character cannot start a time. With 5 time bytes, «12/5/2410:32»
  // splits into «12/5/24» and «10:32».
  if (is_continuation_byte(core[cut])) return false;
  return is_clock_time(core.substr(cut)) && is_numeric_date(core.substr(0, cut));
}

// The word without the characters at either end that are neither letters,
// digits nor ":".
std::string_view core_of(std::string_view word) {
  auto kept = [](char32_t c) { return c == U':' || chars::is_alphanumeric(c); };
  std::size_t begin = word.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < word.size();) {
    std::size_t at = i;
    if (kept(chars::next(word, i))) {
      if (begin == word.size()) begin = at;
      // begin marks the first kept character and end the byte after the last one. So «(10:32),»
      // gives «10:32», and a word with no kept character gives an empty view.
      end = i;
    }
  }
  return begin < end ? word.substr(begin, end - begin) : std::string_view();
}

bool has_letter(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (chars::is_alphabetic(chars::next(s, i))) return true;
  return false;
}

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out.append(words[i]);
  }
  return out;
}

// Removes the separators that stand between a name and its time.
void drop_trailing_separators(std::string& head) {
  static constexpr std::string_view kSeparators[] = {",", "-", "|", "\u00B7", "\u2013", "\u2014"};
  // Repeats until no separator ends the string, so «Alice,-» loses both.
  for (bool removed = true; removed && !head.empty();) {
    removed = false;
    for (std::string_view s : kSeparators) {
      if (head.ends_with(s)) {
        head.resize(head.size() - s.size());
        removed = true;
        break;
      }
    }
  }
}

bool is_ascii_punctuation(char32_t c) {
  // The printable ASCII ranges that hold neither letters nor digits.
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

}  // namespace

bool looks_like_timestamp(std::string_view text) {
  std::string t = text::trim(text);
  if (t.empty() || text::char_count(t) > kMaxTimestampChars) return false;
  std::vector<std::string_view> words = chars::split_whitespace(t);
  const std::size_t n = words.size();
  bool time = false, date = false, year = false, day = false;
  for (std::string_view word : words) {
    std::string_view core = core_of(word);
    if (is_clock_time(core)) {
      time = true;
    } else if (is_date_then_time(core, 5) || is_date_then_time(core, 4)) {
      date = true;
      time = true;
    } else if (is_numeric_date(core)) {
      date = true;
    } else if (core.size() == 4 && all_ascii_digits(core) && (core.starts_with("19") || core.starts_with("20"))) {
      year = true;
    } else if (!core.empty() && core.size() <= 2 && all_ascii_digits(core)) {
      // Reads one or two ASCII digits as a number («07» gives 7); only 1 to 31 count as a day.
      int value = core.size() == 1 ? core[0] - '0' : (core[0] - '0') * 10 + (core[1] - '0');
      if (value >= 1 && value <= 31) day = true;
    }
  }
  // «Yesterday at 10:32» has a time and 3 words, so it passes. «12 May 2024» passes through year
  // and day with 3 words. A 6-word sentence ending in «10:32» with no year fails.
  if (date && time && n <= 7) return true;
  if (date && !time && n <= 3) return true;
  if (time && !date && (n <= 4 || (year && n <= 7))) return true;
  return year && day && n <= 5;
}

std::optional<std::string> split_author_header(std::string_view line) {
  std::vector<std::string_view> words = chars::split_whitespace(line);
  const std::size_t n = words.size();
  for (std::size_t i = 1; i < std::min<std::size_t>(n, 5); ++i) {
    // Split point i leaves 1 to 4 words before it and at most 5 after.
    if (n - i > 5) continue;
    if (!looks_like_timestamp(join(words, i, n))) continue;
    std::string head = join(words, 0, i);
    drop_trailing_separators(head);
    if (has_letter(head)) return head;
    // The first split whose tail is a time stamp decides; a head without a letter ends the search
    // with none.
    return std::nullopt;
  }
  return std::nullopt;
}

std::string strip_urls(std::string_view text) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Only single spaces split. Consecutive spaces give empty pieces that are rejoined, and tabs
    // stay inside a piece.
    if (i < text.size() && text[i] != ' ') continue;
    std::string_view piece = text.substr(start, i - start);
    start = i + 1;
    if (looks_like_url(piece)) continue;
    if (!first) out += ' ';
    out.append(piece);
    first = false;
  }
  return out;
}

bool is_parenthesised_note(std::string_view text) {
  std::string t = text::trim(text);
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return false;
  if (text::char_count(t) > kMaxNoteChars) return false;
  std::string_view inner = std::string_view(t).substr(1, t.size() - 2);
  // Any white space inside disqualifies, so «(see above)» is not a note.
  for (std::size_t i = 0; i < inner.size();)
    if (chars::is_whitespace(chars::next(inner, i))) return false;
  return true;
}

std::optional<std::string> clean_line(std::string_view text) {
  // Tested on the raw line, before links are removed.
  if (looks_like_timestamp(text) || is_parenthesised_note(text)) return std::nullopt;
  std::string cleaned = normalize_text(strip_urls(text));
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

bool is_emoji_like(std::string_view text) {
  std::string t = text::trim(text);
  if (t.empty() || text::char_count(t) > kMaxEmojiChars) return false;
  bool pictorial = false;
  for (std::size_t i = 0; i < t.size();) {
    char32_t c = chars::next(t, i);
    if (chars::is_alphanumeric(c)) return false;
    // «!!!» has nothing pictorial and fails, while a lone emoji passes.
    if (!is_ascii_punctuation(c) && !chars::is_whitespace(c)) pictorial = true;
  }
  return pictorial;
}

std::string truncate_message(std::string_view text) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < kMaxMessageChars && i < text.size(); ++count) chars::next(text, i);
  // i stops after at most kMaxMessageChars characters. Reaching the end means the whole text fit,
  // so a text of exactly 1200 characters is returned unchanged.
  if (i >= text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out += "\u2026";
  return out;
}

}  // namespace korva::crosslang
