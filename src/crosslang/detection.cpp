#include "crosslang/detection.h"

#include <algorithm>

#include "base/text.h"
#include "base/thread.h"
#include "popup/language.h"
#include "transcription/iso639.h"
#include "transcription/text_language.h"
#include "transcription/unicode_chars.h"

namespace korva::crosslang {

namespace chars = transcription::chars;

namespace {

// What is not language in a chat text, in the order the masks apply.
struct DetectionMasks {
  std::array<text::Regex, 8> masks{
      text::Regex::must(R"((?s)```.*?(```|$))"),                 // fenced code, to the end when unclosed
      text::Regex::must(R"(`[^`\n]*`)"),                         // inline code
      text::Regex::must(R"((?i)\b(?:https?://|www\.)\S+)"),      // web links
      text::Regex::must(R"(\b[\w.+-]+@[\w-]+\.[\w.]+\b)"),       // e-mail addresses
      text::Regex::must(R"(<(?:@[!\&]?|#)\d+>)"),                // user, role and channel tokens
      text::Regex::must(R"(<a?:\w+:\d+>)"),                      // custom emoji tokens
      text::Regex::must(R"((?:^|\s)[@#][\w.\-]+)"),              // mentions and hashtags
      text::Regex::must(R"(:[a-z0-9_+\-]+:)"),                   // emoji short codes
  };
};

// Never destroyed, like the scorer below: the start-up warm-up runs on a
// thread nobody waits for, which may still be detecting while the process runs
// its exit handlers.
const DetectionMasks& detection_masks() {
  static const DetectionMasks* const m = new DetectionMasks();
  return *m;
}

bool kept_mark(char32_t c) {
  switch (c) {
    case U'!': case U'\'': case U',': case U'-': case U'.': case U'?':
    case U'\u00A1': case U'\u00BF': case U'\u2019': case U'\u3001': case U'\u3002': case U'\uFF01': case U'\uFF1F':
      return true;
    default:
      return false;
  }
}

class CompactScorer final : public LanguageScorer {
 public:
  CompactScorer() {
    for (std::string_view code : kDetectionLanguages) {
      if (code == "zh") {
        detector_codes_.emplace_back(transcription::kMandarin);
      } else {
        auto three = transcription::iso639_3_from_1(code);
        detector_codes_.emplace_back(three ? *three : std::string_view());
      }
    }
  }

  std::vector<LanguageConfidence> confidences(std::string_view text) const override {
    transcription::TextLanguageCandidates read = transcription::compact_language_candidates(text);
    std::vector<LanguageConfidence> out;
    out.reserve(kDetectionLanguages.size());
    for (std::size_t i = 0; i < kDetectionLanguages.size(); ++i) {
      double confidence = 0.0;
      if (read.reliable) {
        for (const transcription::TextLanguageGuess& c : read.candidates)
          if (c.language == detector_codes_[i]) confidence = c.confidence;
      }
      out.push_back({kDetectionLanguages[i], confidence});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const LanguageConfidence& a, const LanguageConfidence& b) { return a.confidence > b.confidence; });
    return out;
  }

