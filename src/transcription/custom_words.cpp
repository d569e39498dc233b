#include "transcription/custom_words.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "transcription/unicode_chars.h"

namespace korva::transcription {

namespace {

constexpr std::size_t kMaxSpanWords = 3;
constexpr std::size_t kMaxCandidateChars = 50;
constexpr double kSoundAlikeFactor = 0.3;

bool is_ascii_alnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool is_ascii_letters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

char sound_digit(char c) {
  switch (c) {
    case 'b': case 'f': case 'p': case 'v':
      return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z':
      return '2';
    case 'd': case 't':
      return '3';
    case 'l':
      return '4';
    case 'm': case 'n':
      return '5';
    case 'r':
      return '6';
    case 'a': case 'e': case 'i': case 'o': case 'u': case 'y':
      return '0';
    default:
      return 0;  // h, w and anything else: no digit
  }
}

bool passes_length_gate(std::size_t a, std::size_t b) {
  double diff = std::fabs(static_cast<double>(a) - static_cast<double>(b));
  return diff <= std::max(0.25 * static_cast<double>(std::max(a, b)), 2.0);
}

// The custom word cased after the span's first word as written.
std::string cased_replacement(std::string_view first_word, const std::string& custom) {
  bool all_upper = true;
  bool first_upper = false;
  bool first = true;
  for (std::size_t i = 0; i < first_word.size();) {
    char32_t c = chars::next(first_word, i);
    bool up = chars::is_uppercase(c);
    if (first) first_upper = up;
    first = false;
    if (!up) all_upper = false;
  }
  if (all_upper) {
    std::string out;
    for (std::size_t i = 0; i < custom.size();) out += chars::upper(chars::next(custom, i));
    return out;
  }
  if (first_upper && !custom.empty()) {
    std::size_t i = 0;
    std::string head = chars::upper(chars::next(custom, i));
    std::string out;
    if (!head.empty()) {
      std::size_t j = 0;
      chars::append(out, chars::next(head, j));
    }
    out.append(custom, i, std::string::npos);
    return out;
  }
  return custom;
}

// A variant with what every comparison needs of it, worked out once.
struct PreparedVariant {
  std::string_view normalized;
  std::size_t index;
  bool letters_only;
  std::string sound;
};

// A span's normalized text, compared against every variant.
struct PreparedCandidate {
  std::string_view text;
  bool letters_only;
  std::string sound;
};

// Distance between a and b when it is at most `cap`; cap + 1 otherwise. Only
// the band of cells within `cap` of the diagonal is worked out, and the rows
// stop as soon as every entry in the band exceeds the cap.
}  // namespace

std::size_t capped_levenshtein(std::string_view a, std::string_view b, std::size_t cap) {
  if (a.size() < b.size()) std::swap(a, b);
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  const std::size_t over = cap + 1;
  if (n - m > cap) return over;
  constexpr std::size_t kStackRow = 128;
  std::array<std::size_t, kStackRow> stack_row{};
  std::vector<std::size_t> heap_row;
  std::size_t* row = stack_row.data();
  if (m + 1 > kStackRow) {
    heap_row.resize(m + 1);
    row = heap_row.data();
  }
  for (std::size_t j = 0; j <= m; ++j) row[j] = j <= cap ? j : over;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > cap ? i - cap : 1;
    const std::size_t hi = std::min(m, i + cap);
    std::size_t diagonal = row[lo - 1];
    row[lo - 1] = lo == 1 && i <= cap ? i : over;
    std::size_t row_min = row[lo - 1];
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      const std::size_t value = std::min({above + 1, row[j - 1] + 1, substitution, over});
      diagonal = above;
      row[j] = value;
      row_min = std::min(row_min, value);
    }
    if (row_min > cap) return over;
  }
  return std::min(row[m], over);
}

namespace {

// The score of a candidate against a variant when it is strictly below
// `limit`; none otherwise. The score is the edit distance over the longer
// length, times 0.3 when both sound alike; the distance is only worked out as
// far as it can still come in under the limit.
std::optional<double> span_score_below(const PreparedCandidate& c, const PreparedVariant& v, double limit) {
  std::size_t a = c.text.size();
  std::size_t b = v.normalized.size();
  std::size_t longest = std::max(a, b);
  if (longest == 0) return 1.0 < limit ? std::optional(1.0) : std::nullopt;
  double factor = c.letters_only && v.letters_only && c.sound == v.sound ? kSoundAlikeFactor : 1.0;
  auto score_of = [&](std::size_t distance) {
    return static_cast<double>(distance) / static_cast<double>(longest) * factor;
  };
  // The distance is at least the difference in length.
  if (!(limit > score_of(a > b ? a - b : b - a))) return std::nullopt;
  double bound = limit * static_cast<double>(longest) / factor;
  std::size_t cap = bound >= static_cast<double>(longest) ? longest : static_cast<std::size_t>(bound) + 1;
  std::size_t distance = capped_levenshtein(c.text, v.normalized, cap);
  if (distance > cap) return std::nullopt;
  double score = score_of(distance);
  if (!(limit > score)) return std::nullopt;
  return score;
}

struct Winner {
  double score = 0;
  std::size_t index = 0;  // of the custom word
  std::size_t words = 0;  // span length
};

}  // namespace

