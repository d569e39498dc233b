/*
 * Tests the memory record: read_memory turning a stored JSON value into KorvaData, serialize
 * turning it back, and the two KorvaData mutators for conversation languages and recent languages.
 * Reading is all or nothing except for tones, where any bad member rejects the whole value but a
 * bad tone is dropped alone. serialize writes members sorted, omits switches at their default and
 * refuses text that is not UTF-8; sample() builds a full record used for round trips. The mutator
 * tests cover normalisation, the chosen-over-detected rule, the 500-entry cap and the six-entry
 * recent list.
 */
#include "crosslang/memory_record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korva::crosslang {
namespace {

using nlohmann::json;

// A valid entry without a tone; tests splice a tone in before its closing brace.
const char* const kEntry = R"({"app":"WhatsApp","title":"Anna","language":"fr","source":"detected","updated_at":100})";

// Wraps one entry under the id whatsapp|anna in an otherwise empty memory.
json with_entry(const std::string& entry) {
  return json::parse(R"({"conversations":{"whatsapp|anna":)" + entry + "}}");
}

// An empty object yields the default record: no user language, both switches on, defaults not
// applied.
TEST(ReadMemory, MissingMembersTakeTheirDefaults) {
  std::optional<KorvaData> d = read_memory(json::object());
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, KorvaData{});
  EXPECT_FALSE(d->user_language);
  EXPECT_TRUE(d->read_context);
  EXPECT_TRUE(d->back_translation);
  EXPECT_FALSE(d->defaults_applied);
  // Unknown members are ignored; a stored tag is taken as it is.
  d = read_memory(json::parse(R"({"user_language":"PT_br","extra":[1],"read_context":false})"));
  ASSERT_TRUE(d);
  // Reading does no normalisation: PT_br is kept exactly.
  EXPECT_EQ(d->user_language, "PT_br");
  EXPECT_FALSE(d->read_context);
}

// A non-object root, wrong member types, null for a list or switch, a missing updated_at, a source
// in another case, and updated_at as a float, in exponent form or too large each return nullopt
// for the whole memory.
TEST(ReadMemory, AnyInvalidMemberButATonePutsTheWholeMemoryAside) {
  const char* const invalid[] = {
      R"([])",
      R"({"user_language":5})",
      R"({"conversations":[]})",
      R"({"recent_languages":"fr"})",
      R"({"recent_languages":null})",
      R"({"recent_languages":["fr",2]})",
      R"({"defaults_applied":"yes"})",
      R"({"back_translation":null})",
      R"({"conversations":{"a|b":{"app":"a","title":"b","language":"fr","source":"detected"}}})",
      R"({"conversations":{"a|b":{"app":"a","title":"b","language":"fr","source":"Detected","updated_at":1}}})",
      R"({"conversations":{"a|b":{"app":"a","title":"b","language":"fr","source":"chosen","updated_at":1.0}}})",
      R"({"conversations":{"a|b":{"app":"a","title":"b","language":"fr","source":"chosen","updated_at":1e3}}})",
      R"({"conversations":{"a|b":{"app":"a","title":"b","language":"fr","source":"chosen","updated_at":9223372036854775808}}})",
      R"({"conversations":{"a|b":{"app":"a","title":null,"language":"fr","source":"chosen","updated_at":1}}})",
  };
  for (const char* text : invalid) EXPECT_EQ(read_memory(json::parse(text)), std::nullopt) << text;

  // Negative times are accepted unchanged.
  auto negative = read_memory(
      json::parse(R"({"conversations":{"a|b":{"app":"a","title":"b","language":"fr","source":"chosen","updated_at":-5}}})"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->conversations.at("a|b").updated_at, -5);
}

// Each tone is bad in one way: not an object, null, missing profile or updated_at, a capitalised
// register, samples below zero or above 4294967295, or lowercase as a number. The entry survives
// with tone nullopt and its language intact.
TEST(ReadMemory, ADamagedToneCostsOnlyTheTone) {
  const char* const tones[] = {
      "42",
      "null",
      R"({"source":"chosen","updated_at":1})",
      R"({"profile":{},"source":"chosen"})",
      R"({"profile":{"register":"Formal"},"source":"chosen","updated_at":1})",
      R"({"profile":{"samples":-1},"source":"chosen","updated_at":1})",
      R"({"profile":{"samples":4294967296},"source":"chosen","updated_at":1})",
      R"({"profile":{"lowercase":1},"source":"chosen","updated_at":1})",
  };
  for (const char* tone : tones) {
    std::string entry = std::string(kEntry);
    // size() - 1 is the entry's closing brace, so the tone becomes its last member.
    entry.insert(entry.size() - 1, std::string(R"(,"tone":)") + tone);
    auto d = read_memory(with_entry(entry));
    ASSERT_TRUE(d) << tone;
    const ConversationEntry& e = d->conversations.at("whatsapp|anna");
    EXPECT_EQ(e.tone, std::nullopt) << tone;
    EXPECT_EQ(e.language, "fr") << tone;
  }

  // An empty profile is the default profile.
  std::string entry = kEntry;
  // Missing profile members take their defaults, unlike missing members of the tone itself.
  entry.insert(entry.size() - 1, R"(,"tone":{"profile":{},"source":"detected","updated_at":7})");
  auto d = read_memory(with_entry(entry));
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->conversations.at("whatsapp|anna").tone);
  EXPECT_EQ(d->conversations.at("whatsapp|anna").tone->profile, ToneProfile{});
}

