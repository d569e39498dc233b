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
// The same reading when the detector is first told that the text is likely
// written in `hint` (ISO 639-3): its language hint, a head start of a few
// n-grams' worth in each stretch of text it scores, which overturns only a
// narrow win of another language. The hint also shuts the hinted language's
// close relatives out whatever the text says (see compact_close_relatives).
// A hint the detector does not know reads the text without one.
TextLanguageCandidates compact_language_candidates(std::string_view text, std::string_view hint);
// Whether the detector holds two languages (ISO 639-3) for close relatives,
// such as Spanish and Portuguese, between which its hint decides outright.
bool compact_close_relatives(std::string_view a, std::string_view b);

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
