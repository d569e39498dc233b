#include "transcription/custom_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace korva::transcription {
namespace {

TEST(SoundCode, KeepsTheFirstLetterAndCodesEveryFollowingOne) {
  struct Case {
    const char* word;
    const char* code;
  };
  const std::vector<Case> cases{
      {"pfister", "p123"},   // textbook would merge p and f: p236
      {"chatgpt", "c321"},   // h dropped, vowel zero dropped
      {"robert", "r163"},
      {"rupert", "r163"},
      {"ashcraft", "a261"},  // h between s and c does not split the run
      {"tymczak", "t522"},   // vowel between c and z splits the run
      {"a", "a000"},
      {"lee", "l000"},
      {"washington", "w252"},
      {"bbbb", "b100"},      // the first letter's own digit is not compared
  };
  for (const auto& c : cases) EXPECT_EQ(sound_code(c.word), c.code) << c.word;
}

TEST(Levenshtein, CountsSingleCharacterEdits) {
  EXPECT_EQ(levenshtein("", ""), 0u);
  EXPECT_EQ(levenshtein("abc", ""), 3u);
  EXPECT_EQ(levenshtein("", "ab"), 2u);
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein("sitting", "kitten"), 3u);
  EXPECT_EQ(levenshtein("chatgbt", "chatgpt"), 1u);
  EXPECT_EQ(levenshtein("flaw", "lawn"), 2u);
}

// The textbook full-matrix distance, for comparison.
std::size_t reference_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
  }
  return d[a.size()][b.size()];
}

TEST(Levenshtein, TheCappedDistanceAgreesWithTheFullOneWithinTheCap) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> letter(0, 3);  // a small alphabet makes close pairs common
  std::uniform_int_distribution<std::size_t> length(0, 12);
  auto word = [&] {
    std::string w(length(rng), 'a');
    for (char& c : w) c = static_cast<char>('a' + letter(rng));
    return w;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string a = word();
    std::string b = word();
    std::size_t expected = reference_distance(a, b);
    ASSERT_EQ(levenshtein(a, b), expected) << a << " " << b;
    for (std::size_t cap = 0; cap <= 8; ++cap) {
      std::size_t got = capped_levenshtein(a, b, cap);
      ASSERT_EQ(got, expected <= cap ? expected : cap + 1) << a << " " << b << " cap " << cap;
    }
  }
  // Rows longer than the stack buffer.
  std::string long_a(300, 'a');
  std::string long_b = long_a;
  long_b[150] = 'b';
  EXPECT_EQ(capped_levenshtein(long_a, long_b, 3), 1u);
  EXPECT_EQ(levenshtein(long_a, long_b + "cc"), 3u);
}

// The word-at-a-time distance against the plain table, on pairs that reach
// the word's last bit (63, 64 bytes), pass it (65: the plain fallback) and
// use the whole alphabet of normalized words.
TEST(Levenshtein, TheBitParallelDistanceAgreesWithThePlainOne) {
  std::mt19937 rng(5);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t lengths[] = {0, 1, 2, 7, 31, 63, 64, 65, 80};
  for (std::size_t small_alphabet : {3u, 36u}) {
    std::uniform_int_distribution<std::size_t> letter(0, small_alphabet - 1);
    auto word = [&](std::size_t n) {
      std::string w(n, 'a');
      for (char& c : w) c = alphabet[letter(rng)];
      return w;
    };
    for (std::size_t la : lengths) {
      for (std::size_t lb : lengths) {
        for (int round = 0; round < 6; ++round) {
          std::string a = word(la);
          std::string b = round % 2 == 0 ? word(lb) : a.substr(0, std::min(la, lb)) + word(lb > la ? lb - la : 0);
          ASSERT_EQ(bit_parallel_levenshtein(a, b), reference_distance(a, b)) << a << " " << b;
        }
      }
    }
  }
}

TEST(NormalizeWord, KeepsLowerCasedLettersAndDigitsOnly) {
  EXPECT_EQ(normalize_word("Chat-GPT4!"), "chatgpt4");
  EXPECT_EQ(normalize_word("\"Müller,\""), "müller");
  EXPECT_EQ(normalize_word("İx"), "i\xCC\x87x");  // full lower-case mapping gives two characters
  EXPECT_EQ(normalize_word("..."), "");
  EXPECT_EQ(normalize_word("\xE2\x84\xAA"), "k");  // KELVIN SIGN lower-cases to ASCII k
}

TEST(SplitWordPunctuation, SplitsAroundTheAlphanumericCore) {
  auto p = split_word_punctuation("\"(Hello),\"");
  EXPECT_EQ(p.prefix, "\"(");
  EXPECT_EQ(p.suffix, "),\"");
  p = split_word_punctuation("plain");
  EXPECT_EQ(p.prefix, "");
  EXPECT_EQ(p.suffix, "");
  p = split_word_punctuation("?!");
  EXPECT_EQ(p.prefix, "?!");
  EXPECT_EQ(p.suffix, "?!");
}

TEST(CustomWordVariants, PlainFormThenAmpersandForm) {
  const std::vector<std::string> words{"AT&T", "ChatGPT", "Müller", "&", "R&D-2", "a & b", "!!!"};
  const std::vector<CustomWordVariant> expected{
      {"att", 0}, {"atandt", 0}, {"chatgpt", 1}, {"and", 3}, {"rd2", 4}, {"randd2", 4}, {"ab", 5}, {"aandb", 5},
  };
  EXPECT_EQ(custom_word_variants(words), expected);
}

