#include "popup/language.h"

#include <string>

#include "base/text.h"

namespace korva::popup {

namespace {

std::string base_of(std::string_view tag) {
  std::string trimmed = text::trim(tag);
  return text::ascii_lower(std::string_view(trimmed).substr(0, trimmed.find_first_of("-_")));
}

}  // namespace

bool same_language(std::string_view a, std::string_view b) {
  std::string base = base_of(a);
  if (base != base_of(b)) return false;
  if (base != "zh") return true;
  // Simplified and traditional Chinese are different languages to translate
  // between, so Chinese tags must agree whole.
  return text::ascii_lower(text::trim(a)) == text::ascii_lower(text::trim(b));
}

}  // namespace korva::popup
