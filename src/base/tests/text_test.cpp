#include "base/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using korva::text::Match;
using korva::text::Regex;

namespace {

// The matched texts, for compact expectations.
std::vector<std::string> matched(const Regex& re, std::string_view s) {
  std::vector<std::string> out;
  for (const Match& m : re.find_all(s)) out.emplace_back(s.substr(m.begin, m.end - m.begin));
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> spans(const Regex& re, std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const Match& m : re.find_all(s)) out.emplace_back(m.begin, m.end);
  return out;
}

}  // namespace

TEST(TextTrim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, both, start, end;
  } cases[] = {
      {"", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\n\v\f\r x \r\n", "x", "x \r\n", "\t\n\v\f\r x"},
      // next line, no-break space, ideographic space, line/paragraph separators, narrow nbsp
      {"\u0085\u00a0a\u3000\u2028\u2029\u202f", "a", "a\u3000\u2028\u2029\u202f", "\u0085\u00a0a"},
      // zero-width space and the byte-order mark are not white space
      {"\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff"},
      // bytes that are not UTF-8 are content, never trimmed
      {" \xff \xc3 ", "\xff \xc3", "\xff \xc3 ", " \xff \xc3"},
      {"\u2003", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korva::text::trim(c.in), c.both) << c.in;
    EXPECT_EQ(korva::text::trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(korva::text::trim_end(c.in), c.end) << c.in;
    EXPECT_EQ(korva::text::is_blank(c.in), c.both.empty()) << c.in;
  }
}

TEST(TextCase, FullLocaleIndependentMapping) {
  struct Case {
    std::string_view in, lower, upper;
  } cases[] = {
      {"Straße", "straße", "STRASSE"},
      {"İstanbul", "i\u0307stanbul", "İSTANBUL"},
      {"Iı", "iı", "II"},                 // no Turkish rules
      {"ŉ", "ŉ", "\u02bcN"},              // one character upper-cases to two
      {"Хм ÄH 中文 😀", "хм äh 中文 😀", "ХМ ÄH 中文 😀"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korva::text::to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(korva::text::to_upper(c.in), c.upper) << c.in;
  }
  // Contextual lower-casing: a sigma at the end of a word becomes the final form.
  EXPECT_EQ(korva::text::to_lower("ΟΔΟΣ ΣΑ"), "οδος σα");
  EXPECT_EQ(korva::text::ascii_lower("ÄbC-Ü_9Z"), "Äbc-Ü_9z");
}

TEST(TextUtf8, CountsAndValidates) {
  EXPECT_EQ(korva::text::char_count(""), 0u);
  EXPECT_EQ(korva::text::char_count("aé中😀"), 4u);
  EXPECT_EQ(korva::text::char_count("e\u0301"), 2u);  // scalar values, not graphemes

  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"é中😀\U0010FFFF", true},
      {"\xc3", false},              // truncated
      {"\xe4\xb8", false},          // truncated three-byte form
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"a\x80", false},             // stray continuation byte
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korva::text::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TextUtf8, LossyReplacesEachMaximalIllFormedSubpart) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes, out;
  } cases[] = {
      // well-formed text, NUL included, comes back unchanged
      {"", ""},
      {"plain", "plain"},
      {"é中😀\U0010FFFF\uD7FF\uE000", "é中😀\U0010FFFF\uD7FF\uE000"},
      {"a\0b"sv, "a\0b"sv},
      // continuation bytes without a lead, and bytes that never start a sequence
      {"a\x80" "b", "a\uFFFDb"},
      {"\x80\xbf", "\uFFFD\uFFFD"},
      {"\xfe\xff", "\uFFFD\uFFFD"},
      // truncated sequences: their valid start becomes one replacement
      {"a\xc3", "a\uFFFD"},
      {"\xc3" "a", "\uFFFDa"},
      {"\xe2\x82", "\uFFFD"},
      {"\xe2\x82" "a", "\uFFFDa"},
      {"\xe2" "a\xe2\x82\xac", "\uFFFDa€"},
      {"\xe2\x82\xe2\x82\xac", "\uFFFD€"},
      {"\xf0\x9f\x98", "\uFFFD"},
      {"\xf0\x9f\x98x\xf0\x9fy", "\uFFFDx\uFFFDy"},
      {"\xf1\x80\x80\xc3\xa9", "\uFFFDé"},
      // overlong forms: one replacement a byte, as the second byte is already wrong
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\xc1\xbf", "\uFFFD\uFFFD"},
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x80\x80\xaf", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // surrogates
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"x\xed\xbf\xbfy", "x\uFFFD\uFFFD\uFFFDy"},
      // above U+10FFFF
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf5\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(std::string(c.bytes));
    const std::string out = korva::text::lossy_utf8(c.bytes);
    EXPECT_EQ(out, c.out) << shown;
    EXPECT_TRUE(korva::text::is_valid_utf8(out)) << shown;
    EXPECT_EQ(out == c.bytes, korva::text::is_valid_utf8(c.bytes)) << shown;
  }
}

