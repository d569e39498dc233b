// English reference names of languages by their ISO 639 codes, from the
// ISO 639-3 code table compiled into the build.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace korva::feedback {

// One language of the ISO 639-3 table.
struct IsoLanguage {
  std::string_view alpha_3;
  std::string_view alpha_2;  // empty when the language has no ISO 639-1 code
  std::string_view name;     // the reference name, qualifiers included ("Nepali (macrolanguage)")
};

// Every language of the table, in the table's order. Generated at build time.
std::span<const IsoLanguage> iso_639_3_table();

// A two-letter code looked up as ISO 639-1, a three-letter one as ISO 639-3
// (lower case); the reference name without its parenthetical qualifier.
// None for other lengths and unknown codes.
std::optional<std::string_view> iso_language_name(std::string_view code);

}  // namespace korva::feedback
