#include "crosslang/detection.h"

#include <unicode/uscript.h>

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
    return table_confidences(transcription::compact_language_candidates(text));
  }

  std::optional<std::vector<LanguageConfidence>> nudged_confidences(std::string_view text, std::string_view toward,
                                                                    std::string_view from) const override {
    const std::string_view hint = detector_code(toward);
    if (hint.empty() || transcription::compact_close_relatives(hint, detector_code(from))) return std::nullopt;
    return table_confidences(transcription::compact_language_candidates(text, hint));
  }

 private:
  std::string_view detector_code(std::string_view language) const {
    auto it = std::find(kDetectionLanguages.begin(), kDetectionLanguages.end(), language);
    if (it == kDetectionLanguages.end()) return {};
    return detector_codes_[static_cast<std::size_t>(it - kDetectionLanguages.begin())];
  }

  std::vector<LanguageConfidence> table_confidences(const transcription::TextLanguageCandidates& read) const {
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

  std::vector<std::string_view> detector_codes_;  // ISO 639-3, in table order
};

// The scripts that tell the detection languages apart, as bits.
enum ScriptBit : unsigned {
  kLatin = 1u << 0,
  kCyrillic = 1u << 1,
  kArabic = 1u << 2,
  kDevanagari = 1u << 3,
  kHan = 1u << 4,
  kKana = 1u << 5,
  kHangul = 1u << 6,
  kThai = 1u << 7,
};

// The scripts each language of kDetectionLanguages is written in, in table
// order: ar zh nl en fr de hi id it ja ko pl pt ru es th tr vi.
constexpr std::array<unsigned, kDetectionLanguages.size()> kLanguageScripts{
    kArabic, kHan, kLatin, kLatin, kLatin, kLatin, kDevanagari, kLatin, kLatin,
    kHan | kKana, kHangul, kLatin, kLatin, kCyrillic, kLatin, kThai, kLatin, kLatin};

unsigned script_bit(UScriptCode script) {
  switch (script) {
    case USCRIPT_LATIN: return kLatin;
    case USCRIPT_CYRILLIC: return kCyrillic;
    case USCRIPT_ARABIC: return kArabic;
    case USCRIPT_DEVANAGARI: return kDevanagari;
    case USCRIPT_HAN: return kHan;
    case USCRIPT_HIRAGANA: case USCRIPT_KATAKANA: case USCRIPT_KATAKANA_OR_HIRAGANA: return kKana;
    case USCRIPT_HANGUL: return kHangul;
    case USCRIPT_THAI: return kThai;
    default: return 0;
  }
}

// Scripts whose writers put no space between words.
bool spaceless(UScriptCode script) {
  switch (script) {
    case USCRIPT_HAN: case USCRIPT_HIRAGANA: case USCRIPT_KATAKANA: case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_BOPOMOFO: case USCRIPT_THAI: case USCRIPT_LAO: case USCRIPT_KHMER: case USCRIPT_MYANMAR:
      return true;
    default:
      return false;
  }
}

// What the acceptance rule and the close-call check count in a masked text.
struct TextCounts {
  std::size_t letters = 0;
  std::size_t words = 0;  // as count_words
  std::size_t spaceless_letters = 0;
  unsigned scripts = 0;  // the ScriptBits of the letters
};

TextCounts count_text(std::string_view masked) {
  TextCounts counts;
  bool word_has_letter = false;
  for (std::size_t i = 0; i < masked.size();) {
    const char32_t c = chars::next(masked, i);
    if (chars::is_whitespace(c)) {
      word_has_letter = false;
      continue;
    }
    if (!chars::is_alphabetic(c)) continue;
    ++counts.letters;
    if (!word_has_letter) ++counts.words;
    word_has_letter = true;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    if (U_FAILURE(status)) continue;
    counts.scripts |= script_bit(script);
    if (spaceless(script)) ++counts.spaceless_letters;
  }
  return counts;
}

// The language the acceptance rule takes from a confidence list, if any.
std::optional<std::string> accepted(const std::vector<LanguageConfidence>& list, const TextCounts& counts) {
  if (list.empty()) return std::nullopt;
  const LanguageConfidence& top = list.front();
  double second = list.size() > 1 ? list[1].confidence : 0.0;
  const bool enough_words = counts.words >= 2 || counts.spaceless_letters >= 2;
  bool accepted = top.confidence >= 0.99 ||
                  (counts.letters >= 8 && enough_words && top.confidence >= 0.4 && top.confidence - second >= 0.25);
  if (!accepted) return std::nullopt;
  // Only a language of the table is ever answered.
  if (std::find(kDetectionLanguages.begin(), kDetectionLanguages.end(), top.language) == kDetectionLanguages.end())
    return std::nullopt;
  return std::string(top.language);
}

// `masked` is the text as prepare_for_detection left it.
template <class Scorer>
std::optional<std::string> decide(const std::string& masked, Scorer&& scorer) {
  if (masked.empty()) return std::nullopt;
  const TextCounts counts = count_text(masked);
  if (counts.letters < 3) return std::nullopt;
  return accepted(scorer().confidences(masked), counts);
}

// The start of a masked text, at most kCloseCallBytes long, ending before a
// space where one comes in its second half.
std::string_view opening(std::string_view masked) {
  if (masked.size() <= kCloseCallBytes) return masked;
  std::size_t end = masked.rfind(' ', kCloseCallBytes);
  if (end == std::string_view::npos || end < kCloseCallBytes / 2) {
    end = kCloseCallBytes;
    while (end > 0 && (static_cast<unsigned char>(masked[end]) & 0xC0) == 0x80) --end;  // not inside a character
  }
  return masked.substr(0, end);
}

// Whether the reading of `masked` as `language` is a close call: a nudge
// toward another table language that writes one of its scripts makes the
// detector read that language.
template <class Scorer>
bool close_call(std::string_view masked, std::string_view language, Scorer&& scorer) {
  const std::string_view judged = opening(masked);
  const TextCounts counts = count_text(judged);
  unsigned own = 0;
  unsigned others = 0;
  for (std::size_t i = 0; i < kDetectionLanguages.size(); ++i)
    (kDetectionLanguages[i] == language ? own : others) |= kLanguageScripts[i];
  // Kana is Japanese, Hangul Korean: no other language could have won there.
  if ((counts.scripts & own & ~others) != 0) return false;
  for (std::size_t i = 0; i < kDetectionLanguages.size(); ++i) {
    const std::string_view rival = kDetectionLanguages[i];
    if (rival == language || (kLanguageScripts[i] & counts.scripts) == 0) continue;
    const auto nudged = scorer().nudged_confidences(judged, rival, language);
    if (nudged && accepted(*nudged, counts) == rival) return true;
  }
  return false;
}

template <class Scorer>
std::optional<std::string> decide_source(std::string_view input, std::string_view target, Scorer&& scorer) {
  std::string masked = prepare_for_detection(input);
  std::optional<std::string> language = decide(masked, scorer);
  if (!language || !popup::same_language(*language, target)) return language;
  if (close_call(masked, *language, scorer)) return std::nullopt;
  return language;
}

const LanguageScorer& process_scorer() { return compact_language_scorer(); }

}  // namespace

std::optional<std::vector<LanguageConfidence>> LanguageScorer::nudged_confidences(std::string_view, std::string_view,
                                                                                  std::string_view) const {
  return std::nullopt;
}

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