std::string normalize_word(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size();) {
    char32_t c = chars::next(word, i);
    if (chars::is_alphanumeric(c)) out += chars::lower(c);
  }
  return out;
}

WordPunctuation split_word_punctuation(std::string_view word) {
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  for (std::size_t i = 0; i < word.size();) {
    std::size_t at = i;
    char32_t c = chars::next(word, i);
    if (chars::is_alphanumeric(c)) {
      if (first == std::string_view::npos) first = at;
      last_end = i;
    }
  }
  if (first == std::string_view::npos) return {word, word};
  return {word.substr(0, first), word.substr(last_end)};
}

std::string sound_code(std::string_view word) {
  if (word.empty()) return {};
  std::string code(1, word.front());
  char previous = 0;
  std::string digits;
  for (char c : word.substr(1)) {
    char d = sound_digit(c);
    if (d == 0) continue;  // dropped before runs are merged
    if (d != previous) digits += d;
    previous = d;
  }
  for (char d : digits) {
    if (d != '0') code += d;
  }
  code.resize(4, '0');
  return code;
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
  return capped_levenshtein(a, b, std::max(a.size(), b.size()));
}

std::vector<CustomWordVariant> custom_word_variants(const std::vector<std::string>& custom_words) {
  std::vector<CustomWordVariant> variants;
  for (std::size_t index = 0; index < custom_words.size(); ++index) {
    const std::string& word = custom_words[index];
    std::string plain = normalize_word(word);
    if (!plain.empty() && is_ascii_alnum(plain)) variants.push_back({plain, index});
    if (word.find('&') == std::string::npos) continue;
    std::string spelled;
    for (char c : word) {
      if (c == '&') spelled += " and ";
      else spelled += c;
    }
    std::string with_and = normalize_word(spelled);
    if (!with_and.empty() && is_ascii_alnum(with_and) && with_and != plain) {
      variants.push_back({std::move(with_and), index});
    }
  }
  return variants;
}

std::string correct_custom_words(std::string_view text, const std::vector<std::string>& custom_words,
                                 double threshold) {
  const std::vector<CustomWordVariant> variants = custom_word_variants(custom_words);
  std::vector<PreparedVariant> prepared;
  prepared.reserve(variants.size());
  for (const CustomWordVariant& v : variants) {
    bool letters = is_ascii_letters(v.normalized);
    prepared.push_back({v.normalized, v.index, letters, letters ? sound_code(v.normalized) : std::string()});
  }
  std::vector<std::string_view> words = chars::split_whitespace(text);
  // Each word's normalized form and punctuation, worked out once.
  std::vector<std::string> normalized(words.size());
  std::vector<WordPunctuation> punctuation(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    normalized[i] = normalize_word(words[i]);
    punctuation[i] = split_word_punctuation(words[i]);
  }

  std::string out;
  out.reserve(text.size());
  bool first_word = true;
  auto emit = [&](std::string_view piece) {
    if (!first_word) out += ' ';
    first_word = false;
    out.append(piece);
  };

  std::size_t pos = 0;
  while (pos < words.size()) {
    std::optional<Winner> best;
    for (std::size_t n = kMaxSpanWords; n >= 1; --n) {
      if (pos + n > words.size()) continue;
      bool open = true;
      for (std::size_t k = pos; k + 1 < pos + n; ++k) {
        if (!punctuation[k].suffix.empty()) open = false;
      }
      if (!open) continue;
      std::string candidate;
      for (std::size_t k = pos; k < pos + n; ++k) candidate += normalized[k];
      if (candidate.empty() || !is_ascii_alnum(candidate) || candidate.size() > kMaxCandidateChars) continue;

      bool letters = is_ascii_letters(candidate);
      const PreparedCandidate prepared_candidate{candidate, letters, letters ? sound_code(candidate) : std::string()};
      // A variant only matters when it beats the threshold, the best score of
      // this span so far (an equal score keeps the earlier variant) and that of
      // the longer spans (an equal score keeps the longer span).
      std::optional<Winner> span_best;
      for (const PreparedVariant& v : prepared) {
        if (!passes_length_gate(candidate.size(), v.normalized.size())) continue;
        double limit = threshold;
        if (best) limit = std::min(limit, best->score);
        if (span_best) limit = std::min(limit, span_best->score);
        if (auto score = span_score_below(prepared_candidate, v, limit)) span_best = Winner{*score, v.index, n};
      }
      if (span_best && (!best || span_best->score < best->score)) best = span_best;
    }

    if (best) {
      std::string replacement = cased_replacement(words[pos], custom_words[best->index]);
      std::string word(punctuation[pos].prefix);
      word += replacement;
      word += punctuation[pos + best->words - 1].suffix;
      emit(word);
      pos += best->words;
    } else {
      emit(words[pos]);
      pos += 1;
    }
  }
  return out;
}

}  // namespace korva::transcription
