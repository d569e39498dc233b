// The one place where the engine's raw text becomes the text the user gets:
// language from the text when needed, Chinese script, custom words, filler
// words, stuttered repetitions and white space, in that order.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "transcription/chinese_script.h"
#include "transcription/language_evidence.h"
#include "transcription/text_language.h"

namespace korva::transcription {

class CustomWordIndex;
class CustomFillerPatterns;

// The settings the clean-up reads, as the caller read them for this transcription.
struct CleanupSettings {
  std::vector<std::string> custom_words;
  double word_correction_threshold = 0.18;
  bool filler_word_removal_enabled = true;
  std::optional<std::vector<std::string>> custom_filler_words;  // none: the built-in list
  ChineseScript chinese_script = ChineseScript::AsTranscribed;

  static CleanupSettings of(const settings::AppSettings& app);
  bool operator==(const CleanupSettings&) const = default;
};

// Clean-up settings with what applying them takes worked out once: the
// custom words' index and the user's filler patterns. Immutable, so one set
// of rules serves any number of transcriptions at once.
class CleanupRules {
 public:
  explicit CleanupRules(CleanupSettings settings);
  ~CleanupRules();
  CleanupRules(const CleanupRules&) = delete;
  CleanupRules& operator=(const CleanupRules&) = delete;

  const CleanupSettings& settings() const { return settings_; }
  const CustomWordIndex& custom_words() const { return *custom_words_; }
  // None when the built-in filler list applies.
  const CustomFillerPatterns* custom_fillers() const { return custom_fillers_.get(); }

 private:
  CleanupSettings settings_;
  std::unique_ptr<CustomWordIndex> custom_words_;
  std::unique_ptr<CustomFillerPatterns> custom_fillers_;
};

// The rules of the settings last asked for, built again only when the
// settings differ from those.
class CleanupRulesCache {
 public:
  std::shared_ptr<const CleanupRules> rules_for(const CleanupSettings& settings);

 private:
  std::mutex mutex_;
  std::shared_ptr<const CleanupRules> rules_;
};

// Writes a run of three or more words with the same lower-case form once.
// Only words made of letters alone start a run. Words are joined by single spaces.
std::string collapse_repeated_words(std::string_view text);

// Collapses every run of two or more white-space characters into one space and
// trims the ends; a text without any letter or digit becomes empty.
std::string clean_whitespace(std::string_view text);

// Cleans one transcript. Never fails: should any step fail, the raw text is
// returned as it came. `skip_custom_words` is set when the engine already got
// the custom words as its vocabulary; `model_languages` (may be empty) narrow
// the text-language detection.
std::string finish_transcript(const CleanupRules& rules, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages);
std::string finish_transcript(const CleanupRules& rules, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages,
                              const TextLanguageDetector& detector);
// The same with the rules built for this one transcript.
std::string finish_transcript(const CleanupSettings& settings, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages);
std::string finish_transcript(const settings::AppSettings& settings, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages);
// The same with a given text-language detector.
std::string finish_transcript(const CleanupSettings& settings, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages,
                              const TextLanguageDetector& detector);

}  // namespace korva::transcription
