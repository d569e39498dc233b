/*
 * Checks debug_quote, which wraps a string in double quotes and escapes anything that is ambiguous
 * or invisible. It also checks debug_optional and debug_some, which wrap such text as None or
 * Some(...). Each case pairs raw bytes with the exact quoted text expected.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/debug_form.h"

TEST(DebugForm, QuotesWithEscapes) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's", R"("it's")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},    // é and an emoji as they are
      {"a\xc2\xa0" "b", R"("a\u{a0}b")"},                          // no-break space
      {"\xe2\x80\x8b", R"("\u{200b}")"},                           // zero-width space (format)
      {"\xe2\x80\xa8", R"("\u{2028}")"},                           // line separator
      {"e\xcc\x81", R"("e\u{301}")"},                              // combining acute accent
      {"\xee\x80\x80", R"("\u{e000}")"},                           // private use
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},                      // invalid byte
      {"a\xe2\x82" "b", "\"a\xef\xbf\xbd" "b\""},                  // truncated sequence: one replacement
  };
  for (const Case& c : cases) EXPECT_EQ(korva::debug_quote(c.text), c.quoted) << c.quoted;
}

TEST(DebugForm, OptionalValues) {
  EXPECT_EQ(korva::debug_optional(std::nullopt), "None");
  // debug_optional quotes the string it holds, whereas debug_some inserts its argument as given,
  // so "3" stays unquoted.
  EXPECT_EQ(korva::debug_optional(std::string("a\"")), R"(Some("a\""))");
  EXPECT_EQ(korva::debug_some("3"), "Some(3)");
  EXPECT_EQ(korva::kDebugNone, "None");
}
