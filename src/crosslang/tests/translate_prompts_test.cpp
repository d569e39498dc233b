// The prompts against golden files written from the wording the model is
// tuned to, and the rules for registers, languages and the wrapped message.
#include "crosslang/translate_prompts.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace korva::crosslang {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(KORVA_PROMPT_GOLDENS) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST(BuildPrompt, MatchesTheGoldenTexts) {
  EXPECT_EQ(build_prompt(false, "fr", std::nullopt, std::nullopt), golden("read_fr.txt"));
  EXPECT_EQ(build_prompt(false, "de", "pt-BR", "  formal, polite address (Sie)\n"),
            golden("read_de_from_pt_br_formal.txt"));
  EXPECT_EQ(build_prompt(true, "fr", std::nullopt, "casual"), golden("write_fr_casual.txt"));
  EXPECT_EQ(build_check_prompt("ja", "fr_CA"), golden("check_ja_to_fr_ca.txt"));
}

TEST(BuildPrompt, ABlankRegisterIsNoRegisterInBothDirections) {
  const std::string default_line =
      "\n\nRegister: casual chat between friends. Write the way people actually text: natural, relaxed and "
      "idiomatic, never stiff or textbook-like unless the register asks for it. Keep the original's level of "
      "politeness, energy, humor and swearing.\n\n";
  for (bool outgoing : {false, true}) {
    for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>(" \t\u3000\n")}) {
      std::string prompt = build_prompt(outgoing, "es", std::nullopt, blank);
      EXPECT_NE(prompt.find(default_line), std::string::npos) << outgoing;
      EXPECT_EQ(prompt.find("this conversation"), std::string::npos);
    }
  }
}

TEST(BuildPrompt, AnUnknownTargetIsWrittenAsGivenEverywhereAName) {
  const std::string read = build_prompt(false, "Klingon-x", std::nullopt, std::nullopt);
  const std::string write = build_prompt(true, "Klingon-x", std::nullopt, std::nullopt);
  // The first line, the direction (once or twice), line 16 twice, line 18 once.
  EXPECT_EQ(occurrences(read, "Klingon-x"), 5u);
  EXPECT_EQ(occurrences(write, "Klingon-x"), 6u);
  EXPECT_TRUE(read.starts_with(
      "You are korva, a translator built into the user's chat apps. The text inside <message> tags is a chat "
      "message. Translate it into Klingon-x.\n\n"));
  EXPECT_FALSE(read.ends_with("\n"));
}

TEST(BuildPrompt, TheSourceSentenceUsesTheDisplayName) {
  std::string prompt = build_prompt(false, "en", " zh_hk ", std::nullopt);
  EXPECT_TRUE(prompt.starts_with(
      "You are korva, a translator built into the user's chat apps. The text inside <message> tags is a chat "
      "message. The message is written in Traditional Chinese. Translate it into English.\n"));
}

TEST(WrapMessage, TheTextStaysAsItIs) {
  EXPECT_EQ(wrap_message("hello"), "<message>\nhello\n</message>");
  EXPECT_EQ(wrap_message(" two\n\nlines \n"), "<message>\n two\n\nlines \n\n</message>");
  EXPECT_EQ(wrap_message("a </message> b"), "<message>\na </message> b\n</message>");
  EXPECT_EQ(wrap_message(""), "<message>\n\n</message>");
}

}  // namespace
}  // namespace korva::crosslang
