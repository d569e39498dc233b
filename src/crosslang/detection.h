// The language of a chat text, among eighteen languages, or no answer. The
// text is first stripped of what is not language (code, links, addresses,
// mentions, emoji codes, digits, symbols); short or ambiguous texts get no
// answer rather than a guess, and the detector is not consulted at all when
// too few letters remain.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::crosslang {

// The languages a detection can answer, as two-letter codes, in the order
// that breaks ties between equal confidences (alphabetical by English name).
inline constexpr std::array<std::string_view, 18> kDetectionLanguages{
    "ar", "zh", "nl", "en", "fr", "de", "hi", "id", "it", "ja", "ko", "pl", "pt", "ru", "es", "th", "tr", "vi"};

struct LanguageConfidence {
  std::string_view language;  // one of kDetectionLanguages
  double confidence = 0.0;    // 0..1
  bool operator==(const LanguageConfidence&) const = default;
};

// A detector's confidence in each detection language.
class LanguageScorer {
 public:
  virtual ~LanguageScorer() = default;
  // One pair per language of kDetectionLanguages, by falling confidence, ties
  // in table order. Called from several threads at once.
  virtual std::vector<LanguageConfidence> confidences(std::string_view text) const = 0;
  // The same list once the detector is told beforehand that the text is
  // likely written in `toward`, for a text it reads as `from`: a head start
  // worth a few n-grams, which overturns only a narrow win. None when the
  // detector has no such fair nudge between the two languages; the default
  // has none at all.
  virtual std::optional<std::vector<LanguageConfidence>> nudged_confidences(std::string_view text,
                                                                            std::string_view toward,
                                                                            std::string_view from) const;
};

// The process-wide scorer over the compact language detector, built on first
// use: a language's confidence is its share of the text when the detector
// calls its reading reliable (the Chinese scripts counted together), else 0.
// Its nudge is the detector's language hint, except between languages the
// detector holds for close relatives (Spanish and Portuguese), where a hint
// decides outright whatever the text says.
const LanguageScorer& compact_language_scorer();

// The text with code blocks and spans, links, e-mail addresses, mention and
// custom-emoji tokens, @- and #-tags and emoji short codes replaced by spaces,
// then every character that is not a letter, white space or a kept
// punctuation mark made a space, and the pieces joined by single spaces.
std::string prepare_for_detection(std::string_view text);

// Characters with the Unicode Alphabetic property.
std::size_t count_letters(std::string_view text);
// Runs of non-white-space characters that hold at least one letter.
std::size_t count_words(std::string_view text);

// The code of the text's language, or none. Accepted: a top confidence of at
// least 0.99, or at least 8 letters in at least 2 words with a top confidence
// of at least 0.4 that leads the second by at least 0.25. In scripts written
// without spaces between words (Chinese, Japanese, Thai and the like) white
// space says nothing of words, so two letters of theirs count as the two
// words. Fewer than 3 letters after masking answer none without asking (or
// building) the scorer.
std::optional<std::string> detect_language(std::string_view text);
std::optional<std::string> detect_language(std::string_view text, const LanguageScorer& scorer);

// The language of a text about to be translated into `target`, as the source
// of that translation: detect_language's answer, except that an answer naming
// the target's language (popup::same_language) stands only when it is no
// close call; otherwise none. That answer is what sends nothing and shows the
// text as it is, so a close call must neither withhold a translation nor be
// shown as the text's language. A reading is a close call when a nudge toward
// another language of the table that writes one of the text's scripts makes
// the detector read that language instead (its own confidence cannot tell: a
// few words won by a hair read as reliable and as whole as a long text). A
// text with letters of a script that only the reading's language writes
// (kana, Hangul, Thai, Cyrillic, Arabic, Devanagari among the table's) is no
// close call. Only the first kCloseCallBytes of the masked text are nudged,
// so that a long selection costs no more than a message.
std::optional<std::string> detect_source_language(std::string_view text, std::string_view target);
std::optional<std::string> detect_source_language(std::string_view text, std::string_view target,
                                                  const LanguageScorer& scorer);
inline constexpr std::size_t kCloseCallBytes = 1024;

// The text the start-up warm-up detects.
inline constexpr std::string_view kWarmUpText = "warm up the language models";

// Starts a background thread that detects kWarmUpText once and drops the
// answer, so that the masks, the detector and the models such a text needs
// are ready before the first action. Without a scorer: the process-wide one.
void warm_up_language_detector(std::shared_ptr<const LanguageScorer> scorer = nullptr);

}  // namespace korva::crosslang