// Sets every profile field, a negative entry time and samples at 4294967295, the largest count the
// reader accepts, so the round trip covers the edges.
KorvaData sample() {
  KorvaData d;
  d.user_language = "de";
  d.recent_languages = {"fr", "en"};
  d.defaults_applied = true;
  ToneProfile p;
  p.language = "fr";
  p.register_ = Register::Casual;
  p.address = Address::Familiar;
  p.emoji = EmojiUse::Lots;
  p.length = MessageLength::Medium;
  p.lowercase = true;
  p.laughter = "mdr";
  p.samples = 4294967295u;
  d.conversations["whatsapp|anna"] = {"WhatsApp", "Anna", "fr", ConversationLanguageSource::Chosen, -3,
                                      ConversationTone{p, ToneSource::Detected, 9}};
  d.conversations["slack|team"] = {"Slack", "Team", "en", ConversationLanguageSource::Detected, 5, std::nullopt};
  return d;
}

// Keys are sorted at every level, both switches are absent because they are true, and the toneless
// entry has no tone key. After the changes, the three forms show: a default switch is omitted, an
// unset user_language is null, and unset profile fields are null, so the profile keeps all 11
// keys.
TEST(SerializeMemory, SortedMembersAndTheThreeFormsOfAbsence) {
  KorvaData d = sample();
  auto value = serialize(d);
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ(value->dump(),
            R"({"conversations":{"slack|team":{"app":"Slack","language":"en","source":"detected","title":"Team","updated_at":5},)"
            R"("whatsapp|anna":{"app":"WhatsApp","language":"fr","source":"chosen","title":"Anna",)"
            R"("tone":{"profile":{"address":"familiar","bare_endings":false,"emoji":"lots","expressive":false,)"
            R"("final_period":false,"language":"fr","laughter":"mdr","length":"medium","lowercase":true,)"
            R"("register":"casual","samples":4294967295},"source":"detected","updated_at":9},"updated_at":-3}},)"
            R"("defaults_applied":true,"recent_languages":["fr","en"],"user_language":"de"})");
  // Reading the serialized value back gives an equal record.
  EXPECT_EQ(read_memory(*value), d);

  d.read_context = false;
  d.user_language.reset();
  d.conversations.at("whatsapp|anna").tone->profile.address.reset();
  d.conversations.at("whatsapp|anna").tone->profile.laughter.reset();
  value = serialize(d);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["read_context"], false);
  EXPECT_FALSE(value->contains("back_translation"));
  EXPECT_EQ((*value)["user_language"], nullptr);
  const json& profile = (*value)["conversations"]["whatsapp|anna"]["tone"]["profile"];
  EXPECT_EQ(profile["address"], nullptr);
  EXPECT_EQ(profile["laughter"], nullptr);
  EXPECT_EQ(profile.size(), 11u);
  EXPECT_EQ(read_memory(*value), d);
}

// A byte sequence that is not UTF-8 in an id or title makes serialize return an error naming
// invalid UTF-8.
TEST(SerializeMemory, RefusesTextThatIsNotUtf8) {
  KorvaData d;
  d.conversations["a|\xff"] = {"a", "\xff", "fr", ConversationLanguageSource::Chosen, 1, std::nullopt};
  auto value = serialize(d);
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().display().find("invalid UTF-8"), std::string::npos);
}

// id is built before app and title are moved from, so it sees their full text.
ConversationKey key(std::string app, std::string title) {
  std::string id = app + "|" + title;
  return {id, std::move(app), std::move(title)};
}

