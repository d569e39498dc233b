/*
 * Connects the conversation memory to the IPC layer. The ipc namespace describes the wire schema
 * of the types the settings show, and encodes and decodes Register by word. The crosslang part
 * holds the command bodies. Each change runs inside memory.update through change_and_announce,
 * which then emits the change notification, while get_overview loads one snapshot and builds a
 * newest-first list. register_memory_commands binds each body to a synchronous named command that
 * takes the shared ConversationMemory from the IPC state "conversation_memory".
 */
#include "crosslang/memory_commands.h"

#include <algorithm>
#include <array>
#include <utility>

#include "crosslang/language_tags.h"

namespace korva::ipc {

namespace {

// Module paths given to TypeIdentity::of, together with a type name, to identify each schema type.
constexpr std::string_view kCommandsModule = "src/korva/commands";
constexpr std::string_view kConversationModule = "src/korva/conversation";
constexpr std::string_view kKorvaModule = "src/korva/mod";
constexpr std::string_view kRecordHeader = "src/crosslang/memory_record.h";
constexpr std::string_view kCommandsHeader = "src/crosslang/memory_commands.h";

SchemaType text() { return SchemaType::prim(PrimitiveKind::String); }

// The position of a word in this array is cast straight to Register by decode, so the order must
// follow the enumerator values.
constexpr std::array<std::string_view, 3> kRegisterWords{"casual", "neutral", "formal"};

}  // namespace

json::Result<crosslang::Register> Wire<crosslang::Register>::decode(const json::Node& v) {
  auto index = json::read_unit_variant(v, kRegisterWords);
  // A word outside kRegisterWords comes back as the reader's error, unchanged.
  if (!index) return std::unexpected(index.error());
  return static_cast<crosslang::Register>(*index);
}
// Encoding goes through crosslang::name, not kRegisterWords, so both must spell the same words for
// a value to round-trip.
nlohmann::json Wire<crosslang::Register>::encode(crosslang::Register v) { return std::string(crosslang::name(v)); }
SchemaType Wire<crosslang::Register>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kKorvaModule, "Register");
  // The variant words given here match kRegisterWords.
  return types.define(id, " How formal the conversation is.", [&](TypeRegistry&) {
    return plain_enum(id, {{"casual", " Friends, slang, laughter, lowercase."},
                           {"neutral", " Nothing stands out either way."},
                           {"formal", " Polite formulas, formal address, full sentences."}});
  });
}

SchemaType Wire<crosslang::Address>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kKorvaModule, "Address");
  return types.define(id, " The form of address, for languages that have one.", [&](TypeRegistry&) {
    return plain_enum(id, {{"familiar", " T form: tu, du, tú, você; Japanese plain form; Korean banmal."},
                           {"polite", " V form: vous, Sie, usted, o senhor; desu/masu; Korean -yo."},
                           {"honorific", " Japanese keigo (honorific and humble forms); Korean -seumnida."}});
  });
}

SchemaType Wire<crosslang::ConversationLanguageSource>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kConversationModule, "ConversationLanguageSource");
  return types.define(id, " How a conversation's language was learned.", [&](TypeRegistry&) {
    return plain_enum(id, {{"detected", " Detected from a message read with `korva_read`."},
                           {"chosen", " Picked by the user. Detection never overrides it."}});
  });
}

SchemaType Wire<crosslang::ToneSource>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kConversationModule, "ToneSource");
  return types.define(id, " How a conversation's tone was learned.", [&](TypeRegistry&) {
    return plain_enum(id, {{"detected", " Deduced from the conversation's messages (`tone::infer`)."},
                           {"chosen", " Picked by the user. Deduction never overrides it."}});
  });
}

