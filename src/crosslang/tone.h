// How a conversation's partners write, deduced from their recent messages:
// register, form of address, emoji use, message length, writing habits and
// their usual laughter. Pure computation over texts; the word tables and
// laughter patterns come from tone_words.json, compiled in and read once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crosslang/memory_record.h"

namespace korva::crosslang::tone {

// Only the start of a message is analysed, in characters.
inline constexpr std::size_t kMaxAnalysedChars = 1000;

// What one message shows.
struct MessageSignals {
  std::vector<std::string> laughs;  // laughter labels in the order found (may repeat)
  std::uint32_t familiar = 0;       // evidence of each form of address
  std::uint32_t polite = 0;
  std::uint32_t honorific = 0;
  float words = 0.0f;               // words, a CJK character counting half
  bool casual = false;              // slang or laughter
  bool formal = false;              // a formal phrase of the language
  bool emoji = false;               // an emoji, emoji code or emoticon
  bool final_period = false;        // ends with a full stop (not an ellipsis)
  bool bare_ending = false;         // ends on a letter or digit
  bool expressive = false;          // "!!", "?!", "...", "…" or a stretched letter
  std::optional<bool> starts_lowercase;  // none: no letter, or the first has no case
  bool operator==(const MessageSignals&) const = default;
};

// The signals of one message in `language` (a lower-case primary subtag such
// as "fr"; tables are chosen by the exact code, so "pt-br" chooses none). None
// when nothing is left once code, links, mentions, handles and tags are
// masked and the text is trimmed.
std::optional<MessageSignals> analyze_message(std::string_view text, std::string_view language);

// The profile of `samples` (oldest first) in `language`; the neutral profile
// with 0 samples when no message has anything to analyse. Never fails, keeps
// no state: the same samples always give the same profile.
ToneProfile infer(std::span<const std::string> samples, std::string_view language);

}  // namespace korva::crosslang::tone