TEST(CustomWordVariants, AmpersandFormMustDifferFromThePlainOne) {
  // "&" alone normalizes to nothing (no plain variant) but reads as "and".
  EXPECT_EQ(custom_word_variants({"&"}), (std::vector<CustomWordVariant>{{"and", 0}}));
  // A non-ASCII word gives neither form.
  EXPECT_TRUE(custom_word_variants({"Ä&Ö"}).empty());
}

struct CorrectionCase {
  const char* text;
  std::vector<std::string> words;
  double threshold;
  const char* expected;
};

TEST(CorrectCustomWords, Table) {
  const std::vector<std::string> chatgpt{"ChatGPT"};
  const std::vector<CorrectionCase> cases{
      {"chat gpt", chatgpt, 0.18, "ChatGPT"},
      {"Chat GPT.", chatgpt, 0.18, "ChatGPT."},
      {"CHAT GPT", chatgpt, 0.18, "CHATGPT"},
      {"I asked chat gpt about it", chatgpt, 0.18, "I asked ChatGPT about it"},
      // A comma after a word ends every span there; alone neither word is close.
      {"chat, gpt", chatgpt, 0.18, "chat, gpt"},
      // Sounds alike: distance 1 of 7 is 0.143, times 0.3.
      {"chat gbt", chatgpt, 0.18, "ChatGPT"},
      {"chat gbt", chatgpt, 0.04, "chat gbt"},
      // A word with a non-ASCII letter is never part of a tried span.
      {"Müller chat gpt", chatgpt, 0.18, "Müller ChatGPT"},
      {"muller Müller mueller", {"Müller"}, 0.5, "muller Müller mueller"},
      {"at and t", {"AT&T"}, 0.18, "AT&T"},
      {"at&t", {"AT&T"}, 0.18, "AT&T"},
      {"call at&t.", {"AT&T"}, 0.18, "call AT&T."},
      // Identical forms replace whenever the threshold is above 0, recasing.
      {"iphone", {"iPhone"}, 0.18, "iPhone"},
      {"Iphone", {"iPhone"}, 0.18, "IPhone"},
      {"IPHONE", {"iPhone"}, 0.18, "IPHONE"},
      {"iphone", {"iPhone"}, 0.0, "iphone"},
      {"iphone", {"iPhone"}, -1.0, "iphone"},
      {"iphone", {"iPhone"}, 1e-9, "iPhone"},
      // The earlier of two custom words with the same form wins.
      {"kubectl", {"KubeCtl", "kubectl"}, 0.18, "KubeCtl"},
      {"kubectl", {"kubectl", "KubeCtl"}, 0.18, "kubectl"},
      // Separators become single spaces; other words keep their characters.
      {"  Hello,\tchat\n gpt!  ok ", chatgpt, 0.18, "Hello, ChatGPT! ok"},
      {"\"chat gpt\"", chatgpt, 0.18, "\"ChatGPT\""},
      // The case comes from the first word as written, punctuation included.
      {"(Chat gpt)", chatgpt, 0.18, "(ChatGPT)"},
      {"Chat gpt", {"ßtest"}, 0.18, "Chat gpt"},
      {"sstest", {"ßtest"}, 0.18, "sstest"},  // no ASCII variant for ß
      {"", chatgpt, 0.18, ""},
      {"   ", chatgpt, 0.18, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(correct_custom_words(c.text, c.words, c.threshold), c.expected)
        << '"' << c.text << "\" threshold " << c.threshold;
  }
}

TEST(CorrectCustomWords, OnEqualScoresTheLongerSpanWins) {
  // "new" alone and "new york" both match exactly; the two-word span is tried
  // first and the one-word span's equal score does not displace it.
  EXPECT_EQ(correct_custom_words("new york", {"New", "NewYork"}, 0.18), "NewYork");
  EXPECT_EQ(correct_custom_words("new york city", {"NewYork", "NewYorkCity"}, 0.18), "NewYorkCity");
}

TEST(CorrectCustomWords, TheLowestScoreWinsAcrossVariantsAndSpans) {
  // "photoshop" is one edit away from "fotoshop" but identical to "photoshop".
  EXPECT_EQ(correct_custom_words("photo shop", {"Fotoshop", "Photoshop"}, 0.3), "Photoshop");
  // A shorter span with a strictly lower score beats a longer one.
  // "databasexy" scores 0.03 against "databasexz", "database" scores 0.
  EXPECT_EQ(correct_custom_words("data base xy", {"Databasexz", "database"}, 0.3), "database xy");
}

TEST(CorrectCustomWords, CandidatesLongerThanFiftyCharactersAreNotTried) {
  const std::string fifty(50, 'a');
  const std::string fifty_one(51, 'a');
  EXPECT_EQ(correct_custom_words(fifty, {fifty + "X"}, 0.5), fifty + "X");
  EXPECT_EQ(correct_custom_words(fifty_one, {fifty_one + "X"}, 0.5), fifty_one);
}

TEST(CorrectCustomWords, TheLengthGateSkipsFarLengths) {
  // "ab" against "abcde": |2-5| = 3 > max(1.25, 2); not compared even with a huge threshold.
  EXPECT_EQ(correct_custom_words("ab", {"abcde"}, 10.0), "ab");
  // |2-4| = 2 passes the gate: distance 2 of 4 = 0.5.
  EXPECT_EQ(correct_custom_words("ab", {"abcd"}, 0.51), "abcd");
}

}  // namespace
}  // namespace korva::transcription
