// The conversation memory as one record: per chat conversation its language
// and its partners' tone, and the user's own preferences of the cross-language
// features. The record, its stored JSON form (read tolerantly, written with
// sorted members) and the rule that changes a conversation's language.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korva::crosslang {

// At most this many conversations are remembered, and this many recent languages.
inline constexpr std::size_t kMaxConversations = 500;
inline constexpr std::size_t kMaxRecentLanguages = 6;

// How a conversation's language was learned. Detection never replaces a choice.
enum class ConversationLanguageSource { Detected, Chosen };
// How a conversation's tone was learned. Deduction never replaces a choice.
enum class ToneSource { Detected, Chosen };
// How formal the conversation is.
enum class Register { Casual, Neutral, Formal };
// The form of address, for languages that have one.
enum class Address { Familiar, Polite, Honorific };
enum class EmojiUse { None, Some, Lots };
enum class MessageLength { Short, Medium, Long };

// The stored names ("detected", "casual", ...) and their readers; a reader
// accepts exactly the lower-case names.
std::string_view name(ConversationLanguageSource v);
std::string_view name(ToneSource v);
std::string_view name(Register v);
std::string_view name(Address v);
std::string_view name(EmojiUse v);
std::string_view name(MessageLength v);
std::optional<ConversationLanguageSource> conversation_language_source_named(std::string_view n);
std::optional<ToneSource> tone_source_named(std::string_view n);
std::optional<Register> register_named(std::string_view n);
std::optional<Address> address_named(std::string_view n);
std::optional<EmojiUse> emoji_use_named(std::string_view n);
std::optional<MessageLength> message_length_named(std::string_view n);

// The style of a conversation's partners.
struct ToneProfile {
  std::string language;                    // language of the messages described
  Register register_ = Register::Neutral;  // "register" on the wire (a C++ keyword)
  std::optional<Address> address;
  EmojiUse emoji = EmojiUse::None;
  MessageLength length = MessageLength::Short;
  bool lowercase = false;
  bool final_period = false;
  bool bare_endings = false;
  bool expressive = false;
  std::optional<std::string> laughter;
  std::uint32_t samples = 0;  // 0: no observed style
  bool operator==(const ToneProfile&) const = default;
};

struct ConversationTone {
  ToneProfile profile;
  ToneSource source = ToneSource::Detected;
  std::int64_t updated_at = 0;  // Unix seconds
  bool operator==(const ConversationTone&) const = default;
};

struct ConversationEntry {
  std::string app;
  std::string title;
  std::string language;  // a normalised code
  ConversationLanguageSource source = ConversationLanguageSource::Detected;
  std::int64_t updated_at = 0;  // Unix seconds of the last change of language, source or picked tone
  std::optional<ConversationTone> tone;
  bool operator==(const ConversationEntry&) const = default;
};

// Id, application and cleaned title of a conversation (see conversation_key.h).
struct ConversationKey {
  std::string id;
  std::string app;
  std::string title;
  bool operator==(const ConversationKey&) const = default;
};

struct KorvaData {
  std::optional<std::string> user_language;  // none: the system language applies
  std::map<std::string, ConversationEntry> conversations;  // by id, byte order
  std::vector<std::string> recent_languages;  // newest first
  bool defaults_applied = false;
  bool read_context = true;
  bool back_translation = true;

  // Sets the language of the conversation of `key`, inserting it when new.
  // The language is normalised first; one that normalises to nothing changes
  // nothing. A detected language never replaces a chosen one, and a change
  // that alters neither language nor source leaves the entry as it is. An
  // accepted change refreshes the title (the app stays as first stored) and
  // the time; an insertion beyond kMaxConversations removes the least recently
  // updated conversation (the smallest id among equal times). Every accepted
  // change puts the language first among the recent languages. True when the
  // record changed.
  bool set_conversation_language(const ConversationKey& key, std::string_view language,
                                 ConversationLanguageSource source, std::int64_t now);
  // Moves `language` (compared byte for byte) to the front of the recent
  // languages and keeps the first kMaxRecentLanguages.
  void push_recent_language(std::string_view language);

  bool operator==(const KorvaData&) const = default;
};

// The record from its stored form; nullopt when the value cannot be read: it
// is not an object or any member, at any depth, is invalid, except a
// conversation's tone, which is dropped alone when it is invalid. Missing
// members take their defaults; unknown members are ignored; texts are taken
// as stored.
std::optional<KorvaData> read_memory(const nlohmann::json& value);

struct SerializeError {
  std::string text;
  const std::string& display() const { return text; }
};

// The stored form: members sorted by name in every object; "read_context" and
// "back_translation" only when false; a conversation's "tone" only when it has
// one; "user_language", "address" and "laughter" null when absent. Fails on a
// text that is not valid UTF-8, which the store could not keep as it is.
std::expected<nlohmann::json, SerializeError> serialize(const KorvaData& data);

}  // namespace korva::crosslang