SchemaType Wire<crosslang::ToneInfo>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kCommandsModule, "ToneInfo");
  return types.define(id, " A conversation's tone, as the settings show it.", [&](TypeRegistry& r) {
    // Nullable because only some languages have a form of address.
    return structure(id, {field("register", Wire<crosslang::Register>::schema(r)),
                          field("address", SchemaType::nullable(Wire<crosslang::Address>::schema(r))),
                          field("language", text(), " Language the form of address belongs to (`fr`: tu/vous)."),
                          field("source", Wire<crosslang::ToneSource>::schema(r))});
  });
}

SchemaType Wire<crosslang::ConversationInfo>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kCommandsModule, "ConversationInfo");
  return types.define(id, " A remembered conversation, for the settings list.", [&](TypeRegistry& r) {
    return structure(id, {field("id", text()), field("app", text()), field("title", text()),
                          field("language", text()),
                          field("source", Wire<crosslang::ConversationLanguageSource>::schema(r)),
                          field("updated_at", SchemaType::prim(PrimitiveKind::Float64), " Unix seconds."),
                          field("tone", SchemaType::nullable(Wire<crosslang::ToneInfo>::schema(r)),
                                " The tone remembered for it, if any.")});
  });
}

SchemaType Wire<crosslang::KorvaOverview>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kCommandsModule, "KorvaOverview");
  return types.define(id, "", [&](TypeRegistry& r) {
    return structure(
        id, {field("user_language", SchemaType::nullable(text()), " Saved language; `None` = follow the system."),
             field("effective_user_language", text(), " The language actually used (saved or system)."),
             field("system_language", text()),
             field("conversations", SchemaType::list(Wire<crosslang::ConversationInfo>::schema(r)),
                   " Most recently changed first."),
             field("recent_languages", SchemaType::list(text())),
             field("read_context", SchemaType::prim(PrimitiveKind::Bool), " Read the conversation on screen (V1)."),
             field("back_translation", SchemaType::prim(PrimitiveKind::Bool),
                   " Show what a written message says, translated back (V1).")});
  });
}

}  // namespace korva::ipc

