#include "transcription/filler_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transcription/cleanup.h"

namespace korva::transcription {
namespace {

using Words = std::optional<std::vector<std::string>>;
using Lang = std::optional<std::string>;

// The text as the user gets it: filler removal followed by the repetition and
// white-space steps that tidy up after it.
std::string removed(std::string_view text, const Words& custom, const Lang& language) {
  return clean_whitespace(collapse_repeated_words(remove_filler_words(text, custom, language)));
}

TEST(FillerWords, BuiltInListAndLanguageExtras) {
  const std::vector<std::string> builtin{"uh",  "uhm", "umm", "uhh", "uhhh", "ehh", "ehm",
                                         "ahm", "hmm", "hm",  "mmm", "хм",   "ммм"};
  EXPECT_EQ(builtin_filler_words(), builtin);
  auto with = [&](std::vector<std::string> extra) {
    auto all = builtin;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  EXPECT_EQ(filler_words_for("en"), with({"um", "ah", "eh"}));
  EXPECT_EQ(filler_words_for("en-GB"), with({"um", "ah", "eh"}));
  EXPECT_EQ(filler_words_for("de_AT"), with({"äh", "ähm"}));
  EXPECT_EQ(filler_words_for("fr"), with({"euh"}));
  EXPECT_EQ(filler_words_for("DE"), builtin);
  EXPECT_EQ(filler_words_for("it"), builtin);
  EXPECT_EQ(filler_words_for(std::nullopt), builtin);
}

TEST(RemoveFillerWords, Table) {
  struct Case {
    const char* text;
    Words custom;
    Lang language;
    const char* expected;
  };
  const Lang en = "en";
  const std::vector<Case> cases{
      // The comma goes with the filler, and the sentence's next word gets the capital.
      {"Um, so we go.", {}, en, "So we go."},
      {"Ok. Uh, the plan works", {}, en, "Ok. The plan works"},
      {"Yes! Hmm, ok", {}, en, "Yes! Ok"},
      {"Well\u2026 Uh, fine", {}, en, "Well\u2026 Fine"},
      {"Really? Uhm right", {}, en, "Really? Right"},
      // Lower-case fillers never set the capital, nor an upper-case one mid-sentence.
      {"I mean, uh, yes", {}, en, "I mean, yes"},
      {"I mean, Uh, yes", {}, en, "I mean, yes"},
      {"ok. uh, the plan", {}, en, "ok. the plan"},
      {"Hmm.", {}, en, ""},
      {"Hmm... uh", {}, en, ""},
      // Whole words only, any case.
      {"umbrella uhhuh", {}, en, "umbrella uhhuh"},
      {"UHM that works", {}, en, "That works"},
      {"so uh... yes", {}, en, "so .. yes"},
      {"so uh,, yes", {}, en, "so , yes"},
      // Extras by language.
      {"so um yes", {}, en, "so yes"},
      {"so um yes", {}, "de", "so um yes"},
      {"so äh ähm yes", {}, "de", "so yes"},
      {"ÄH, wir gehen", {}, "de-CH", "Wir gehen"},
      {"so äh ähm uh yes", {}, "DE", "so äh ähm yes"},
      {"so äh um uh yes", {}, std::nullopt, "so äh um yes"},
      {"Euh, c'est ça", {}, "fr", "C'est ça"},
      // Cyrillic fillers in every language, with Unicode case folding.
      {"Хм, да", {}, std::nullopt, "Да"},
      {"ну ммм да", {}, "en", "ну да"},
      // The capital waits for the first letter or digit; a digit uses it up.
      {"Uh, ... uh, right", {}, en, "... Right"},
      {"Uh 5 apples", {}, en, "5 apples"},
      {"Uh ßo", {}, en, "SSo"},
      // Each filler rewrites the text in turn, with its own capital flag.
      {"Uh. Um, right", {}, en, "Right"},
      // The user's own list replaces the built-in one entirely.
      {"um uh hmm", Words{std::vector<std::string>{}}, en, "um uh hmm"},
      {"Like, I like it. like. likely", Words{{"like"}}, en, "I it. likely"},
      {"so uh like", Words{{"like"}}, en, "so uh"},
      {"a (b) c+ d", Words{{"(b)", "c+"}}, en, "a (b) c+ d"},  // escaped, and \b needs a word character
      {"x c++ y", Words{{"c"}}, en, "x ++ y"},
      // An empty word matches at word boundaries and takes one comma or full stop.
      {"a, b.", Words{{""}}, en, "a b"},
      {"a b", Words{{""}}, en, "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(removed(c.text, c.custom, c.language), c.expected)
        << '"' << c.text << "\" language " << c.language.value_or("none");
  }
}

// Cutting a filler out can join what stood around it: here the two halves of
// a broken "é", which then hides the boundary before "hmm". The passes run
// one after the other on such text, so "hmm" stays as the later pass finds it.
TEST(RemoveFillerWords, IllFormedTextIsCutWordByWord) {
  EXPECT_EQ(remove_filler_words("\xC3uh\xA9hmm ok", std::nullopt, "en"), "\xC3\xA9hmm ok");
  EXPECT_EQ(remove_filler_words("uh \xC3uh\xA9 hmm", std::nullopt, "en"), " \xC3\xA9 ");
}

TEST(AppendCapitalizing, CapitalisesTheFirstAlphanumericCharacterOnce) {
  std::string out = "x";
  bool flag = true;
  append_capitalizing(out, " ,; ", flag);
  EXPECT_TRUE(flag);
  append_capitalizing(out, " éa b", flag);
  EXPECT_FALSE(flag);
  append_capitalizing(out, " c", flag);
  EXPECT_EQ(out, "x ,;  Éa b c");
}

TEST(FillerWordRegex, MatchesWholeWordsCaseInsensitivelyWithOnePunctuationMark) {
  auto re = filler_word_regex("äh");
  ASSERT_TRUE(re.has_value());
  EXPECT_TRUE(re->is_match("ÄH"));
  EXPECT_TRUE(re->is_match("so äh."));
  EXPECT_FALSE(re->is_match("ähnlich"));
  auto m = re->find("Äh., ja");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->begin, 0u);
  EXPECT_EQ(m->end, 4u);  // "Äh." — the second mark stays
}

}  // namespace
}  // namespace korva::transcription
