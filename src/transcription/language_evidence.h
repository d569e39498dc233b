// How the language of a transcript was settled, with the code where the way
// carries one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva::transcription {

class LanguageEvidence {
 public:
  enum class Kind {
    UserSelected,
    ModelConstrained,
    ModelDetected,
    Detected,
    TextDetected,
    TranslatedToEnglish,
    Unknown,
  };

  static LanguageEvidence user_selected(std::string code) { return {Kind::UserSelected, std::move(code)}; }
  static LanguageEvidence model_constrained(std::string code) { return {Kind::ModelConstrained, std::move(code)}; }
  static LanguageEvidence model_detected(std::string code) { return {Kind::ModelDetected, std::move(code)}; }
  static LanguageEvidence detected(std::string code) { return {Kind::Detected, std::move(code)}; }
  static LanguageEvidence text_detected(std::string code) { return {Kind::TextDetected, std::move(code)}; }
  static LanguageEvidence translated_to_english() { return {Kind::TranslatedToEnglish, {}}; }
  static LanguageEvidence unknown() { return {Kind::Unknown, {}}; }

  Kind kind() const { return kind_; }
  // The carried code; "en" for a translation into English; none when unknown.
  std::optional<std::string> language_code() const;
  // `UserSelected("de")`, `TranslatedToEnglish`, ...
  std::string debug() const;

  bool operator==(const LanguageEvidence&) const = default;

 private:
  LanguageEvidence(Kind kind, std::string code) : kind_(kind), code_(std::move(code)) {}
  Kind kind_;
  std::string code_;
};

// The text of a language tag up to its first '-' or '_' (the whole tag when it
// has neither). No case change and no mapping of legacy codes.
std::string_view primary_subtag(std::string_view tag);

}  // namespace korva::transcription