namespace korva::crosslang {

namespace {

using Json = nlohmann::ordered_json;

// An empty optional becomes JSON null, matching the nullable schema field.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The languages whose form of address a picked register sets.
constexpr std::array<std::string_view, 11> kAddressLanguages{"fr", "es", "de", "it", "pt", "ja",
                                                             "ko", "nl", "ru", "pl", "ca"};

std::optional<Address> picked_address(std::string_view language, Register picked) {
  if (std::find(kAddressLanguages.begin(), kAddressLanguages.end(), language) == kAddressLanguages.end())
    return std::nullopt;
  // Casual gives Familiar and Formal gives Polite; a pick never yields Honorific, and Neutral
  // leaves the address unset.
  switch (picked) {
    case Register::Casual: return Address::Familiar;
    case Register::Formal: return Address::Polite;
    case Register::Neutral: return std::nullopt;
  }
  // Reached only for a value outside the enumerators.
  return std::nullopt;
}

// A change under the memory lock, then the announcement.
template <class Change>
auto change_and_announce(ConversationMemory& memory, Change&& change) {
  using R = std::invoke_result_t<Change&, KorvaData&>;
  // In both branches the notification follows update, even when the change altered nothing or
  // returned false.
  if constexpr (std::is_void_v<R>) {
    memory.update([&](KorvaData& data) { change(data); });
    memory.emit_changed();
  } else {
    // R must be default-constructible, since it carries the callback's result out of update.
    R result{};
    memory.update([&](KorvaData& data) { result = change(data); });
    memory.emit_changed();
    return result;
  }
}

}  // namespace

// ordered_json keeps keys in insertion order, so each object follows the field order of the
// schemas above.
nlohmann::ordered_json to_json(const KorvaOverview& o) {
  Json conversations = Json::array();
  for (const ConversationInfo& c : o.conversations) {
    // A conversation with no tone keeps "tone": null.
    Json tone(nullptr);
    if (c.tone) {
      tone = {{"register", name(c.tone->register_)},
              {"address", c.tone->address ? Json(name(*c.tone->address)) : Json(nullptr)},
              {"language", c.tone->language},
              {"source", name(c.tone->source)}};
    }
    conversations.push_back({{"id", c.id},
                             {"app", c.app},
                             {"title", c.title},
                             {"language", c.language},
                             {"source", name(c.source)},
                             {"updated_at", c.updated_at},
                             {"tone", std::move(tone)}});
  }
  return {{"user_language", optional_text(o.user_language)},
          {"effective_user_language", o.effective_user_language},
          {"system_language", o.system_language},
          {"conversations", std::move(conversations)},
          {"recent_languages", o.recent_languages},
          {"read_context", o.read_context},
          {"back_translation", o.back_translation}};
}

KorvaOverview get_overview(ConversationMemory& memory) {
  // One load: every field below comes from this snapshot, except the system language.
  KorvaData data = memory.load();
  std::vector<std::pair<std::int64_t, ConversationInfo>> listed;
  for (const auto& [id, e] : data.conversations) {
    ConversationInfo info{id, e.app, e.title, e.language, e.source, static_cast<double>(e.updated_at), std::nullopt};
    // The tone starts as none and is filled only when the entry stores one.
    if (e.tone)
      info.tone = ToneInfo{e.tone->profile.register_, e.tone->profile.address, e.tone->profile.language, e.tone->source};
    listed.emplace_back(e.updated_at, std::move(info));
  }
  // Newest first; equal times stay in id order.
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  KorvaOverview o;
  o.user_language = data.user_language;
  // Resolved from the same snapshot, so it agrees with user_language above.
  o.effective_user_language = memory.effective_user_language(data);
  o.system_language = memory.system_language();
  // Drops the sort keys and moves each info into the result in sorted order.
  for (auto& [time, info] : listed) o.conversations.push_back(std::move(info));
  o.recent_languages = data.recent_languages;
  o.read_context = data.read_context;
  o.back_translation = data.back_translation;
  return o;
}

void set_user_language(ConversationMemory& memory, const std::optional<std::string>& language) {
  // None, and any tag that does not normalise, gives "", which is stored as none, meaning follow
  // the system. For example, «123» clears the saved language.
  std::string code = language ? normalize_language(*language) : std::string();
  change_and_announce(memory, [&](KorvaData& data) {
    data.user_language = code.empty() ? std::nullopt : std::optional(code);
  });
}

bool set_conversation_language(ConversationMemory& memory, const std::string& id, const std::string& language) {
  std::string lang = normalize_language(language);
  return change_and_announce(memory, [&](KorvaData& data) {
    auto it = data.conversations.find(id);
    // An unknown id, or a tag that is not a language, returns false and changes nothing.
    if (it == data.conversations.end() || lang.empty()) return false;
    // A choice always refreshes the time and the recent list, even when the
    // conversation already had this language as chosen.
    it->second.language = lang;
    it->second.source = ConversationLanguageSource::Chosen;
    // The time comes from the memory's clock, the same one learning uses when it stores a tone.
    it->second.updated_at = memory.now_seconds();
    data.push_recent_language(lang);
    return true;
  });
}

void forget_conversation(ConversationMemory& memory, const std::string& id) {
  // Erasing an unknown id changes nothing.
  change_and_announce(memory, [&](KorvaData& data) { data.conversations.erase(id); });
}

void clear_conversations(ConversationMemory& memory) {
  change_and_announce(memory, [](KorvaData& data) {
    // The user language and both switches are kept.
    data.conversations.clear();
    data.recent_languages.clear();
  });
}

bool set_conversation_tone(ConversationMemory& memory, const std::string& id, std::optional<Register> register_) {
  return change_and_announce(memory, [&](KorvaData& data) {
    auto it = data.conversations.find(id);
    if (it == data.conversations.end()) return false;
    ConversationEntry& e = it->second;
    if (!register_) {
      // Back to deduction: the next read may store a deduced tone again.
      bool had = e.tone.has_value();
      e.tone.reset();
      // True only when a tone, detected or chosen, was actually removed.
      return had;
    }
    std::int64_t now = memory.now_seconds();
    // Starts from a default profile; only language, register and address are set, and the
    // remaining fields keep their defaults.
    ToneProfile profile;
    // A stored tag such as "pt-BR" is cut to "pt" so that picked_address finds it.
    profile.language = base_language(e.language);
    profile.register_ = *register_;
    // Neutral, or a language outside kAddressLanguages, leaves the address unset.
    profile.address = picked_address(profile.language, *register_);
    e.tone = ConversationTone{std::move(profile), ToneSource::Chosen, now};
    // Refreshing updated_at moves the conversation to the top of the overview.
    e.updated_at = now;
    return true;
  });
}

void set_read_context(ConversationMemory& memory, bool enabled) {
  change_and_announce(memory, [&](KorvaData& data) { data.read_context = enabled; });
}

void set_back_translation(ConversationMemory& memory, bool enabled) {
  change_and_announce(memory, [&](KorvaData& data) { data.back_translation = enabled; });
}

void register_memory_commands(ipc::Registry& reg) {
  using ipc::Kind;
  using Memory = std::shared_ptr<ConversationMemory>;
  // Called once per command to build that command's state parameter.
  auto memory = [] { return ipc::state<ConversationMemory>("conversation_memory"); };

  // Each handler receives the shared memory as its first argument and forwards to the bodies
  // above.
  reg.add({"korva_get_overview", Kind::Sync, ""}, ipc::params(memory()),
          [](Memory m) -> ipc::Prewritten<KorvaOverview> {
            // Compact output, with non-ASCII kept as it is and invalid UTF-8 replaced instead of
            // throwing.
            return {to_json(get_overview(*m)).dump(-1, ' ', false, Json::error_handler_t::replace)};
          });
  reg.add({"korva_set_user_language", Kind::Sync, " `None` = follow the system language."},
          ipc::params(memory(), ipc::arg<std::optional<std::string>>("language")),
          [](Memory m, std::optional<std::string> language) { set_user_language(*m, language); });
  reg.add({"korva_set_conversation_language", Kind::Sync, ""},
          ipc::params(memory(), ipc::arg<std::string>("id"), ipc::arg<std::string>("language")),
          [](Memory m, std::string id, std::string language) { return set_conversation_language(*m, id, language); });
  reg.add({"korva_forget_conversation", Kind::Sync, ""}, ipc::params(memory(), ipc::arg<std::string>("id")),
          [](Memory m, std::string id) { forget_conversation(*m, id); });
  reg.add({"korva_clear_conversations", Kind::Sync, ""}, ipc::params(memory()),
          [](Memory m) { clear_conversations(*m); });
  reg.add({"korva_set_conversation_tone", Kind::Sync,
           " Pick a conversation's register (`Some`), kept over what korva deduces,\n"
           " or go back to the deduced one (`None`)."},
          ipc::params(memory(), ipc::arg<std::string>("id"), ipc::arg<std::optional<Register>>("register")),
          [](Memory m, std::string id, std::optional<Register> picked) {
            // False for an unknown id, or when clearing a conversation that had no tone.
            return set_conversation_tone(*m, id, picked);
          });
  reg.add({"korva_set_read_context", Kind::Sync, " Turn reading the conversation on screen on or off."},
          ipc::params(memory(), ipc::arg<bool>("enabled")),
          [](Memory m, bool enabled) { set_read_context(*m, enabled); });
  reg.add({"korva_set_back_translation", Kind::Sync, " Turn the back-translation of written messages on or off."},
          ipc::params(memory(), ipc::arg<bool>("enabled")),
          [](Memory m, bool enabled) { set_back_translation(*m, enabled); });
}

}  // namespace korva::crosslang
