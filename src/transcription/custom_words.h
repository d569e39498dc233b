// Correcting transcript words towards the user's custom words: a span of one
// to three words that, reduced to its letters and digits, is close to a custom
// word in spelling (and better still in sound) is replaced by that word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korva::transcription {

// One searchable form of a custom word and the index of the word it came from.
struct CustomWordVariant {
  std::string normalized;
  std::size_t index = 0;
  bool operator==(const CustomWordVariant&) const = default;
};

// The alphanumeric characters of `word`, each fully lower-cased, in order.
std::string normalize_word(std::string_view word);

struct WordPunctuation {
  std::string_view prefix;  // before the first alphanumeric character
  std::string_view suffix;  // after the last alphanumeric character
};
// A word without alphanumeric characters is all prefix and all suffix.
WordPunctuation split_word_punctuation(std::string_view word);

// The four-character sound code of a lower-case ASCII word. The first letter
// is kept as it is and not coded, so a following letter of the same group
// still gets its digit ("pfister" is "p123").
std::string sound_code(std::string_view word);

// Edit distance with unit-cost insertion, deletion and substitution of bytes
// (the callers pass ASCII only).
std::size_t levenshtein(std::string_view a, std::string_view b);
// The same when the distance is at most `cap`; cap + 1 otherwise.
std::size_t capped_levenshtein(std::string_view a, std::string_view b, std::size_t cap);

// The same, a machine word of the table's column at a time while the first
// string has at most 64 bytes.
std::size_t bit_parallel_levenshtein(std::string_view a, std::string_view b);

// At most two variants per custom word, in list order: the plain normalized
// form, and one with every '&' read as "and". Only forms of ASCII letters and
// digits are kept.
std::vector<CustomWordVariant> custom_word_variants(const std::vector<std::string>& custom_words);

// A list of custom words with what the correction needs of it worked out
// once: the variants with their sound codes and letter counts, and for every
// length a span can have, the variants close enough in length to be tried.
// Built when the list changes; read by any number of threads.
class CustomWordIndex {
 public:
  explicit CustomWordIndex(std::vector<std::string> custom_words);

  const std::vector<std::string>& words() const { return words_; }
  bool empty() const { return words_.empty(); }

  struct Variant {
    std::string normalized;
    std::size_t index = 0;  // of the custom word
    bool letters_only = false;
    std::uint32_t sound = 0;  // letters only: the sound code's four bytes
    std::uint64_t present = 0;  // a bit for each letter and digit it holds
    std::array<std::uint8_t, 36> counts{};  // of each letter and digit, saturating
  };
  const std::vector<Variant>& variants() const { return variants_; }
  // The variants a span of `length` characters is compared with, in list order.
  const std::vector<std::uint32_t>& variants_for_length(std::size_t length) const {
    return by_length_[length];
  }

 private:
  std::vector<std::string> words_;
  std::vector<Variant> variants_;
  std::vector<std::vector<std::uint32_t>> by_length_;  // 0 .. the longest span
};

// Replaces spans of one to three words that match a custom word closely
// enough (score strictly below `threshold`). The output words are joined by
// single spaces.
std::string correct_custom_words(std::string_view text, const CustomWordIndex& index, double threshold);
// The same, building the index on the way.
std::string correct_custom_words(std::string_view text, const std::vector<std::string>& custom_words,
                                 double threshold);

}  // namespace korva::transcription
