/*
 * Reads a language code out of a LanguageEvidence, renders it for debugging, and cuts the primary
 * subtag from a tag. Kinds that carry a code return it, a translation into English reports "en",
 * and Unknown reports none.
 */
#include "transcription/language_evidence.h"

#include <fmt/format.h>

#include "base/debug_form.h"

namespace korva::transcription {

std::optional<std::string> LanguageEvidence::language_code() const {
  switch (kind_) {
    case Kind::TranslatedToEnglish:
      return std::string("en");
    case Kind::Unknown:
      return std::nullopt;
    // Covers the five kinds that carry a code.
    default:
      return code_;
  }
}

std::string LanguageEvidence::debug() const {
  switch (kind_) {
    case Kind::UserSelected:
      return fmt::format("UserSelected({})", debug_quote(code_));
    case Kind::ModelConstrained:
      return fmt::format("ModelConstrained({})", debug_quote(code_));
    case Kind::ModelDetected:
      return fmt::format("ModelDetected({})", debug_quote(code_));
    case Kind::Detected:
      return fmt::format("Detected({})", debug_quote(code_));
    case Kind::TextDetected:
      return fmt::format("TextDetected({})", debug_quote(code_));
    case Kind::TranslatedToEnglish:
      return "TranslatedToEnglish";
    case Kind::Unknown:
      return "Unknown";
  }
  // Reached only for a value outside the enum.
  return "Unknown";
}

std::string_view primary_subtag(std::string_view tag) {
  // With no separator, find_first_of gives npos and substr clamps to the whole tag. For example,
  // "pt_BR" gives "pt" and "en" stays "en".
  return tag.substr(0, tag.find_first_of("-_"));
}

}  // namespace korva::transcription