 private:
  std::vector<std::string_view> detector_codes_;  // ISO 639-3, in table order
};

// `masked` is the text as prepare_for_detection left it.
template <class Scorer>
std::optional<std::string> decide(const std::string& masked, Scorer&& scorer) {
  if (masked.empty()) return std::nullopt;
  std::size_t letters = count_letters(masked);
  if (letters < 3) return std::nullopt;
  std::size_t words = count_words(masked);
  std::vector<LanguageConfidence> list = scorer().confidences(masked);
  if (list.empty()) return std::nullopt;
  const LanguageConfidence& top = list.front();
  double second = list.size() > 1 ? list[1].confidence : 0.0;
  bool accepted = top.confidence >= 0.99 ||
                  (letters >= 8 && words >= 2 && top.confidence >= 0.4 && top.confidence - second >= 0.25);
  if (!accepted) return std::nullopt;
  // Only a language of the table is ever answered.
  if (std::find(kDetectionLanguages.begin(), kDetectionLanguages.end(), top.language) == kDetectionLanguages.end())
    return std::nullopt;
  return std::string(top.language);
}

// Whether the detection of `masked` as `language` survives leaving out each
// of at most kHoldParts runs of its words in turn.
template <class Scorer>
bool holds(const std::string& masked, std::string_view language, Scorer&& scorer) {
  std::vector<std::string_view> words;  // what count_words counts; lone marks carry no language
  for (std::string_view piece : chars::split_whitespace(masked))
    if (count_letters(piece) > 0) words.push_back(piece);
  if (words.size() < 2) return false;
  const std::size_t parts = std::min(words.size(), kHoldParts);
  for (std::size_t part = 0; part < parts; ++part) {
    // Run `part` is words [begin, end): the runs differ in length by one word at most.
    const std::size_t begin = part * words.size() / parts;
    const std::size_t end = (part + 1) * words.size() / parts;
    std::string rest;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i >= begin && i < end) continue;
      if (!rest.empty()) rest += ' ';
      rest += words[i];
    }
    if (decide(rest, scorer) != language) return false;
  }
  return true;
}

template <class Scorer>
std::optional<std::string> decide_source(std::string_view input, std::string_view target, Scorer&& scorer) {
  std::string masked = prepare_for_detection(input);
  std::optional<std::string> language = decide(masked, scorer);
  if (!language || !popup::same_language(*language, target)) return language;
  if (holds(masked, *language, scorer)) return language;
  return std::nullopt;
}

const LanguageScorer& process_scorer() { return compact_language_scorer(); }

}  // namespace

const LanguageScorer& compact_language_scorer() {
  // Never destroyed: see detection_masks().
  static const CompactScorer* const scorer = new CompactScorer();
  return *scorer;
}

std::string prepare_for_detection(std::string_view input) {
  std::string masked(input);
  for (const text::Regex& mask : detection_masks().masks) masked = mask.replace_all(masked, " ");
  std::string out;
  out.reserve(masked.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < masked.size();) {
    char32_t c = chars::next(masked, i);
    if (chars::is_alphabetic(c) || kept_mark(c)) {
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      chars::append(out, c);
    } else {
      // White space, and everything else that became a space.
      pending_space = true;
    }
  }
  return out;
}

std::size_t count_letters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();)
    if (chars::is_alphabetic(chars::next(s, i))) ++n;
  return n;
}

std::size_t count_words(std::string_view s) {
  std::size_t words = 0;
  for (std::string_view piece : chars::split_whitespace(s)) {
    for (std::size_t i = 0; i < piece.size();) {
      if (chars::is_alphabetic(chars::next(piece, i))) {
        ++words;
        break;
      }
    }
  }
  return words;
}

std::optional<std::string> detect_language(std::string_view input) {
  return decide(prepare_for_detection(input), process_scorer);
}

std::optional<std::string> detect_language(std::string_view input, const LanguageScorer& scorer) {
  return decide(prepare_for_detection(input), [&scorer]() -> const LanguageScorer& { return scorer; });
}

std::optional<std::string> detect_source_language(std::string_view input, std::string_view target) {
  return decide_source(input, target, process_scorer);
}

std::optional<std::string> detect_source_language(std::string_view input, std::string_view target,
                                                  const LanguageScorer& scorer) {
  return decide_source(input, target, [&scorer]() -> const LanguageScorer& { return scorer; });
}

void warm_up_language_detector(std::shared_ptr<const LanguageScorer> scorer) {
  spawn_thread("language-detector-warm-up", [scorer = std::move(scorer)] {
    if (scorer) (void)detect_language(kWarmUpText, *scorer);
    else (void)detect_language(kWarmUpText);
  }).detach();
}

}  // namespace korva::crosslang
