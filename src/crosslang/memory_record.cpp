/*
 * Converts the conversation memory record to and from its stored JSON form and applies the rule
 * for changing a conversation's language. Enum values map to lower-case names by position in fixed
 * name tables, so name() and the *_named readers rely on each enum's order matching its table.
 * Reading chains small reader functions through read_member and read_required, which stop at the
 * first invalid member, so one bad value rejects the whole record, except a conversation's tone.
 * Writing first checks every text for valid UTF-8, then builds objects whose members
 * nlohmann::json keeps sorted by name. The language setter also enforces the conversation cap and
 * maintains the recent-languages list.
 */
#include "crosslang/memory_record.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "crosslang/language_tags.h"

namespace korva::crosslang {

namespace {

using nlohmann::json;

// Linear search whose found index is cast straight to the enum, so table position is the enum
// value: "formal" sits at index 2 of kRegisterNames and gives Register::Formal. Matching is exact
// bytes, so "Formal" gives nullopt.
template <class E, std::size_t N>
std::optional<E> named(std::string_view n, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == n) return static_cast<E>(i);
  return std::nullopt;
}

// Shared by ConversationLanguageSource and ToneSource, which both declare Detected before Chosen.
constexpr std::array<std::string_view, 2> kSourceNames{"detected", "chosen"};
constexpr std::array<std::string_view, 3> kRegisterNames{"casual", "neutral", "formal"};
constexpr std::array<std::string_view, 3> kAddressNames{"familiar", "polite", "honorific"};
constexpr std::array<std::string_view, 3> kEmojiNames{"none", "some", "lots"};
constexpr std::array<std::string_view, 3> kLengthNames{"short", "medium", "long"};

// ---- Reading: each reader stores the value it read and answers false for
// an invalid one. ----

// A member that may be missing (it keeps its default then).
template <class T, class Read>
bool read_member(const json& object, std::string_view key, T& out, Read read) {
  // An absent key counts as success and leaves out untouched, so the struct's default stays; a
  // present key of the wrong type fails.
  auto it = object.find(key);
  return it == object.end() || read(*it, out);
}

// A member that must be there.
template <class T, class Read>
bool read_required(const json& object, std::string_view key, T& out, Read read) {
  // Unlike read_member, an absent key fails here.
  auto it = object.find(key);
  return it != object.end() && read(*it, out);
}

bool text(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool boolean(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Integers only: a number written with a fraction or an exponent is not one.
bool int64(const json& v, std::int64_t& out) {
  // Non-negative literals arrive as unsigned and are range-checked before the cast, so
  // 9223372036854775808 is rejected instead of wrapping to a negative value.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  // Floating numbers such as 1.5 or 1e3 are not integers in nlohmann::json and fail here.
  if (!v.is_number_integer()) return false;
  out = v.get<std::int64_t>();
  return true;
}

// Accepts both the unsigned and the signed integer kinds; -1 and 4294967296 both fail.
bool uint32(const json& v, std::uint32_t& out) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > kMax) return false;
    out = static_cast<std::uint32_t>(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  auto i = v.get<std::int64_t>();
  if (i < 0 || i > static_cast<std::int64_t>(kMax)) return false;
  out = static_cast<std::uint32_t>(i);
  return true;
}

// An optional member: null reads as absent.
template <class T, class Read>
auto nullable(Read read) {
  // The reader is copied into the lambda; null clears the optional, and a failed inner read leaves
  // out unchanged because the value is read into a local first.
  return [read](const json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!read(v, inner)) return false;
    out = std::move(inner);
    return true;
  };
}

template <class E, std::size_t N>
auto enumeration(const std::array<std::string_view, N>& names) {
  // The name table is captured by reference; the tables passed in this file are namespace-scope
  // constants, so the reference stays valid.
  return [&names](const json& v, E& out) {
    if (!v.is_string()) return false;
    auto e = named<E>(v.get_ref<const std::string&>(), names);
    if (!e) return false;
    out = *e;
    return true;
  };
}

bool read_profile(const json& v, ToneProfile& p) {
  // Every profile member is optional, so an empty object reads as the default profile with zero
  // samples.
  return v.is_object() && read_member(v, "language", p.language, text) &&
         read_member(v, "register", p.register_, enumeration<Register>(kRegisterNames)) &&
         read_member(v, "address", p.address, nullable<Address>(enumeration<Address>(kAddressNames))) &&
         read_member(v, "emoji", p.emoji, enumeration<EmojiUse>(kEmojiNames)) &&
         read_member(v, "length", p.length, enumeration<MessageLength>(kLengthNames)) &&
         read_member(v, "lowercase", p.lowercase, boolean) &&
         read_member(v, "final_period", p.final_period, boolean) &&
         read_member(v, "bare_endings", p.bare_endings, boolean) &&
         read_member(v, "expressive", p.expressive, boolean) &&
         read_member(v, "laughter", p.laughter, nullable<std::string>(text)) &&
         read_member(v, "samples", p.samples, uint32);
}

bool read_tone(const json& v, ConversationTone& t) {
  // All three tone members are required; any missing or invalid one fails the whole tone.
  return v.is_object() && read_required(v, "profile", t.profile, read_profile) &&
         read_required(v, "source", t.source, enumeration<ToneSource>(kSourceNames)) &&
         read_required(v, "updated_at", t.updated_at, int64);
}

bool read_entry(const json& v, ConversationEntry& e) {
  // The five plain members are required; a conversation lacking any of them fails, and with it the
  // whole record.
  bool ok = v.is_object() && read_required(v, "app", e.app, text) && read_required(v, "title", e.title, text) &&
            read_required(v, "language", e.language, text) &&
            read_required(v, "source", e.source, enumeration<ConversationLanguageSource>(kSourceNames)) &&
            read_required(v, "updated_at", e.updated_at, int64);
  if (!ok) return false;
  // A damaged tone costs the tone only, never the conversation.
  if (auto it = v.find("tone"); it != v.end()) {
    // Read into a local so a partially read tone never lands in e.
    ConversationTone tone;
    if (read_tone(*it, tone)) e.tone = std::move(tone);
  }
  return true;
}

bool read_conversations(const json& v, std::map<std::string, ConversationEntry>& out) {
  if (!v.is_object()) return false;
  for (const auto& [id, value] : v.items()) {
    ConversationEntry entry;
    // One invalid entry fails the whole map rather than being skipped.
    if (!read_entry(value, entry)) return false;
    out.insert_or_assign(id, std::move(entry));
  }
  return true;
}

bool read_texts(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  // Any non-string item fails the list; order and duplicates are kept as stored, and no length cap
  // is applied on reading.
  for (const json& item : v) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

// ---- Writing ----

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json profile_json(const ToneProfile& p) {
  // Every member is written, with null for an absent address or laughter, so reading this back
  // gives an equal profile.
  return {{"language", p.language},
          {"register", name(p.register_)},
          {"address", p.address ? json(name(*p.address)) : json(nullptr)},
          {"emoji", name(p.emoji)},
          {"length", name(p.length)},
          {"lowercase", p.lowercase},
          {"final_period", p.final_period},
          {"bare_endings", p.bare_endings},
          {"expressive", p.expressive},
          {"laughter", optional_text(p.laughter)},
          {"samples", p.samples}};
}

json entry_json(const ConversationEntry& e) {
  json out = {{"app", e.app},
              {"title", e.title},
              {"language", e.language},
              {"source", name(e.source)},
              {"updated_at", e.updated_at}};
  // "tone" is written only when present, which read_entry accepts because it treats the member as
  // optional.
  if (e.tone) {
    out["tone"] = {{"profile", profile_json(e.tone->profile)},
                   {"source", name(e.tone->source)},
                   {"updated_at", e.tone->updated_at}};
  }
  return out;
}

// The first text of the record that is not valid UTF-8, named for the warning.
std::optional<std::string> invalid_text(const KorvaData& d) {
  // Checks run in a fixed order (user language, recent languages, ids, entry texts, tone texts)
  // and the first failure names the place.
  auto bad = [](std::string_view s) { return !text::is_valid_utf8(s); };
  if (d.user_language && bad(*d.user_language)) return "user_language";
  for (const std::string& l : d.recent_languages)
    if (bad(l)) return "recent_languages";
  for (const auto& [id, e] : d.conversations) {
    if (bad(id)) return "a conversation id";
    if (bad(e.app) || bad(e.title) || bad(e.language)) return fmt::format("conversation {}", text::lossy_utf8(id));
    if (e.tone && (bad(e.tone->profile.language) || (e.tone->profile.laughter && bad(*e.tone->profile.laughter))))
      return fmt::format("the tone of conversation {}", text::lossy_utf8(id));
  }
  return std::nullopt;
}

}  // namespace

// The argument must be one of the declared enumerators, since it indexes the table directly.
std::string_view name(ConversationLanguageSource v) { return kSourceNames[static_cast<std::size_t>(v)]; }
std::string_view name(ToneSource v) { return kSourceNames[static_cast<std::size_t>(v)]; }
std::string_view name(Register v) { return kRegisterNames[static_cast<std::size_t>(v)]; }
std::string_view name(Address v) { return kAddressNames[static_cast<std::size_t>(v)]; }
std::string_view name(EmojiUse v) { return kEmojiNames[static_cast<std::size_t>(v)]; }
std::string_view name(MessageLength v) { return kLengthNames[static_cast<std::size_t>(v)]; }

std::optional<ConversationLanguageSource> conversation_language_source_named(std::string_view n) {
  return named<ConversationLanguageSource>(n, kSourceNames);
}
std::optional<ToneSource> tone_source_named(std::string_view n) { return named<ToneSource>(n, kSourceNames); }
std::optional<Register> register_named(std::string_view n) { return named<Register>(n, kRegisterNames); }
std::optional<Address> address_named(std::string_view n) { return named<Address>(n, kAddressNames); }
std::optional<EmojiUse> emoji_use_named(std::string_view n) { return named<EmojiUse>(n, kEmojiNames); }
std::optional<MessageLength> message_length_named(std::string_view n) { return named<MessageLength>(n, kLengthNames); }

bool KorvaData::set_conversation_language(const ConversationKey& key, std::string_view language,
                                          ConversationLanguageSource source, std::int64_t now) {
  // Normalised before any comparison, so differently written forms of the same language compare
  // equal.
  std::string lang = normalize_language(language);
  if (lang.empty()) return false;
  if (auto it = conversations.find(key.id); it != conversations.end()) {
    ConversationEntry& e = it->second;
    // Detection never overrides a choice, while a choice overrides either source; a detected "de"
    // on an entry chosen as "fr" returns false.
    if (source == ConversationLanguageSource::Detected && e.source == ConversationLanguageSource::Chosen) return false;
    // A no-op change returns false without touching the time, title or recent languages.
    if (e.language == lang && e.source == source) return false;
    e.language = lang;
    e.source = source;
    e.updated_at = now;
    e.title = key.title;
  } else {
    // A new entry starts without a tone.
    conversations.emplace(key.id, ConversationEntry{key.app, key.title, lang, source, now, std::nullopt});
    // A loop rather than a single removal, because a record read from storage carries no cap and
    // may already exceed kMaxConversations.
    while (conversations.size() > kMaxConversations) {
      // In id order, replaced only on a strictly older time: among equal
      // times the smallest id goes (the new entry takes part like any other).
      auto oldest = conversations.begin();
      for (auto c = conversations.begin(); c != conversations.end(); ++c)
        if (c->second.updated_at < oldest->second.updated_at) oldest = c;
      conversations.erase(oldest);
    }
  }
  // Only accepted changes reach here, so rejected or no-op calls leave the recent list alone.
  push_recent_language(lang);
  return true;
}

void KorvaData::push_recent_language(std::string_view language) {
  // Removes every copy before inserting at the front: pushing "de" onto ["fr","de","es"] gives
  // ["de","fr","es"].
  std::erase(recent_languages, language);
  recent_languages.insert(recent_languages.begin(), std::string(language));
  if (recent_languages.size() > kMaxRecentLanguages) recent_languages.resize(kMaxRecentLanguages);
}

std::optional<KorvaData> read_memory(const nlohmann::json& value) {
  KorvaData d;
  // Each top-level member is optional and keeps the KorvaData default when absent.
  bool ok = value.is_object() && read_member(value, "user_language", d.user_language, nullable<std::string>(text)) &&
            read_member(value, "conversations", d.conversations, read_conversations) &&
            read_member(value, "recent_languages", d.recent_languages, read_texts) &&
            read_member(value, "defaults_applied", d.defaults_applied, boolean) &&
            read_member(value, "read_context", d.read_context, boolean) &&
            read_member(value, "back_translation", d.back_translation, boolean);
  if (!ok) return std::nullopt;
  return d;
}

std::expected<nlohmann::json, SerializeError> serialize(const KorvaData& d) {
  // The check comes before any building, so bad text yields an error value and not a partial form.
  if (auto where = invalid_text(d)) return std::unexpected(SerializeError{fmt::format("invalid UTF-8 in {}", *where)});
  // nlohmann::json keeps object members sorted by name, byte by byte.
  json conversations = json::object();
  for (const auto& [id, e] : d.conversations) conversations[id] = entry_json(e);
  json out = {{"user_language", optional_text(d.user_language)},
              {"conversations", std::move(conversations)},
              {"recent_languages", d.recent_languages},
              {"defaults_applied", d.defaults_applied}};
  // Written only when false; on reading, the missing member defaults to true, so the round trip is
  // exact.
  if (!d.read_context) out["read_context"] = false;
  if (!d.back_translation) out["back_translation"] = false;
  return out;
}

}  // namespace korva::crosslang
