/*
 * Gives the English display name of a language tag, as used in translation prompts. The tag is
 * trimmed, lower-cased and has "_" turned into "-". The whole result is looked up in the regional
 * table first, then only its primary subtag, cut by base_language, in the primary table. When
 * neither table matches, the trimmed tag comes back in its original case.
 */
#include "crosslang/language_names.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/text.h"
#include "crosslang/language_tags.h"

namespace korva::crosslang {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Whole tags, after trimming, "_" to "-" and ASCII lower case.
constexpr Entry kRegional[] = {
    {"zh-hant", "Traditional Chinese"}, {"zh-tw", "Traditional Chinese"},
    {"zh-hk", "Traditional Chinese"},   {"zh-mo", "Traditional Chinese"},
    {"zh-hans", "Simplified Chinese"},  {"zh-cn", "Simplified Chinese"},
    {"zh-sg", "Simplified Chinese"},    {"es-419", "Latin American Spanish"},
    {"es-mx", "Latin American Spanish"}, {"es-ar", "Latin American Spanish"},
    {"es-co", "Latin American Spanish"}, {"es-cl", "Latin American Spanish"},
    {"es-es", "European Spanish"},      {"pt-br", "Brazilian Portuguese"},
    {"pt-pt", "European Portuguese"},   {"en-gb", "British English"},
    {"en-us", "American English"},      {"fr-ca", "Canadian French"},
};

// Primary subtags.
constexpr Entry kPrimary[] = {
    {"ar", "Arabic"},     {"bg", "Bulgarian"},  {"bn", "Bengali"},    {"ca", "Catalan"},   {"cs", "Czech"},
    {"da", "Danish"},     {"de", "German"},     {"el", "Greek"},      {"en", "English"},   {"es", "Spanish"},
    {"fa", "Persian"},    {"fi", "Finnish"},    {"fil", "Filipino"},  {"fr", "French"},    {"he", "Hebrew"},
    {"hi", "Hindi"},      {"hu", "Hungarian"},  {"id", "Indonesian"}, {"it", "Italian"},   {"ja", "Japanese"},
    {"ko", "Korean"},     {"ms", "Malay"},      {"nb", "Norwegian"},  {"nl", "Dutch"},     {"no", "Norwegian"},
    {"pl", "Polish"},     {"pt", "Portuguese"}, {"ro", "Romanian"},   {"ru", "Russian"},   {"sk", "Slovak"},
    {"sv", "Swedish"},    {"sw", "Swahili"},    {"ta", "Tamil"},      {"th", "Thai"},      {"tl", "Filipino"},
    {"tr", "Turkish"},    {"uk", "Ukrainian"},  {"ur", "Urdu"},       {"vi", "Vietnamese"}, {"zh", "Chinese"},
};

template <std::size_t N>
std::optional<std::string_view> look_up(const Entry (&table)[N], std::string_view key) {
  // Linear scan where the first entry whose key equals `key` exactly wins, so keys must already be
  // in the normalised form.
  for (const Entry& e : table)
    if (e.first == key) return e.second;
  return std::nullopt;
}

}  // namespace

std::string language_name(std::string_view tag) {
  // Kept apart from `key` so the fallback returns the caller's own case.
  std::string trimmed = text::trim(tag);
  std::string key = text::ascii_lower(trimmed);
  // Done after lowering, so «pt_BR» becomes "pt-br" and matches its regional key.
  std::replace(key.begin(), key.end(), '_', '-');
  if (auto name = look_up(kRegional, key)) return std::string(*name);
  // base_language cuts at the first "-" or "_", so "en-au" gives "en" and then "English". Both
  // "nb" and "no" map to "Norwegian".
  if (auto name = look_up(kPrimary, base_language(key))) return std::string(*name);
  return trimmed;
}

}  // namespace korva::crosslang
