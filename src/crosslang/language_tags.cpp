/*
 * Brings language tags into the canonical codes of the cross-language features and picks the
 * user's language. normalize_language is the validating step. system_language,
 * effective_user_language and same_base_language all go through it and treat an empty result as no
 * language. base_language is a lighter cut: it only trims, stops at the first "-" or "_" and
 * lower-cases, without checking the subtag.
 */
#include "crosslang/language_tags.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "crosslang/memory_record.h"

namespace korva::crosslang {

namespace {

bool ascii_letters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::vector<std::string_view> split_dash(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t dash = s.find('-');
    // Always pushes at least one piece, so an empty tag yields one empty subtag and front() below
    // is valid.
    out.push_back(s.substr(0, dash));
    if (dash == std::string_view::npos) return out;
    s.remove_prefix(dash + 1);
  }
}

}  // namespace

std::string normalize_language(std::string_view tag) {
  std::string trimmed = text::trim(tag);
  std::replace(trimmed.begin(), trimmed.end(), '_', '-');
  std::vector<std::string_view> subtags = split_dash(trimmed);
  std::string primary = text::to_lower(subtags.front());
  // An empty or blank tag fails here, because its primary is empty.
  if (!ascii_letters(primary) || primary.size() < 2 || primary.size() > 3) return {};
  // Three-letter codes skip the regional cases, so «fil-PH» gives "fil".
  if (primary.size() == 3) return primary;
  auto has = [&](std::initializer_list<std::string_view> wanted) {
    // Any later subtag counts, so «zh-Hant-CN» matches "hant" and gives "zh-TW".
    for (std::size_t i = 1; i < subtags.size(); ++i) {
      std::string lower = text::to_lower(subtags[i]);
      if (std::find(wanted.begin(), wanted.end(), lower) != wanted.end()) return true;
    }
    return false;
  };
  if (primary == "pt" && has({"br"})) return "pt-BR";
  if (primary == "zh" && has({"hant", "tw", "hk", "mo"})) return "zh-TW";
  if (primary == "nb" || primary == "nn") return "no";
  return primary;
}

std::string system_language(platform::SystemSettings& system) {
  std::vector<std::string> languages = system.display_languages();
  if (!languages.empty()) {
    if (std::string code = normalize_language(languages.front()); !code.empty()) return code;
  }
  return "en";
}

std::string effective_user_language(const KorvaData& data, platform::SystemSettings& system) {
  if (data.user_language) {
    if (std::string code = normalize_language(*data.user_language); !code.empty()) return code;
  }
  return system_language(system);
}

std::string base_language(std::string_view tag) {
  std::string trimmed = text::trim(tag);
  return text::ascii_lower(std::string_view(trimmed).substr(0, trimmed.find_first_of("-_")));
}

bool same_base_language(std::string_view a, std::string_view b) {
  std::string na = normalize_language(a);
  std::string nb = normalize_language(b);
  if (na.empty() || nb.empty()) return false;
  // Chinese codes compare whole, while other codes compare only up to "-", so "pt-BR" and "pt"
  // match.
  if (na.starts_with("zh") || nb.starts_with("zh")) return na == nb;
  return na.substr(0, na.find('-')) == nb.substr(0, nb.find('-'));
}

}  // namespace korva::crosslang
