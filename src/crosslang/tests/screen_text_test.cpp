/*
 * Table-driven tests of the text helpers used in screen reading: normalisation, link detection,
 * name detection and name match keys. Each case streams its input as the failure message, so a
 * failing row names itself.
 */
#include "crosslang/screen_text.h"

#include <string>

#include <gtest/gtest.h>

namespace korva::crosslang {
namespace {

TEST(NormalizeText, CollapsesWhiteSpaceAndDropsInvisibleCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"  a\u200Bb \u00A0 c\n", "ab c"},
      {"\u200B \t\u00AD\u2066\n\u3000", ""},
      {"", ""},
      // Dropped characters neither separate nor join: the space still counts.
      {"a \u200D b", "a b"},
      {"x\u202Ay\u202Ez\u2069w\uFEFF", "xyzw"},
      // Invisible characters outside the list stay.
      {"a\u001Fb\u2061c", "a\u001Fb\u2061c"},
      {"one\u2028two\u0085three\u205Ffour", "one two three four"},
      // Ill-formed bytes read as replacement characters.
      {"a\xFF b", "a\uFFFD b"},
  };
  // Shows that runs of white space collapse to one space and ends are trimmed, listed invisible
  // characters vanish without joining or splitting words, and ill-formed bytes become replacement
  // characters.
  for (const Case& c : cases) EXPECT_EQ(normalize_text(c.input), c.expected) << c.input;
}

TEST(LooksLikeUrl, SchemesAndWwwAfterOpeningMarks) {
  struct Case {
    std::string_view text;
    bool url;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"(https://example.com)", true},
      {"<http://x", true},
      {"\"'[(HTTPS://X", true},
      {"ftp://example.com", false},
      {"mailto:a@b.c", false},
      {"www.", false},      // 4 bytes
      {"www.ab", false},    // 6 bytes
      {"www.abc", true},    // 7 bytes
      {"WWW.abc", true},
      {"((((", false},
      {"", false},
      {" https://x", false},  // only quotes and brackets are skipped
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_url(c.text), c.url) << c.text;
}

// The text is trimmed first and must then have one to four words, at most 40 bytes (40 passes, 41
// fails) and a letter. Anything that looks like a link is rejected.
TEST(LooksLikeName, LengthWordsLetterAndNoLink) {
  struct Case {
    std::string text;
    bool name;
  };
  const Case cases[] = {
      {"Alice", true},
      {"  Jean-Pierre de la Tour ", true},  // four words, trimmed
      {"Jean Pierre de la Tour", false},    // five words
      {"Мария", true},
      {"佐藤", true},
      {"12:45", false},
      {"", false},
      {" \t", false},
      {std::string(40, 'a'), true},
      {std::string(41, 'a'), false},
      {"www.abc", false},
      {"www.a", true},  // too short to be a link
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_name(c.text), c.name) << c.text;
}

// The key is lower-cased, punctuation and dashes become single spaces, inner hyphens survive, and
// a space pads each end. Empty text or pure separators give just the two pads.
TEST(NameMatchKey, WholeWordKeys) {
  struct Case {
    std::string_view text;
    std::string_view key;
  };
  const Case cases[] = {
      {"", "  "},
      {"a|b", " a b "},
      {"Team (Work) - Chat", " team work chat "},
      {"Team \u2014 Sales: Q3", " team sales q3 "},
      {"Jean-Pierre @home, [x]\u00B7y\u2013z", " jean-pierre home x y z "},
      {"ÉCOLE", " école "},
      {"- - -", "  "},
  };
  for (const Case& c : cases) EXPECT_EQ(name_match_key(c.text), c.key) << c.text;
}

}  // namespace
}  // namespace korva::crosslang
