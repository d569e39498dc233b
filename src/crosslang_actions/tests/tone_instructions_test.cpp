// The instruction text a written message's translation follows, field by
// field of the conversation's tone profile.
#include "crosslang_actions/tone_instructions.h"

#include <gtest/gtest.h>

namespace korva::crosslang_actions {
namespace {

using crosslang::Address;
using crosslang::EmojiUse;
using crosslang::MessageLength;
using crosslang::Register;
using crosslang::ToneProfile;

// Builds a profile with only the language, the register and an optional address set; every other
// field keeps the default `ToneProfile` gives it, and each test assigns the fields it checks on
// top of that.
ToneProfile profile(std::string language, Register r, std::optional<Address> address = std::nullopt) {
  ToneProfile p;
  p.language = std::move(language);
  p.register_ = r;
  p.address = address;
  return p;
}

// With five samples the style hints are used. Traced: Casual gives "casual", Familiar on "fr"
// gives the "tu" phrase, then Short, lowercase, bare endings and expressive join with ", " into
// one part, and Lots adds "emoji-heavy". Parts are joined with "; ".
TEST(ToneInstructions, TheCasualFrenchChatOfTheWorkedExample) {
  ToneProfile p = profile("fr", Register::Casual, Address::Familiar);
  p.samples = 5;
  p.length = MessageLength::Short;
  p.lowercase = p.bare_endings = p.expressive = true;
  p.emoji = EmojiUse::Lots;
  EXPECT_EQ(build_register_instructions(p),
            R"(casual; address them as "tu"; short messages, mostly lowercase, little punctuation, expressive punctuation; emoji-heavy)");
}

// Every row is Formal, so each expected text starts with "polite, formal". Only the address part
// varies, chosen by the exact two-byte language code and the Address value.
TEST(ToneInstructions, AddressByExactTwoByteLanguage) {
  struct Case {
    const char* language;
    Address address;
    const char* expected;
  };
  const Case cases[] = {
      {"fr", Address::Polite, R"(polite, formal; address them as "vous")"},
      {"es", Address::Familiar, R"(polite, formal; address them as "tú")"},
      {"de", Address::Honorific, R"(polite, formal; address them as "Sie")"},
      {"it", Address::Polite, R"(polite, formal; address them as "Lei")"},
      {"pt", Address::Familiar, R"(polite, formal; address them as "você" or "tu", never "o senhor")"},
      {"pt", Address::Honorific, R"(polite, formal; address them as "o senhor" / "a senhora")"},
      {"ja", Address::Familiar, "polite, formal; plain form (tameguchi), no desu/masu"},
      {"ja", Address::Polite, "polite, formal; polite desu/masu form"},
      {"ja", Address::Honorific, "polite, formal; keigo (honorific and humble forms)"},
      {"ko", Address::Polite, "polite, formal; polite -yo endings (haeyo-che)"},
      {"ko", Address::Honorific, "polite, formal; formal -seumnida endings (hasipsio-che)"},
      {"ko", Address::Familiar, "polite, formal; banmal, no -yo endings"},
      // Regional codes, other case and other languages take the generic phrases.
      {"pt-BR", Address::Polite, "polite, formal; formal form of address"},
      {"pt-BR", Address::Familiar, "polite, formal; informal form of address"},
      {"FR", Address::Familiar, "polite, formal; informal form of address"},
      {"th", Address::Honorific, "polite, formal; formal form of address"},
  };
  // The language goes into the failure message, so a failing row can be told apart from the others
  // in the table.
  for (const Case& c : cases)
    EXPECT_EQ(build_register_instructions(profile(c.language, Register::Formal, c.address)), c.expected)
        << c.language;
}

// With zero samples the first row drops every style hint, even with all four flags set. The other
// rows show which flag hides which. Lowercase hides the final period. Bare endings win over it.
// Without either, "pt-BR" gets "capitals and periods" while "th" gets "ending with a period".
TEST(ToneInstructions, StyleHintsNeedSamplesAndPunctuationHasOneHint) {
  struct Case {
    const char* name;
    const char* language;
    MessageLength length;
    bool lowercase, final_period, bare_endings, expressive;
    std::uint32_t samples;
    const char* expected;
  };
  const Case cases[] = {
      {"no samples, no style", "fr", MessageLength::Long, true, true, true, true, 0, "neutral"},
      {"lower case hides the periods", "en", MessageLength::Medium, true, true, false, false, 3,
       "neutral; messages of a sentence or two, mostly lowercase"},
      {"bare endings win over periods", "en", MessageLength::Short, false, true, true, false, 3,
       "neutral; short messages, little punctuation"},
      {"capitals and periods", "pt-BR", MessageLength::Long, false, true, false, false, 2,
       "neutral; long messages, full sentences with capitals and periods"},
      {"a script without capitals", "th", MessageLength::Short, false, true, false, true, 2,
       "neutral; short messages, full sentences ending with a period, expressive punctuation"},
  };
  for (const Case& c : cases) {
    // No address is passed, so none of these expectations has an address part between "neutral"
    // and the style hints.
    ToneProfile p = profile(c.language, Register::Neutral);
    p.length = c.length;
    p.lowercase = c.lowercase;
    p.final_period = c.final_period;
    p.bare_endings = c.bare_endings;
    p.expressive = c.expressive;
    p.samples = c.samples;
    EXPECT_EQ(build_register_instructions(p), c.expected) << c.name;
  }
}

// Some emoji adds nothing to "casual", while Lots adds "emoji-heavy". The laughter string comes
// after it in quotes. Neither field is assigned samples here.
TEST(ToneInstructions, EmojiOnlyWhenHeavyAndLaughterQuoted) {
  ToneProfile p = profile("es", Register::Casual);
  p.emoji = EmojiUse::Some;
  EXPECT_EQ(build_register_instructions(p), "casual");
  p.emoji = EmojiUse::Lots;
  p.laughter = "jajaja";
  EXPECT_EQ(build_register_instructions(p), R"(casual; emoji-heavy; laughs with "jajaja")");
}

}  // namespace
}  // namespace korva::crosslang_actions