TEST(Regex, OffsetsAreUtf8Bytes) {
  const std::string s = "café 中文 😀x é";
  auto re = Regex::must("é|中文|x");
  auto all = re.find_all(s);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].begin, 3u);
  EXPECT_EQ(all[0].end, 5u);
  EXPECT_EQ(all[1].begin, 6u);   // after "café "
  EXPECT_EQ(all[1].end, 12u);
  EXPECT_EQ(all[2].begin, 17u);  // the emoji is four bytes (two UTF-16 units)
  EXPECT_EQ(all[2].end, 18u);
  EXPECT_EQ(all[3].begin, 19u);
  EXPECT_EQ(all[3].end, 21u);

  auto groups = Regex::must("(😀)(y)?(x)").find(s);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->groups.size(), 4u);
  EXPECT_EQ(groups->groups[0], std::make_pair(std::size_t{13}, std::size_t{18}));
  EXPECT_EQ(groups->groups[1], std::make_pair(std::size_t{13}, std::size_t{17}));
  EXPECT_FALSE(groups->groups[2].has_value());
  EXPECT_EQ(groups->groups[3], std::make_pair(std::size_t{17}, std::size_t{18}));

  // Invalid bytes are searched as replacement characters without shifting offsets.
  auto after_bad = Regex::must("b").find("a\xff\xfe" "b");
  ASSERT_TRUE(after_bad);
  EXPECT_EQ(after_bad->begin, 3u);
}

TEST(Regex, FindFromAByteOffset) {
  const std::string s = "été été";
  auto re = Regex::must("\\bété");
  auto m = re.find(s, 1);  // inside the first "é": searching starts at the next character
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin, 6u);
  // Text before `from` still counts for \b, and ^ only matches at the very start.
  EXPECT_FALSE(Regex::must("\\bté").find(s, 2));
  EXPECT_FALSE(Regex::must("^été").find(s, 6));
  EXPECT_TRUE(Regex::must("été$").find(s, 6));
  EXPECT_FALSE(re.find(s, s.size() + 1));
  auto empty_at_end = Regex::must("").find(s, s.size());
  ASSERT_TRUE(empty_at_end);
  EXPECT_EQ(empty_at_end->begin, s.size());
}

TEST(Regex, UnicodeClassesAndBoundaries) {
  struct Case {
    std::string_view pattern, text;
    std::vector<std::string> expected;
  } cases[] = {
      {"\\w+", "héllo, мир 世界 😀 x_1", {"héllo", "мир", "世界", "x_1"}},
      {"\\d+", "a٣٤b ١ 7", {"٣٤", "١", "7"}},
      {"\\s", "a\u3000b\u0085c\vd\u00a0e", {"\u3000", "\u0085", "\v", "\u00a0"}},
      {"\\S+", "a\u2003bc", {"a", "bc"}},
      {"\\bкот\\b", "кот котик скот кот.", {"кот", "кот"}},
      {"\\b中文\\b", "中文 说中文", {"中文"}},
      {"\\p{Han}+", "a漢字b", {"漢字"}},
      {"\\p{Extended_Pictographic}\\u{FE0F}?", "x❤\uFE0F y😀", {"❤\uFE0F", "😀"}},
      {"[\\x{3000}-\\x{303f}]", "a、b。", {"、", "。"}},
      {"[\\p{Lu}$]+", "aÉ$Bc", {"É$B"}},  // $ in a class is a plain character
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern << ": " << re.error();
    EXPECT_EQ(matched(*re, c.text), c.expected) << c.pattern;
  }
}

TEST(Regex, InlineFlags) {
  struct Case {
    std::string_view pattern, text;
    std::vector<std::string> expected;
  } cases[] = {
      {"(?i)\\bхм\\b[,.]?", "Хм, да ХМ. хмм", {"Хм,", "ХМ."}},
      {"(?i)äh", "ÄH äh Äh", {"ÄH", "äh", "Äh"}},
      {"(?i:a)b", "AB Ab aB ab", {"Ab", "ab"}},
      {"a.b", "a\nb a\rb", {"a\rb"}},  // only \n ends a line
      {"(?s)a.b", "a\nb", {"a\nb"}},
      {"^\\w", "ab\ncd", {"a"}},
      {"(?m)^\\w", "ab\ncd", {"a", "c"}},
      {"(?m)\\w$", "ab\ncd\n", {"b", "d"}},
      // without multi-line mode, $ is the end of the text, not before a final line feed
      {"\\w$", "ab\ncd\n", {}},
      {"\\w$", "ab\ncd", {"d"}},
      {"(?m:b$)|x$", "ab\nx\n", {"b"}},  // the flag ends with its group
      {"(?m:b$)|x$", "ab\nx", {"b", "x"}},
      {"(?s)```.*?(```|$)", "a ```code\n`` more", {"```code\n`` more"}},
      {"(?x) a \\  b  # a comment with $ and (\n c", "a bc", {"a bc"}},
      {"(?#note)a$", "a", {"a"}},
      {"\\Q$(\\E", "x$(", {"$("}},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern << ": " << re.error();
    EXPECT_EQ(matched(*re, c.text), c.expected) << testing::PrintToString(std::string(c.pattern));
  }
}

TEST(Regex, EmptyMatchesDoNotOverlapThePreviousMatch) {
  auto star = Regex::must("a*");
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(spans(star, "aab"), (Spans{{0, 2}, {3, 3}}));
  EXPECT_EQ(star.replace_all("aab", "-"), "-b-");
  // Empty matches step over whole characters, never into a UTF-8 sequence.
  EXPECT_EQ(spans(Regex::must(""), "é😀"), (Spans{{0, 0}, {2, 2}, {6, 6}}));
  EXPECT_EQ(Regex::must("").replace_all("é😀", "|"), "|é|😀|");
  // A pattern that is empty at word boundaries still removes what follows a word.
  EXPECT_EQ(Regex::must("(?i)\\b\\b[,.]?").replace_all("a, b.", ""), "a b");
}

TEST(Regex, ReplaceAllExpandsGroupsAndDollars) {
  auto re = Regex::must("(\\w+)@(\\w+)(!)?");
  EXPECT_EQ(re.replace_all("mail élise@exämple now", "$2 at $1 [$0] $$1 $3$9 $"),
            "mail exämple at élise [élise@exämple] $1  $ now");
  EXPECT_EQ(re.replace_all("no address", "x"), "no address");
  EXPECT_EQ(Regex::must("\\s{2,}").replace_all(" a  \u3000b\t\tc ", " "), " a b c ");
  EXPECT_EQ(Regex::must("(?i)\\bum\\b[,.]?").replace_all("Um, so um. yes umm", ""), " so  yes umm");
}

TEST(Regex, Split) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(Regex::must(",").split("a,b,,c,"), (Parts{"a", "b", "", "c", ""}));
  EXPECT_EQ(Regex::must(",").split(""), (Parts{""}));
  EXPECT_EQ(Regex::must("\\s+").split("中文\u3000日本語 한국어"), (Parts{"中文", "日本語", "한국어"}));
  EXPECT_EQ(Regex::must("").split("ab"), (Parts{"", "a", "b", ""}));
}

TEST(Regex, CompileErrorsAreValues) {
  for (std::string_view bad : {"(ab", "[a-", "a{2,1}", "\\p{NoSuchProperty}", "*a"}) {
    auto re = Regex::compile(bad);
    ASSERT_FALSE(re) << bad;
    EXPECT_NE(re.error().find(std::string(bad)), std::string::npos) << re.error();
    EXPECT_NE(re.error().find("U_REGEX_"), std::string::npos) << re.error();
  }
  EXPECT_DEATH(Regex::must("(unclosed"), "invalid built-in regex");
}

TEST(Regex, MovedRegexKeepsWorking) {
  auto a = Regex::must("b+");
  Regex b = std::move(a);
  auto c = Regex::must("x");
  c = std::move(b);
  EXPECT_EQ(matched(c, "abbc"), (std::vector<std::string>{"bb"}));
}

TEST(Regex, EscapedLiteralMatchesItselfOnly) {
  const std::string_view literals[] = {
      "a.b*c",   "(x)|[y]{2}^$", "#tag - x ~&", "1+1=2?", "\\", "\\Q\\E", "you know",
      "C++",     "é€ 中",        "tab\there",   "line\nbreak\u2028", "$1 $$",
  };
  for (std::string_view lit : literals) {
    const std::string esc = korva::text::regex_escape(lit);
    for (std::string_view prefix : {"", "(?x)", "(?i)"}) {
      auto re = Regex::compile(std::string(prefix) + "^" + esc + "$");
      ASSERT_TRUE(re) << esc << ": " << re.error();
      EXPECT_TRUE(re->is_match(lit)) << prefix << esc;
      EXPECT_FALSE(re->is_match(std::string(lit) + "z")) << prefix << esc;
    }
    EXPECT_EQ(Regex::must(esc).replace_all(lit, "$$0"), "$0") << esc;
  }
  EXPECT_FALSE(Regex::must(korva::text::regex_escape("a.c")).is_match("abc"));
}

TEST(Regex, SharedAcrossThreads) {
  // One compiled pattern used by many threads at once must give each the same
  // answers as a single thread.
  const auto re = Regex::must("(?i)\\b(\\w+)é\\b");
  std::vector<std::string> texts;
  std::vector<std::string> expected;
  for (int i = 0; i < 16; ++i) {
    std::string t;
    for (int k = 0; k <= i; ++k) t += "x" + std::to_string(k) + "É 😀 caf" + std::string(k % 3, 'e') + "é ";
    texts.push_back(t);
    expected.push_back(re.replace_all(t, "<$1>"));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int iter = 0; iter < 300; ++iter) {
        std::size_t i = static_cast<std::size_t>((t * 7 + iter) % 16);
        if (re.replace_all(texts[i], "<$1>") != expected[i]) ++failures;
        if (re.find_all(texts[i]).size() != 2 * (i + 1)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}
