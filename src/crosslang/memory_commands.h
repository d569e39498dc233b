// The commands through which the pages show and edit the conversation memory:
// the overview of the settings page, the user's language, a conversation's
// language and tone, forgetting conversations and the two switches. Every
// writer is one change under the memory lock, announced afterwards with
// "korva://memory-changed" whether or not anything changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "crosslang/memory_record.h"
#include "crosslang/memory_store.h"
#include "ipc/registry.h"

namespace korva::crosslang {

// A conversation's tone as the settings show it.
struct ToneInfo {
  Register register_ = Register::Neutral;
  std::optional<Address> address;
  std::string language;
  ToneSource source = ToneSource::Detected;
  bool operator==(const ToneInfo&) const = default;
};

// A remembered conversation, for the settings list.
struct ConversationInfo {
  std::string id;
  std::string app;
  std::string title;
  std::string language;
  ConversationLanguageSource source = ConversationLanguageSource::Detected;
  double updated_at = 0.0;  // Unix seconds
  std::optional<ToneInfo> tone;
  bool operator==(const ConversationInfo&) const = default;
};

struct KorvaOverview {
  std::optional<std::string> user_language;  // saved; none: follow the system
  std::string effective_user_language;
  std::string system_language;
  std::vector<ConversationInfo> conversations;  // most recently changed first
  std::vector<std::string> recent_languages;
  bool read_context = true;
  bool back_translation = true;
  bool operator==(const KorvaOverview&) const = default;
};

// The members in the order above; "updated_at" written as a floating number.
nlohmann::ordered_json to_json(const KorvaOverview& overview);

// korva_get_overview: reads without the memory lock.
KorvaOverview get_overview(ConversationMemory& memory);
// korva_set_user_language: the normalised code; none (null, or a text that is
// not a language) follows the system.
void set_user_language(ConversationMemory& memory, const std::optional<std::string>& language);
// korva_set_conversation_language: chooses the language of a remembered
// conversation (never creates one); true when it exists and the language
// normalises to a code.
bool set_conversation_language(ConversationMemory& memory, const std::string& id, const std::string& language);
// korva_forget_conversation
void forget_conversation(ConversationMemory& memory, const std::string& id);
// korva_clear_conversations: every conversation and the recent languages.
void clear_conversations(ConversationMemory& memory);
// korva_set_conversation_tone: a picked register replaces the tone whole
// (true when the conversation exists); none removes the tone (true when there
// was one).
bool set_conversation_tone(ConversationMemory& memory, const std::string& id, std::optional<Register> register_);
// korva_set_read_context and korva_set_back_translation.
void set_read_context(ConversationMemory& memory, bool enabled);
void set_back_translation(ConversationMemory& memory, bool enabled);

// The eight commands above, over the managed ConversationMemory.
void register_memory_commands(ipc::Registry& registry);

}  // namespace korva::crosslang

namespace korva::ipc {

// The named types of the memory commands, as the pages receive them; a
// register is also an argument.
template <>
struct Wire<crosslang::Register> {
  static json::Result<crosslang::Register> decode(const json::Node& v);
  static nlohmann::json encode(crosslang::Register v);
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<crosslang::Address> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<crosslang::ConversationLanguageSource> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<crosslang::ToneSource> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<crosslang::ToneInfo> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<crosslang::ConversationInfo> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<crosslang::KorvaOverview> {
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc
