/*
 * Tests the tone analysis: analyze_message turns one message in a given language into
 * MessageSignals, or into nothing when masking leaves no text, and infer folds a list of such
 * samples into a ToneProfile. The per-message cases cover masking, endings, emoji, laughter,
 * slang, formal phrases, forms of address, word counts and damaged input. The profile cases check
 * how shares, counts and a register score, summed over the samples, meet their thresholds. They
 * also check the median length and the choice of the most frequent laughter.
 */
#include "crosslang/tone.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korva::crosslang::tone {
namespace {

// A failed analysis is reported but does not stop the test: default signals are returned, so the
// field checks that follow still run and fail visibly.
MessageSignals signals(std::string_view text, std::string_view language = "en") {
  std::optional<MessageSignals> s = analyze_message(text, language);
  EXPECT_TRUE(s) << text;
  return s.value_or(MessageSignals{});
}

// Takes a vector by value so brace lists of literals can be passed, and defaults to English like
// signals.
ToneProfile profile_of(std::vector<std::string> samples, std::string_view language = "en") {
  return infer(samples, language);
}

// Links, inline and fenced code, mention forms in angle brackets, @handles, #tags and blank text
// are all masked. A message made only of these yields no signals at all, not zero counts.
TEST(AnalyzeMessage, MaskedOrBlankMessagesYieldNothing) {
  for (std::string_view text : {"https://example.com/a", "www.example.org", "```\nlet x = 1;\n```", "`x`", "<@123>",
                                "<@!5>", "<#7>", "@someone", "#general", "  \n ", "", "@anna #team https://x.y"})
    EXPECT_FALSE(analyze_message(text, "en")) << text;
  // Handles and tags never count as words.
  EXPECT_EQ(signals("@someone hi #general").words, 1.0f);
}

// A final period is a trailing "." or "。", even when an emoji follows it, while "..." counts as
// expressive instead. A bare ending needs the last word to end without punctuation, so "nice :)"
// has none but "nice :) ok" has one. Marked punctuation, U+2026 and a letter run such as "sooo"
// are expressive, but laugh runs like "kkkk" or "wwww" are not. Emoticons, :shortcodes: and custom
// <:name:id> emoji all count as emoji.
TEST(AnalyzeMessage, EndingsEmojiAndExpressiveness) {
  struct Case {
    std::string_view text;
    bool final_period;
    bool bare_ending;
    bool emoji;
    bool expressive;
  };
  const Case cases[] = {
      {"ok.", true, false, false, false},
      {"ok...", false, false, false, true},
      {"ok. \U0001F600", true, false, true, false},
      {"ok \U0001F600", false, true, true, false},
      {"\U0001F600\U0001F600", false, false, true, false},
      {"fin\u3002", true, false, false, false},
      {"ok 42", false, true, false, false},
      {"ok?!", false, false, false, true},
      {"ok\uFF01\uFF01", false, false, false, true},
      {"wait\u2026", false, false, false, true},
      {"sooo", false, true, false, true},
      {"SOOO good", false, true, false, true},  // seen in lower case
      {"kkkk", false, true, false, false},
      {"wwww", false, true, false, false},
      {"ahhh hmm", false, true, false, false},
      {"nice :)", false, false, true, false},
      {"nice :) ok", false, true, true, false},
      {"nice:)", false, false, false, false},  // an emoticon needs space or an end around it
      {"xD", false, true, true, false},
      {"XD", false, true, false, false},      // emoticons are case-sensitive
      {"party :tada:", false, false, true, false},
      {"<:wave:123> hi", false, true, true, false},
  };
  for (const Case& c : cases) {
    MessageSignals s = signals(c.text);
    EXPECT_EQ(s.final_period, c.final_period) << c.text;
    EXPECT_EQ(s.bare_ending, c.bare_ending) << c.text;
    EXPECT_EQ(s.emoji, c.emoji) << c.text;
    EXPECT_EQ(s.expressive, c.expressive) << c.text;
  }
}

// Each laugh found is stored in a normalised form, in order of appearance, so "LOOOL" gives "lol"
// and "hahaha" gives "haha". Any laugh or slang word sets casual. Tables are picked per language
// code, yet "lol" is still found under "pt-br", where that language's own slang "vc" is not.
// Formal phrases must match whole words, so "Dearest" does not count as "Dear".
TEST(AnalyzeMessage, LaughterSlangAndFormalPhrases) {
  struct Case {
    std::string_view text;
    std::string_view language;
    std::vector<std::string> laughs;
    bool casual;
    bool formal;
  };
  const Case cases[] = {
      {"LOOOL", "en", {"lol"}, true, false},
      {"hahaha and ahahah", "en", {"haha", "ahah"}, true, false},
      {"ahaha", "it", {"haha"}, true, false},  // "ahah" would match too: the earlier pattern wins
      {"ahahahh", "it", {}, false, false},
      {"XD xDDD", "en", {"xD", "xD"}, true, false},
      {"kkkk", "pt", {"kkk"}, true, false},
      {"rsrs", "pt", {"rs"}, true, false},
      {"mdr ptdrrr", "fr", {"mdr", "ptdr"}, true, false},
      {"ㅋㅋㅋ ㅎㅎ", "ko", {"ㅋㅋ", "ㅎㅎ"}, true, false},
      {"jajaja", "es", {"jaja"}, true, false},
      {"gonna go", "en", {}, true, false},
      {"ouais", "fr", {}, true, false},
      {"ouais", "es", {}, false, false},  // another language's slang
      {"vc", "pt-br", {}, false, false},  // tables are chosen by the exact code
      {"lol", "pt-br", {"lol"}, true, false},
      {"Dear Sir, please", "en", {}, false, true},
      {"Dearest", "en", {}, false, false},
      {"Je vous prie d'agréer", "fr", {}, false, true},
      {"MIT FREUNDLICHEN GRÜSSEN", "de", {}, false, false},  // "ß" is not "ss"
      {"Mit freundlichen Grüßen", "de", {}, false, true},
  };
  for (const Case& c : cases) {
    MessageSignals s = signals(c.text, c.language);
    EXPECT_EQ(s.laughs, c.laughs) << c.text;
    EXPECT_EQ(s.casual, c.casual) << c.text;
    EXPECT_EQ(s.formal, c.formal) << c.text;
  }
}

// German "Sie" and "Ihnen" count as polite only when capitalised and not starting a sentence, and
// a line break counts as a sentence start too. French counts every "vous" as polite, even at the
// start, and "tu" or an elided "t'" as familiar. Japanese and Korean are read from verb endings:
// the humble forms are honorific, "ます" and "요" are polite, and plain endings are familiar. A
// language without address rules, such as English, counts nothing.
TEST(AnalyzeMessage, FormsOfAddress) {
  struct Case {
    std::string_view text;
    std::string_view language;
    std::uint32_t familiar, polite, honorific;
  };
  const Case cases[] = {
      {"Können Sie mir helfen?", "de", 0, 1, 0},
      {"Sie kommt morgen.", "de", 0, 0, 0},      // starts the sentence
      {"Ok. Sie kommt.", "de", 0, 0, 0},
      {"Danke\nIhnen", "de", 0, 0, 0},
      {"Danke, Ihnen auch", "de", 0, 1, 0},
      {"können sie mir helfen", "de", 0, 0, 0},  // lower case never counts
      {"kannst du mir helfen", "de", 1, 0, 0},
      {"t'as vu ?", "fr", 1, 0, 0},              // the apostrophe separates "t"
      {"Vous et vous, tu", "fr", 1, 2, 0},
      {"Grazie, Lei è gentile", "it", 0, 1, 0},
      {"tu vous", "en", 0, 0, 0},
      {"ありがとうございます", "ja", 0, 0, 1},
      {"そうだよ", "ja", 1, 0, 0},
      {"行きますw", "ja", 0, 1, 0},
      {"猫", "ja", 0, 0, 0},
      {"감사합니다", "ko", 0, 0, 1},
      {"고마워요", "ko", 0, 1, 0},
      {"고마워", "ko", 1, 0, 0},
      {"thanks", "ko", 0, 0, 0},                 // no Hangul: no evidence
  };
  for (const Case& c : cases) {
    MessageSignals s = signals(c.text, c.language);
    EXPECT_EQ(s.familiar, c.familiar) << c.text;
    EXPECT_EQ(s.polite, c.polite) << c.text;
    EXPECT_EQ(s.honorific, c.honorific) << c.text;
  }
}

// "w" counts as laughter only next to kana or ideographs, which is why "ww" alone is not casual.
// "笑" is found at the end of "それは草笑".
TEST(AnalyzeMessage, JapaneseLaughterMakesItCasual) {
  MessageSignals s = signals("行きますw", "ja");
  EXPECT_EQ(s.laughs, std::vector<std::string>{"w"});
  EXPECT_TRUE(s.casual);
  s = signals("それは草笑", "ja");
  EXPECT_EQ(s.laughs, std::vector<std::string>{"笑"});
  EXPECT_FALSE(signals("ww", "ja").casual);  // no kana or ideograph: no "w" laughter
}

TEST(AnalyzeMessage, WordsCaseAndLength) {
  struct Case {
    std::string_view text;
    float words;
    std::optional<bool> starts_lowercase;
  };
  const Case cases[] = {
      {"hello world", 2.0f, true},
      {"Hello world", 2.0f, false},
      {"123 ok", 2.0f, true},
      {"... élan", 1.0f, true},
      {"日本語です", 2.5f, std::nullopt},
      {"안녕 친구", 2.0f, std::nullopt},     // Hangul words count by characters
      {"hello 日本", 2.0f, true},
      {"OK行く", 2.0f, false},               // kana and ideographs separate words
      {"!!!", 0.0f, std::nullopt},
      {"ǅemal", 1.0f, std::nullopt},        // a title-case first letter has no case
  };
  for (const Case& c : cases) {
    MessageSignals s = signals(c.text);
    EXPECT_EQ(s.words, c.words) << c.text;
    EXPECT_EQ(s.starts_lowercase, c.starts_lowercase) << c.text;
  }
}

// Analysis is cut to 1000 characters: 333 copies of "ab " fill 999 of them and one "a" follows,
// giving 334 words. Invalid bytes are repaired, so only "hello" counts as a word. The repaired
// last byte is not a letter, so the message has no bare ending.
TEST(AnalyzeMessage, HostileInputIsCutAndRepaired) {
  std::string huge;
  while (huge.size() < (1u << 20)) huge += "ab ";
  // The first 1000 characters: 333 whole words and a lone "a".
  EXPECT_EQ(signals(huge).words, 334.0f);
  MessageSignals s = signals("\xFF\xFE hello \xC0");
  EXPECT_EQ(s.words, 1.0f);
  EXPECT_FALSE(s.bare_ending);
}

// Both empty input and samples that are all masked give the default profile, with only the
// language carried over.
TEST(Infer, NoUsableSampleGivesTheNeutralProfile) {
  ToneProfile expected;
  expected.language = "fr";
  EXPECT_EQ(profile_of({}, "fr"), expected);
  EXPECT_EQ(profile_of({"https://x.y", "@bob", "  "}, "fr"), expected);
}

// Address comes from the familiar (F), polite (P) and honorific (H) counts summed over all
// samples. In French, F 1 with P 3 stays familiar while P 4 turns polite, yet Japanese already
// turns polite at F 1, P 3, so the ratio depends on the language. Honorific wins both at H 3, P 3
// and at F 2, P 1, H 1. An English profile gets no address at all.
TEST(Infer, AddressNeedsMoreThanThreeTimesThePoliteEvidence) {
  struct Case {
    std::vector<std::string> samples;
    std::string_view language;
    std::optional<Address> address;
  };
  const Case cases[] = {
      {{"Tu viens", "Vous vous vous"}, "fr", Address::Familiar},          // F 1, P 3
      {{"Tu viens", "Vous vous vous vous"}, "fr", Address::Polite},       // F 1, P 4
      {{"Vous venez"}, "fr", Address::Polite},                            // F 0
      {{"Tu viens", "Vous vous"}, "en", std::nullopt},
      {{"そうだよ", "行きます", "行きます", "行きます"}, "ja", Address::Polite},              // F 1, P 3
      {{"ございます", "ございます", "ございます", "行きます", "行きます", "行きます"}, "ja",
       Address::Honorific},                                                                    // H 3, P 3
      {{"そうだよ", "そうだね", "行きます", "ございます"}, "ja", Address::Honorific},          // F 2, P 1, H 1
      {{"そうだよ", "そうだね", "行きます"}, "ja", Address::Familiar},                         // F 2, P 1
      {{"고마워", "고마워요"}, "ko", Address::Polite},                                         // F 1, P 1
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(profile_of(cases[i].samples, cases[i].language).address, cases[i].address) << "case " << i;
}

// Lengths are sorted and the upper middle one is taken: for 3, 10, 30 and 40 words that is 30,
// which is Long. The single-sample cases place the Long threshold between 25 and 26 words. {3, 9,
// 30} gives 9, which is Medium, and {8, 8, 26} gives 8, which is Short.
TEST(Infer, MedianLengthIsTheUpperMiddleValue) {
  auto words = [](int n) {
    std::string s = "Word";
    for (int i = 1; i < n; ++i) s += " word";
    return s;
  };
  ToneProfile p = profile_of({words(3), words(10), words(30), words(40)});
  EXPECT_EQ(p.length, MessageLength::Long);
  // Score: lowercase share 0, bare endings only; minus 0.5 for long messages.
  EXPECT_EQ(p.register_, Register::Neutral);
  EXPECT_EQ(profile_of({words(3), words(9), words(30)}).length, MessageLength::Medium);
  EXPECT_EQ(profile_of({words(8), words(8), words(26)}).length, MessageLength::Short);
  EXPECT_EQ(profile_of({words(26)}).length, MessageLength::Long);
  EXPECT_EQ(profile_of({words(25)}).length, MessageLength::Medium);

  // Long messages cost the casual register half a point: 1 laughing sample of 2
  // gives 1.5, and 1.0 with the penalty.
  EXPECT_EQ(profile_of({"Haha " + words(30), "Ok " + words(30)}).register_, Register::Casual);
  // Only one sample in three laughs here, and the median of 31 words still costs the half point,
  // so the score stays below the Casual threshold.
  EXPECT_EQ(profile_of({"Haha", "Ok " + words(30), "Fine " + words(30)}).register_, Register::Neutral);
}

TEST(Infer, RegisterScoreInThirtyTwoBitFloats) {
  struct Case {
    std::vector<std::string> samples;
    std::string_view language;
    Register register_;
  };
  // Casual is reached at a score of 1.0 but not at 0.75. Formal comes from negative scores such as
  // the -1.5 of polite address.
  const Case cases[] = {
      {{"Haha", "Ok", "Fine"}, "en", Register::Casual},          // 3 x 1/3 = 1.0 exactly
      {{"Haha", "Ok", "Fine", "Sure"}, "en", Register::Neutral},  // 0.75
      {{"Ok", "Fine \U0001F600"}, "en", Register::Neutral},      // 0.5
      // 2/3 + 1 - 2/3 is 1.0 in 32-bit floats (0.9999999999999999 in 64-bit ones).
      {{"ok. \U0001F600", "fine. \U0001F600", "sure"}, "en", Register::Casual},
      {{"ok", "fine"}, "en", Register::Casual},                   // lower case: +1
      {{"ok.", "fine."}, "en", Register::Neutral},                // +1 - 1
      {{"Sehr geehrte Damen und Herren, können Sie mir helfen."}, "de", Register::Formal},
      {{"Tu viens"}, "fr", Register::Casual},                     // familiar +1.5
      {{"Vous venez"}, "fr", Register::Formal},                   // polite -1.5
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(profile_of(cases[i].samples, cases[i].language).register_, cases[i].register_) << "case " << i;
}

// Each flag compares the share of samples showing the signal with its own threshold.
TEST(Infer, SharesMeetTheirThresholdsExactly) {
  // 3 of 5 lower-case starts and bare endings, 3 of 10 expressive, 2 of 4 full stops.
  ToneProfile p = profile_of({"a", "b", "c", "D.", "E."});
  EXPECT_TRUE(p.lowercase);
  EXPECT_TRUE(p.bare_endings);
  EXPECT_EQ(p.final_period, false);  // 2 of 5
  // Two full stops in four samples is 0.5, which is enough, while 2 in 5 above was not.
  EXPECT_TRUE(profile_of({"A.", "B.", "C", "D"}).final_period);
  // Two lower-case starts in five fall short, while three in five above met the threshold.
  EXPECT_FALSE(profile_of({"a", "b", "C", "D", "E"}).lowercase);
  EXPECT_TRUE(profile_of({"A!!", "B?!", "C...", "D", "E", "F", "G", "H", "I", "J"}).expressive);
  EXPECT_FALSE(profile_of({"A!!", "B?!", "C", "D", "E", "F", "G", "H", "I", "J"}).expressive);

  EXPECT_EQ(profile_of({"A \U0001F600", "B"}).emoji, EmojiUse::Lots);     // 0.5
  EXPECT_EQ(profile_of({"A \U0001F600", "B", "C"}).emoji, EmojiUse::Some);  // 0.33
  EXPECT_EQ(profile_of({"A", "B"}).emoji, EmojiUse::None);
}

// Laughs are counted over all samples in their normalised form, so "Haha" counts as "haha". On a
// tie, the form seen first wins: in A, B, B, A both reach two and "haha" came first.
TEST(Infer, MostFrequentLaughterWithTiesToTheFirstSeen) {
  EXPECT_EQ(profile_of({"haha lol", "lol haha"}).laughter, "haha");
  EXPECT_EQ(profile_of({"Haha", "lol", "lol", "haha"}).laughter, "haha");  // A, B, B, A
  EXPECT_EQ(profile_of({"Haha", "lol", "lol"}).laughter, "lol");           // A, B, B
  EXPECT_EQ(profile_of({"ok"}).laughter, std::nullopt);
  ToneProfile p = profile_of({"Ok", "Haha"});
  // samples records how many samples were given here, both of them usable, and language is copied
  // from the argument.
  EXPECT_EQ(p.samples, 2u);
  EXPECT_EQ(p.language, "en");
}

}  // namespace
}  // namespace korva::crosslang::tone
