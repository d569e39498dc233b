#include "crosslang/line_rules.h"

#include <string>

#include <gtest/gtest.h>

#include "base/text.h"

namespace korva::crosslang {
namespace {

TEST(LooksLikeTimestamp, TimesDatesAndTheirWordLimits) {
  struct Case {
    std::string text;
    bool timestamp;
  };
  const Case cases[] = {
      {"10:32", true},
      {"9:05", true},
      {"12:34:56", true},
      {"14h30", true},
      {"[10:32]", true},           // brackets are not part of the core
      {"12:34pm", false},          // no clock time
      {"123:45", false},
      {"1:5", false},
      {"12/05/2024", true},
      {"2024-05-12", true},
      {"1.2.2024", true},
      {"12/05", false},            // two parts only
      {"12/05/2024/1", false},
      {"Yesterday at 10:32", true},
      {"Mon 12 May 2024 at 10:32 pm", true},   // 7 words, time and year
      {"a b c d e 10:32", false},              // time, 6 words, no year
      {"12 May 2024", true},                   // day and year
      {"May 2024", false},                     // no day
      {"32 May 2024", false},                  // 32 is not a day
      {"sent on 12/05/2024", true},            // date, 3 words
      {"sent on the 12/05/2024", false},       // date, 4 words
      {"12/05/202410:32", true},               // a date glued to a time
      {"12/05/20249:05", true},
      {"\u00E410:32", false},                  // a letter glued to a time is no date
      {"on 12/05/2024 10:32 or so , ok", true},  // date and time, 7 words
      {"", false},
      {"   ", false},
      {"hello", false},
      {std::string(44, 'x') + " 1:00", false},  // 49 characters
      {std::string(43, 'x') + " 1:00", true},   // 48 characters
      {"\xFF\xFE 10:32", true},                  // ill-formed bytes are just another word
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_timestamp(c.text), c.timestamp) << c.text;
}

TEST(SplitAuthorHeader, SmallestSplitPointWins) {
  struct Case {
    std::string_view line;
    std::optional<std::string> author;
  };
  const Case cases[] = {
      {"Alice 10:32", "Alice"},
      {"Alice, 10:32", "Alice"},
      {"Alice, yesterday at 10:32", "Alice"},
      {"Bob Smith 10:32", "Bob"},            // «Smith 10:32» already is a time stamp
      {"Alice \u2014 10:32", "Alice"},       // «\u2014 10:32» is a time stamp already
      {"Alice-|, 10:32", "Alice"},
      {"Alice - x y z 10:32", "Alice "},     // the dash goes, the space before it stays
      {"- 10:32", std::nullopt},             // no letter left: no sender, and no later split
      {"10:32", std::nullopt},
      {"Hello there", std::nullopt},
      {"a b c d e 10:32", "a b"},            // «b c d e 10:32» has too many words for a time alone
      {"a b c d e f g h i 10:32", std::nullopt},  // every split point leaves more than 5 words
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_author_header(c.line), c.author) << c.line;
}

TEST(CleanLine, DropsStampsNotesLinksAndBlanks) {
  struct Case {
    std::string_view line;
    std::optional<std::string> cleaned;
  };
  const Case cases[] = {
      {"see https://example.com now", "see now"},
      {"https://example.com", std::nullopt},
      {"  hello   world ", "hello world"},
      {"10:32", std::nullopt},
      {"(edited)", std::nullopt},
      {"(bearbeitet)", std::nullopt},
      {"()", std::nullopt},
      {"(see you)", "(see you)"},
      {"(a-very-long-note-here)", "(a-very-long-note-here)"},  // 23 characters
      {"\u200B", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_line(c.line), c.cleaned) << c.line;
  // Runs of spaces survive link removal until the text is normalised.
  EXPECT_EQ(strip_urls("a  www.example.org b"), "a  b");
}

TEST(IsEmojiLike, PictographsButNotPunctuationOrWords) {
  struct Case {
    std::string_view text;
    bool emoji;
  };
  const Case cases[] = {
      {"\U0001F44D", true},
      {" \u2764\uFE0F ", true},
      {"\U0001F602\U0001F602\U0001F602", true},
      {"!!!", false},
      {":-)", false},
      {"\U0001F44D ok", false},
      {"\U0001F44D2", false},
      {"", false},
      {"\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605", true},      // 12
      {"\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605\u2605", false},  // 13
  };
  for (const Case& c : cases) EXPECT_EQ(is_emoji_like(c.text), c.emoji) << c.text;
}

TEST(TruncateMessage, CutsAt1200Characters) {
  std::string exact;
  for (int i = 0; i < 1200; ++i) exact += "\u00E9";
  EXPECT_EQ(truncate_message(exact), exact);
  EXPECT_EQ(truncate_message(exact + "x"), exact + "\u2026");
  std::string huge(1 << 20, 'a');
  std::string cut = truncate_message(huge);
  EXPECT_EQ(text::char_count(cut), 1201u);
  EXPECT_TRUE(cut.ends_with("\u2026"));
}

}  // namespace
}  // namespace korva::crosslang
