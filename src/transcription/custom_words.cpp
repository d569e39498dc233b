#include "transcription/custom_words.h"

#include <algorithm>
#include <array>
#include <bit>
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

// The sound code of a non-empty word: its first byte, then the digits of
// the following letters with runs of one digit merged, vowel digits left
// out, cut or padded with '0' to four bytes.
std::array<char, 4> sound_code_bytes(std::string_view word) {
  std::array<char, 4> code{word.front(), '0', '0', '0'};
  std::size_t length = 1;
  char previous = 0;
  for (std::size_t i = 1; i < word.size() && length < code.size(); ++i) {
    const char d = sound_digit(word[i]);
    if (d == 0) continue;  // dropped before runs are merged
    if (d != previous && d != '0') code[length++] = d;
    previous = d;
  }
  return code;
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

// A span's normalized text, compared against every variant.
struct PreparedCandidate {
  std::string_view text;
  bool letters_only;
  std::uint32_t sound;
  std::uint64_t present;
  std::array<std::uint8_t, 36> counts;
};

// Letters a..z, then digits 0..9.
std::size_t alnum_slot(char c) {
  return c >= 'a' ? static_cast<std::size_t>(c - 'a') : 26 + static_cast<std::size_t>(c - '0');
}

std::array<std::uint8_t, 36> alnum_counts(std::string_view s) {
  std::array<std::uint8_t, 36> counts{};
  for (char c : s) {
    std::uint8_t& n = counts[alnum_slot(c)];
    if (n < 255) ++n;
  }
  return counts;
}

std::uint64_t alnum_present(std::string_view s) {
  std::uint64_t present = 0;
  for (char c : s) present |= std::uint64_t{1} << alnum_slot(c);
  return present;
}

// The four bytes of a word's sound code as one number, for comparing.
std::uint32_t sound_key(std::string_view word) {
  std::uint32_t key = 0;
  for (char c : sound_code_bytes(word)) key = (key << 8) | static_cast<unsigned char>(c);
  return key;
}

// Lower bounds of the edit distance from the letters alone: every edit mends
// at most one letter missing on each side. The first counts the kinds of
// letter one side has and the other lacks, the second every letter.
std::size_t letter_kind_bound(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::size_t>(std::max(std::popcount(a & ~b), std::popcount(b & ~a)));
}

std::size_t letter_count_bound(const std::array<std::uint8_t, 36>& a, const std::array<std::uint8_t, 36>& b) {
  std::size_t only_a = 0, only_b = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] > b[k]) only_a += static_cast<std::size_t>(a[k] - b[k]);
    else only_b += static_cast<std::size_t>(b[k] - a[k]);
  }
  return std::max(only_a, only_b);
}

// For each byte, the positions of the pattern holding it.
using PatternMasks = std::array<std::uint64_t, 256>;

void set_masks(PatternMasks& masks, std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    masks[static_cast<unsigned char>(pattern[i])] |= std::uint64_t{1} << i;
  }
}

void clear_masks(PatternMasks& masks, std::string_view pattern) {
  for (char c : pattern) masks[static_cast<unsigned char>(c)] = 0;
}

