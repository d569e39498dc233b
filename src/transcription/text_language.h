// Settling the language of a transcript from its text, for when nothing else
// told us: an n-gram text-language detector limited to the languages the
// loaded model speaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::transcription {

// Detector languages are named by ISO 639-3 codes; Mandarin Chinese is "cmn".
inline constexpr std::string_view kMandarin = "cmn";

struct TextLanguageGuess {
  std::string language;     // ISO 639-3 code
  double confidence = 0.0;  // 0..1
};

class TextLanguageDetector {
 public:
  virtual ~TextLanguageDetector() = default;
  // Whether the detector can name this language.
  virtual bool knows(std::string_view iso639_3) const = 0;
  // The most likely language of the text, among `allowed` when that is given.
  virtual std::optional<TextLanguageGuess> detect(std::string_view text,
                                                  const std::vector<std::string>* allowed) const = 0;
};

// The process-wide detector (built on the compact language detector library).
const TextLanguageDetector& default_text_language_detector();

// The compact language detector's own reading of a text: its (at most three)
// candidate languages in its order, each with the share of the text written
// in it (0..1; a language it splits by script, such as Chinese, is one
// candidate with the shares added up), and whether it calls the answer
// reliable. Candidates it cannot name by a language code are left out.
struct TextLanguageCandidates {
  std::vector<TextLanguageGuess> candidates;  // ISO 639-3 codes
  bool reliable = false;
};
TextLanguageCandidates compact_language_candidates(std::string_view text);

// Results at or below this confidence are not trusted.
inline constexpr double kTextLanguageReliability = 0.9;

// The detector languages (ISO 639-3) that the model's language codes name and
// the detector knows, in order, without repeats.
std::vector<std::string> detector_allow_list(const std::vector<std::string>& model_languages,
                                             const TextLanguageDetector& detector);

// The two-letter code of the text's language, when the detector names it
// reliably; none otherwise. With no model languages every detector language
// may be chosen; with model languages none of which the detector knows,
// nothing is detected.
std::optional<std::string> detect_text_language(std::string_view text,
                                                const std::vector<std::string>& model_languages,
                                                const TextLanguageDetector& detector);

}  // namespace korva::transcription
