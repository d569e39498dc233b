// What a read of a conversation teaches the memory: the language its partners
// write in (when it is not the user's own) and, unless the user picked one,
// the tone they write with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crosslang/detection.h"
#include "crosslang/memory_record.h"
#include "crosslang/memory_store.h"

namespace korva::crosslang {

// The messages of a conversation as the screen reading found them.
struct ConversationRead {
  struct Message {
    std::string text;
    bool incoming = false;  // someone other than the user wrote it
    bool operator==(const Message&) const = default;
  };
  std::vector<Message> messages;      // oldest first
  std::optional<std::string> heading;  // the conversation's heading, when one was read
  bool operator==(const ConversationRead&) const = default;
};

// Text given to the language detector, in characters (the newest message is
// always taken whole), and messages given to the tone deduction.
inline constexpr std::size_t kLearningDetectionBudget = 1200;
inline constexpr std::size_t kMaxToneSamples = 30;
// A profile that shows only laughter or emoji needs this many messages.
inline constexpr std::uint32_t kMinWeakProfileSamples = 3;

// Learns from `read` and returns the detected language, or none when the read
// is unusable (no incoming message, or neither an own message nor a heading
// starting with "@"), no language is detected, or it is `user_language`.
// With `remember_language` the detected language is stored for `key` first.
// The deduced tone is stored when the conversation is remembered, the profile
// says something, the user did not pick a tone and it differs from the stored
// one; "korva://memory-changed" follows only a change of the tone. The memory
// is loaded and saved under its lock in every case that reaches the tone.
std::optional<std::string> learn_from_conversation(ConversationMemory& memory, const ConversationKey& key,
                                                   const ConversationRead& read, std::string_view user_language,
                                                   bool remember_language);
// The same with the given language scorer in place of the process-wide detector.
std::optional<std::string> learn_from_conversation(ConversationMemory& memory, const ConversationKey& key,
                                                   const ConversationRead& read, std::string_view user_language,
                                                   bool remember_language, const LanguageScorer& scorer);

// Whether a deduced profile is worth storing: it has a form of address or a
// register other than neutral, or, from at least kMinWeakProfileSamples
// messages, laughter or emoji.
bool is_distinctive(const ToneProfile& profile);

}  // namespace korva::crosslang