// The edit distance between a pattern of m (1..64) bytes, given by its masks,
// and a text: the column of the distance table kept as vertical deltas, one
// bit a row, and advanced a text byte at a time (Myers; Hyyro's form for the
// distance between whole strings).
std::size_t masked_levenshtein(const PatternMasks& masks, std::size_t m, std::string_view text) {
  const std::uint64_t top = std::uint64_t{1} << (m - 1);
  std::uint64_t pv = ~std::uint64_t{0};
  std::uint64_t mv = 0;
  std::size_t score = m;
  for (char c : text) {
    const std::uint64_t eq = masks[static_cast<unsigned char>(c)];
    const std::uint64_t xv = eq | mv;
    const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    std::uint64_t ph = mv | ~(xh | pv);
    std::uint64_t mh = pv & xh;
    if (ph & top) {
      ++score;
    } else if (mh & top) {
      --score;
    }
    // The first row grows by one a column: a horizontal +1 shifts in.
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return score;
}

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
// length, times 0.3 when both sound alike. The difference in length and the
// letter counts bound the distance from below, which settles most pairs
// without working it out.
std::optional<double> span_score_below(const PreparedCandidate& c, const PatternMasks& masks,
                                       const CustomWordIndex::Variant& v, double limit) {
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
  if (!(limit > score_of(letter_kind_bound(c.present, v.present)))) return std::nullopt;
  if (!(limit > score_of(letter_count_bound(c.counts, v.counts)))) return std::nullopt;
  double bound = limit * static_cast<double>(longest) / factor;
  std::size_t cap = bound >= static_cast<double>(longest) ? longest : static_cast<std::size_t>(bound) + 1;
  std::size_t distance = masked_levenshtein(masks, a, v.normalized);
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
    const char b = word[i];
    if (static_cast<unsigned char>(b) < 0x80) {
      ++i;
      if (b >= 'A' && b <= 'Z') out += static_cast<char>(b - 'A' + 'a');
      else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) out += b;
      continue;
    }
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
  const std::array<char, 4> code = sound_code_bytes(word);
  return std::string(code.data(), code.size());
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
  return capped_levenshtein(a, b, std::max(a.size(), b.size()));
}

std::size_t bit_parallel_levenshtein(std::string_view a, std::string_view b) {
  if (a.empty()) return b.size();
  if (a.size() > 64) return levenshtein(a, b);
  PatternMasks masks{};
  set_masks(masks, a);
  return masked_levenshtein(masks, a.size(), b);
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

CustomWordIndex::CustomWordIndex(std::vector<std::string> custom_words) : words_(std::move(custom_words)) {
  for (CustomWordVariant& v : custom_word_variants(words_)) {
    Variant prepared;
    prepared.letters_only = is_ascii_letters(v.normalized);
    if (prepared.letters_only) prepared.sound = sound_key(v.normalized);
    prepared.present = alnum_present(v.normalized);
    prepared.counts = alnum_counts(v.normalized);
    prepared.normalized = std::move(v.normalized);
    prepared.index = v.index;
    variants_.push_back(std::move(prepared));
  }
  by_length_.resize(kMaxCandidateChars + 1);
  for (std::size_t length = 1; length <= kMaxCandidateChars; ++length) {
    for (std::size_t k = 0; k < variants_.size(); ++k) {
      if (passes_length_gate(length, variants_[k].normalized.size())) {
        by_length_[length].push_back(static_cast<std::uint32_t>(k));
      }
    }
  }
}

std::string correct_custom_words(std::string_view text, const std::vector<std::string>& custom_words,
                                 double threshold) {
  return correct_custom_words(text, CustomWordIndex(custom_words), threshold);
}

std::string correct_custom_words(std::string_view text, const CustomWordIndex& index, double threshold) {
  const std::vector<CustomWordIndex::Variant>& variants = index.variants();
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

  PatternMasks masks{};
  std::string candidate;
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
      candidate.clear();
      for (std::size_t k = pos; k < pos + n; ++k) candidate += normalized[k];
      if (candidate.empty() || !is_ascii_alnum(candidate) || candidate.size() > kMaxCandidateChars) continue;

      bool letters = is_ascii_letters(candidate);
      const PreparedCandidate prepared_candidate{candidate, letters, letters ? sound_key(candidate) : 0u,
                                                 alnum_present(candidate), alnum_counts(candidate)};
      set_masks(masks, candidate);
      // A variant only matters when it beats the threshold, the best score of
      // this span so far (an equal score keeps the earlier variant) and that of
      // the longer spans (an equal score keeps the longer span).
      std::optional<Winner> span_best;
      for (std::uint32_t k : index.variants_for_length(candidate.size())) {
        const CustomWordIndex::Variant& v = variants[k];
        double limit = threshold;
        if (best) limit = std::min(limit, best->score);
        if (span_best) limit = std::min(limit, span_best->score);
        if (auto score = span_score_below(prepared_candidate, masks, v, limit)) {
          span_best = Winner{*score, v.index, n};
        }
      }
      clear_masks(masks, candidate);
      if (span_best && (!best || span_best->score < best->score)) best = span_best;
    }

    if (best) {
      std::string replacement = cased_replacement(words[pos], index.words()[best->index]);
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