TEST(SetConversationLanguage, ChoiceWinsAndNoOpsTouchNothing) {
  KorvaData d;
  ConversationKey anna = key("WhatsApp", "Anna");
  // fr_FR is normalised to fr and a new entry is created with the given source and time.
  EXPECT_TRUE(d.set_conversation_language(anna, "fr_FR", ConversationLanguageSource::Detected, 10));
  EXPECT_EQ(d.conversations.at(anna.id),
            (ConversationEntry{"WhatsApp", "Anna", "fr", ConversationLanguageSource::Detected, 10, std::nullopt}));

  // The same language and source again: nothing moves, not even the title.
  ConversationKey renamed{anna.id, "Other", "Anna B."};
  d.recent_languages = {"de", "fr"};
  // The same language and source again returns false and leaves time, title and recent list as
  // they were.
  EXPECT_FALSE(d.set_conversation_language(renamed, "fr", ConversationLanguageSource::Detected, 20));
  EXPECT_EQ(d.conversations.at(anna.id).updated_at, 10);
  EXPECT_EQ(d.conversations.at(anna.id).title, "Anna");
  EXPECT_EQ(d.recent_languages, (std::vector<std::string>{"de", "fr"}));

  // A different detected language replaces a detected one and refreshes the title, not the app.
  EXPECT_TRUE(d.set_conversation_language(renamed, "es", ConversationLanguageSource::Detected, 30));
  // A different detected language replaces the detected one, takes the new title but keeps the
  // first app, and goes to the front of recent_languages.
  EXPECT_EQ(d.conversations.at(anna.id),
            (ConversationEntry{"WhatsApp", "Anna B.", "es", ConversationLanguageSource::Detected, 30, std::nullopt}));
  EXPECT_EQ(d.recent_languages, (std::vector<std::string>{"es", "de", "fr"}));

  // Chosen over detected; then detection never overrides the choice.
  EXPECT_TRUE(d.set_conversation_language(anna, "pt-br", ConversationLanguageSource::Chosen, 40));
  // Chosen overrides detected, and pt-br is normalised to pt-BR before being pushed.
  EXPECT_EQ(d.recent_languages.front(), "pt-BR");
  KorvaData before = d;
  // Detection never replaces a choice, an unusable tag is refused even when chosen, and an empty
  // tag on a new key adds nothing; the record stays equal to before.
  EXPECT_FALSE(d.set_conversation_language(anna, "it", ConversationLanguageSource::Detected, 50));
  EXPECT_FALSE(d.set_conversation_language(anna, "123", ConversationLanguageSource::Chosen, 50));
  EXPECT_FALSE(d.set_conversation_language(key("x", "y"), "", ConversationLanguageSource::Chosen, 50));
  EXPECT_EQ(d, before);
}

// At 500 entries, adding one more evicts the entry with the smallest updated_at, with ties going
// to the smallest id.
TEST(SetConversationLanguage, TheFiveHundredAndFirstEvictsTheOldestSmallestId) {
  KorvaData d;
  for (int i = 0; i < 500; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "c%03d", i);
    // c100 and c050 share the oldest time; c050 sorts first and must go.
    std::int64_t at = (i == 100 || i == 50) ? 1 : 1000 + i;
    d.conversations[id] = {"a", id, "en", ConversationLanguageSource::Detected, at, std::nullopt};
  }
  // At 5000 the new entry is newest; of the two entries at time 1, c050 sorts first and goes.
  EXPECT_TRUE(d.set_conversation_language({"new", "a", "new"}, "fr", ConversationLanguageSource::Detected, 5000));
  EXPECT_EQ(d.conversations.size(), 500u);
  EXPECT_FALSE(d.conversations.contains("c050"));
  EXPECT_TRUE(d.conversations.contains("c100"));
  EXPECT_TRUE(d.conversations.contains("new"));

  // The new conversation takes part: inserted older than every other, it goes itself.
  EXPECT_TRUE(d.set_conversation_language({"older", "a", "older"}, "fr", ConversationLanguageSource::Detected, 0));
  EXPECT_EQ(d.conversations.size(), 500u);
  EXPECT_FALSE(d.conversations.contains("older"));
  EXPECT_TRUE(d.conversations.contains("c100"));
}

// Pushing moves the tag to the front, removes every other copy and keeps at most six: pt pushes ko
// off the end, es moves up without losing anything, and the duplicate en copies collapse into one.
TEST(PushRecentLanguage, FrontWithoutDuplicatesAtMostSix) {
  KorvaData d;
  d.recent_languages = {"fr", "de", "es", "it", "ja", "ko"};
  d.push_recent_language("pt");
  EXPECT_EQ(d.recent_languages, (std::vector<std::string>{"pt", "fr", "de", "es", "it", "ja"}));
  d.recent_languages = {"fr", "de", "es", "it", "ja", "ko"};
  d.push_recent_language("es");
  EXPECT_EQ(d.recent_languages, (std::vector<std::string>{"es", "fr", "de", "it", "ja", "ko"}));
  d.recent_languages = {"en", "fr", "en"};
  d.push_recent_language("en");
  EXPECT_EQ(d.recent_languages, (std::vector<std::string>{"en", "fr"}));
}

}  // namespace
}  // namespace korva::crosslang
