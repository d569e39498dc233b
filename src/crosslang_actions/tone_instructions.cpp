/*
 * Turns a conversation's remembered tone profile into a short English instruction. Small mappers
 * turn the register, form of address and message length into fixed phrases, and
 * build_register_instructions gathers them into parts joined with "; ". The style part is itself a
 * list joined with ", ". Languages are matched as exact lowercase codes, so anything else falls to
 * generic phrases.
 */
#include "crosslang_actions/tone_instructions.h"

#include <string_view>
#include <vector>

namespace korva::crosslang_actions {

namespace {

using crosslang::Address;
using crosslang::EmojiUse;
using crosslang::MessageLength;
using crosslang::Register;

// The return after the switch covers values outside the listed enumerators. The Formal phrase
// contains a comma but stays a single "; " part.
std::string_view register_part(Register r) {
  switch (r) {
    case Register::Casual: return "casual";
    case Register::Neutral: return "neutral";
    case Register::Formal: return "polite, formal";
  }
  return "neutral";
}

std::string_view address_part(std::string_view language, Address address) {
  const bool familiar = address == Address::Familiar;
  // The comparison is exact, so "FR" or "fr-CA" get the generic phrase at the end.
  if (language == "fr") return familiar ? R"(address them as "tu")" : R"(address them as "vous")";
  if (language == "es") return familiar ? R"(address them as "tú")" : R"(address them as "usted")";
  if (language == "de") return familiar ? R"(address them as "du")" : R"(address them as "Sie")";
  if (language == "it") return familiar ? R"(address them as "tu")" : R"(address them as "Lei")";
  if (language == "pt")
    return familiar ? R"(address them as "você" or "tu", never "o senhor")" : R"(address them as "o senhor" / "a senhora")";
  // Japanese and Korean alone tell polite and honorific speech apart.
  if (language == "ja") {
    if (familiar) return "plain form (tameguchi), no desu/masu";
    // Here any address that is neither Familiar nor Polite gets the honorific phrase.
    return address == Address::Polite ? "polite desu/masu form" : "keigo (honorific and humble forms)";
  }
  if (language == "ko") {
    if (familiar) return "banmal, no -yo endings";
    return address == Address::Polite ? "polite -yo endings (haeyo-che)" : "formal -seumnida endings (hasipsio-che)";
  }
  // Other languages tell only Familiar apart from everything else.
  return familiar ? "informal form of address" : "formal form of address";
}

std::string_view length_hint(MessageLength length) {
  switch (length) {
    case MessageLength::Short: return "short messages";
    case MessageLength::Medium: return "messages of a sentence or two";
    case MessageLength::Long: return "long messages";
  }
  return "short messages";
}

// Scripts without capitals end a sentence with a period all the same.
bool without_capitals(std::string_view language) {
  // Used only to word the final-period style for these scripts.
  return language == "ja" || language == "ko" || language == "zh" || language == "th";
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    // A separator is added only once `out` holds something, so an empty leading part is swallowed
    // without one.
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

}  // namespace

std::string build_register_instructions(const crosslang::ToneProfile& profile) {
  std::vector<std::string> parts{std::string(register_part(profile.register_))};
  if (profile.address) parts.emplace_back(address_part(profile.language, *profile.address));
  // With no samples the whole style part is left out, whatever the lowercase or punctuation flags
  // say.
  if (profile.samples != 0) {
    std::vector<std::string> style{std::string(length_hint(profile.length))};
    if (profile.lowercase) style.emplace_back("mostly lowercase");
    // bare_endings wins over final_period, and lowercase suppresses the period phrase. For
    // example, Short length with lowercase and final_period set gives "short messages, mostly
    // lowercase".
    if (profile.bare_endings) {
      style.emplace_back("little punctuation");
    } else if (!profile.lowercase && profile.final_period) {
      style.emplace_back(without_capitals(profile.language) ? "full sentences ending with a period"
                                                            : "full sentences with capitals and periods");
    }
    if (profile.expressive) style.emplace_back("expressive punctuation");
    parts.push_back(join(style, ", "));
  }
  if (profile.emoji == EmojiUse::Lots) parts.emplace_back("emoji-heavy");
  if (profile.laughter) parts.push_back("laughs with \"" + *profile.laughter + "\"");
  // For example, Formal register, language "de", a non-familiar address and no samples, emoji or
  // laughter give: polite, formal; address them as "Sie".
  return join(parts, "; ");
}

}  // namespace korva::crosslang_actions
