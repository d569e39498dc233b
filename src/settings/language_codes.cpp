/*
 * Turns language tags into primary codes and Chinese locales into a script. Letters are ASCII
 * lower-cased where asked, and the primary subtag is cut at the first hyphen or underscore with
 * four older codes renamed. A Chinese or Cantonese locale is split into all its subtags, which are
 * searched for script and region markers.
 */
#include "settings/language_codes.h"

#include <algorithm>
#include <vector>

namespace korva::settings {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string primary_language_code(std::string_view tag) {
  // With no separator, find_first_of gives npos and substr keeps the whole tag; an empty tag gives
  // an empty code.
  std::string_view primary = tag.substr(0, tag.find_first_of("-_"));
  if (primary == "no") return "nb";
  if (primary == "tl") return "fil";
  if (primary == "iw") return "he";
  if (primary == "jw") return "jv";
  return std::string(primary);
}

std::string canonical_language_code(std::string_view tag) {
  return primary_language_code(ascii_lower(tag));
}

std::optional<ChineseScript> chinese_script_from_locale(std::string_view tag) {
  std::string lower = ascii_lower(tag);
  std::replace(lower.begin(), lower.end(), '_', '-');
  std::vector<std::string_view> subtags;
  std::string_view rest = lower;
  for (;;) {
    std::size_t dash = rest.find('-');
    subtags.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  auto has = [&subtags](std::string_view s) {
    // Skips the primary subtag, which the loop always pushes first, so subtags is never empty. For
    // "zh_Hant_HK" the subtags are zh, hant and hk, and "hk" wins because it is tested before
    // "hant".
    return std::find(subtags.begin() + 1, subtags.end(), s) != subtags.end();
  };
  if (subtags[0] == "zh") {
    if (has("hans")) return ChineseScript::Simplified;
    if (has("hk") || has("mo")) return ChineseScript::TraditionalHk;
    if (has("hant") || has("tw")) return ChineseScript::TraditionalTw;
    return ChineseScript::Simplified;
  }
  if (subtags[0] == "yue") {
    if (has("hans")) return ChineseScript::Simplified;
    if (has("tw")) return ChineseScript::TraditionalTw;
    return ChineseScript::TraditionalHk;
  }
  return std::nullopt;
}

}  // namespace korva::settings
