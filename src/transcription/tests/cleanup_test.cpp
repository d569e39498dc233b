/*
 * Tests the transcript clean-up one step at a time and through finish_transcript, which takes
 * settings, the raw text, a flag to skip custom words, language evidence, the model's languages
 * and, optionally, a text-language detector. The cases pin the order of the steps: Chinese script,
 * custom words, fillers, collapsing repeated words, then white space. They also cover when the
 * detector is consulted, how CleanupRulesCache reuses built rules, that concurrent callers get the
 * same results, and that a throwing step yields the raw text and an error log line. LogCapture
 * installs an in-memory log sink for the tests that read the log.
 */
#include "transcription/cleanup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace korva::transcription {
namespace {

// Evidence of a user-chosen "en". Evidence that carries a code is used as it is, so tests built on
// it never consult a detector.
const LanguageEvidence kEnglish = LanguageEvidence::user_selected("en");

// Shows that a run is collapsed only when a word occurs three or more times in a row, compared
// without case, and the first spelling is kept: "the the" stays, while five "go" become one. Words
// holding a digit, an apostrophe or punctuation are never merged.
TEST(CollapseRepeatedWords, Table) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"the the the cat", "the cat"},
      {"The THE the cat", "The cat"},
      {"the the cat", "the the cat"},
      {"no. no. no.", "no. no. no."},
      {"go go go go go", "go"},
      {"a a b b b b c", "a a b c"},
      {"I I I", "I"},
      {"x1 x1 x1", "x1 x1 x1"},      // a digit is not a letter
      {"don't don't don't", "don't don't don't"},
      {"Ärger ärger ÄRGER", "Ärger"},
      {"straße STRASSE strasse", "straße STRASSE strasse"},  // full lower-casing keeps ß
      {"  spaced\t\tout  ", "spaced out"},
      {"", ""},
      {"   ", "   "},  // no words: left for the white-space step
  };
  // The input is streamed into the failure message so that a failing row names its text.
  for (const auto& c : cases) EXPECT_EQ(collapse_repeated_words(c.text), c.expected) << '"' << c.text << '"';
}

// Runs of any white space, including no-break and ideographic spaces, become one ASCII space and
// the ends are trimmed. A text with no letter or digit of any script comes out empty.
TEST(CleanWhitespace, CollapsesTrimsAndEmptiesTextsWithoutLettersOrDigits) {
  EXPECT_EQ(clean_whitespace("  a \n\n b\t "), "a b");
  EXPECT_EQ(clean_whitespace("a\u00A0\u00A0b\u3000"), "a b");
  EXPECT_EQ(clean_whitespace("..."), "");
  EXPECT_EQ(clean_whitespace(" ?! "), "");
  EXPECT_EQ(clean_whitespace("٣"), "٣");  // a digit of another script counts
  EXPECT_EQ(clean_whitespace(""), "");
}

// Pairs a raw text with what finish_transcript returns for it under default settings and English
// evidence.
struct FinishCase {
  const char* text;
  const char* expected;
};

// Default settings have filler removal on. "Um," is dropped and the next word is capitalized, and
// a text left with nothing but fillers ("Hmm.", "uh uh uh") comes out empty. Newlines and carriage
// returns fold into single spaces.
TEST(FinishTranscript, Table) {
  const CleanupSettings defaults;
  const std::vector<FinishCase> cases{
      {"", ""},
      {"   ", ""},
      {"...", ""},
      {"the the the cat", "the cat"},
      {"The THE the cat", "The cat"},
      {"the the cat", "the the cat"},
      {"no. no. no.", "no. no. no."},
      {"line one\nline two\r\n  and   more ", "line one line two and more"},
      {"  Um, so we go.  ", "So we go."},
      {"Hmm.", ""},
      {"uh uh uh", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(finish_transcript(defaults, c.text, false, kEnglish, {}), c.expected) << '"' << c.text << '"';
  }
}

// "chat  gpt chat gpt ChatGPT" turns into three ChatGPT only because custom words run first. "Uh,"
// then goes, and the three-word run collapses to one.
TEST(FinishTranscript, StepsRunInOrder) {
  CleanupSettings s;
  s.custom_words = {"ChatGPT"};
  s.chinese_script = ChineseScript::Simplified;
  // Custom words before fillers: the filler is removed from the corrected text,
  // and repetitions are collapsed after both.
  EXPECT_EQ(finish_transcript(s, "Uh, chat  gpt chat gpt ChatGPT is  here", false, kEnglish, {}),
            "ChatGPT is here");
  // Chinese script before the custom words and the rest.
  EXPECT_EQ(finish_transcript(s, " 滑鼠  軟體 ", false, LanguageEvidence::user_selected("zh-TW"), {}), "鼠标 软件");
  // The script step depends on the language code. zh-TW maps 滑鼠 to 鼠标 and 軟體 to 软件, while yue-HK
  // gives 软体 and keeps 滑鼠, and ja leaves the text untouched.
  EXPECT_EQ(finish_transcript(s, "滑鼠 軟體", false, LanguageEvidence::user_selected("yue-HK"), {}), "滑鼠 软体");
  EXPECT_EQ(finish_transcript(s, "滑鼠 軟體", false, LanguageEvidence::user_selected("ja"), {}), "滑鼠 軟體");
}

// With skip_custom_words true, no correction happens, yet the tab and the outer spaces still
// collapse, so spacing does not depend on the correction step.
TEST(FinishTranscript, SkippingCustomWordsLeavesSpacingToTheLaterSteps) {
  CleanupSettings s;
  s.custom_words = {"ChatGPT"};
  s.filler_word_removal_enabled = false;
  EXPECT_EQ(finish_transcript(s, "  chat \t gpt  ", true, kEnglish, {}), "chat gpt");
  EXPECT_EQ(finish_transcript(s, "  chat \t gpt  ", false, kEnglish, {}), "ChatGPT");
  s.custom_words.clear();
  EXPECT_EQ(finish_transcript(s, "  chat \t gpt  ", false, kEnglish, {}), "chat gpt");
}

// A set custom_filler_words replaces the built-in list. {"like"} removes only "like" and keeps
// "Um", and an empty list removes nothing at all.
TEST(FinishTranscript, FillerRemovalFollowsTheSettings) {
  CleanupSettings s;
  s.filler_word_removal_enabled = false;
  EXPECT_EQ(finish_transcript(s, "Um, uh, yes", false, kEnglish, {}), "Um, uh, yes");
  s.filler_word_removal_enabled = true;
  s.custom_filler_words = std::vector<std::string>{"like"};
  EXPECT_EQ(finish_transcript(s, "Um, like, yes", false, kEnglish, {}), "Um, yes");
  s.custom_filler_words = std::vector<std::string>{};
  EXPECT_EQ(finish_transcript(s, "Um, uh, yes", false, kEnglish, {}), "Um, uh, yes");
}

// An English sentence the detector knows for sure, with English-only fillers
// (um, ah, eh) and a built-in one (hmm).
constexpr const char* kEnglishText = "Um, I think we should go to the store, ah, eh, and hmm buy some milk.";

// With unknown evidence, the detected text language decides whether the English-only fillers go.
// That happens when no model languages are given or they include an English code. A list without
// English, or one the detector does not know, removes only the built-in hmm.
TEST(FinishTranscript, FindsAnUnknownLanguageInTheText) {
  const CleanupSettings defaults;
  const auto unknown = LanguageEvidence::unknown();
  EXPECT_EQ(finish_transcript(defaults, kEnglishText, false, unknown, {}),
            "I think we should go to the store, and buy some milk.");
  EXPECT_EQ(finish_transcript(defaults, kEnglishText, false, unknown, {"en-US", "de"}),
            "I think we should go to the store, and buy some milk.");
  // The model's languages exclude English, or none is known to the detector:
  // only the built-in fillers go.
  EXPECT_EQ(finish_transcript(defaults, kEnglishText, false, unknown, {"de", "fr"}),
            "Um, I think we should go to the store, ah, eh, and buy some milk.");
  EXPECT_EQ(finish_transcript(defaults, kEnglishText, false, unknown, {"xx"}),
            "Um, I think we should go to the store, ah, eh, and buy some milk.");
  // Evidence with a code is used as it is, whatever the text.
  EXPECT_EQ(finish_transcript(defaults, kEnglishText, false, LanguageEvidence::user_selected("de"), {}),
            "Um, I think we should go to the store, ah, eh, and buy some milk.");
  // Under German evidence "äh" is removed as a filler and the English "um" stays.
  EXPECT_EQ(finish_transcript(defaults, "So äh, um, ja", false, LanguageEvidence::user_selected("de"), {}),
            "So um, ja");
  EXPECT_EQ(finish_transcript(defaults, kEnglishText, false, LanguageEvidence::translated_to_english(), {}),
            "I think we should go to the store, and buy some milk.");
}

// finish_transcript also reads an AppSettings record directly. The first call shows every key
// taking effect, including the Taiwan script that turns 里面 into 裡面. A threshold of 0 stops
// correction, and resetting the filler list brings back the built-in one, so "uh" goes and "Like"
// stays.
TEST(FinishTranscript, ReadsItsKeysFromTheSettingsRecord) {
  settings::AppSettings app;
  app.custom_words = {"ChatGPT"};
  app.word_correction_threshold = 0.18;
  app.filler_word_removal_enabled = true;
  app.custom_filler_words = std::vector<std::string>{"like"};
  app.chinese_script = ChineseScript::TraditionalTw;
  EXPECT_EQ(finish_transcript(app, "Like, chat gpt uh 里面", false, kEnglish, {}), "ChatGPT uh 裡面");
  app.word_correction_threshold = 0.0;
  app.custom_filler_words.reset();
  EXPECT_EQ(finish_transcript(app, "Like, chat gpt uh 里面", false, kEnglish, {}), "Like, chat gpt 裡面");
}

// Counts detect calls and always answers "eng" with full confidence. calls is mutable because
// detect is const.
class RecordingDetector : public TextLanguageDetector {
 public:
  mutable int calls = 0;
  bool knows(std::string_view) const override { return true; }
  std::optional<TextLanguageGuess> detect(std::string_view, const std::vector<std::string>*) const override {
    ++calls;
    return TextLanguageGuess{"eng", 1.0};
  }
};

// The detector runs only when removal is on, the built-in filler list is in use and the evidence
// has no code. User-chosen, detected or translated evidence, a custom list or disabled removal
// each leave the count at zero, so the final call is the single detection.
TEST(FinishTranscript, DetectsOnlyForTheBuiltInFillerListWithoutALanguage) {
  CleanupSettings s;
  RecordingDetector d;
  finish_transcript(s, "um yes", false, kEnglish, {}, d);
  finish_transcript(s, "um yes", false, LanguageEvidence::detected("fr"), {}, d);
  finish_transcript(s, "um yes", false, LanguageEvidence::translated_to_english(), {}, d);
  EXPECT_EQ(d.calls, 0);
  s.custom_filler_words = std::vector<std::string>{"um"};
  finish_transcript(s, "um yes", false, LanguageEvidence::unknown(), {}, d);
  s.custom_filler_words.reset();
  s.filler_word_removal_enabled = false;
  finish_transcript(s, "um yes", false, LanguageEvidence::unknown(), {}, d);
  EXPECT_EQ(d.calls, 0);
  s.filler_word_removal_enabled = true;
  EXPECT_EQ(finish_transcript(s, "Um yes", false, LanguageEvidence::unknown(), {}, d), "Yes");
  EXPECT_EQ(d.calls, 1);
}

// The text language also decides the Chinese step when nothing else did.
class ChineseDetector : public TextLanguageDetector {
 public:
  // The code detect hands back, set by each test before the call.
  std::string answer;
  bool knows(std::string_view) const override { return true; }
  std::optional<TextLanguageGuess> detect(std::string_view, const std::vector<std::string>*) const override {
    return TextLanguageGuess{answer, 1.0};
  }
};

// With unknown evidence, the detected text language alone chooses the Chinese step: "jpn" leaves
// 滑鼠 as it is, and "cmn" converts it to simplified.
TEST(FinishTranscript, ATextLanguageFeedsTheChineseStep) {
  CleanupSettings s;
  s.chinese_script = ChineseScript::Simplified;
  ChineseDetector d;
  d.answer = "jpn";
  EXPECT_EQ(finish_transcript(s, "滑鼠", false, LanguageEvidence::unknown(), {}, d), "滑鼠");
  d.answer = "cmn";
  EXPECT_EQ(finish_transcript(s, "滑鼠", false, LanguageEvidence::unknown(), {}, d), "鼠标");
}

// rules_for hands back a handle compared by identity. Unchanged settings give the same object, and
// a change to the custom words, the custom fillers or the threshold gives a new one.
// finish_transcript accepts the dereferenced rules in place of settings.
TEST(CleanupRulesCache, BuildsAgainOnlyWhenTheSettingsChange) {
  CleanupRulesCache cache;
  CleanupSettings s;
  s.custom_words = {"ChatGPT"};
  const auto first = cache.rules_for(s);
  EXPECT_EQ(cache.rules_for(s), first);
  EXPECT_EQ(finish_transcript(*first, "chat gpt", false, kEnglish, {}), "ChatGPT");

  s.custom_words = {"Kubernetes"};
  const auto changed = cache.rules_for(s);
  EXPECT_NE(changed, first);
  EXPECT_EQ(finish_transcript(*changed, "chat gpt kuber netties", false, kEnglish, {}), "chat gpt Kubernetes");
  // Rules already handed out stay as they were built.
  EXPECT_EQ(finish_transcript(*first, "chat gpt kuber netties", false, kEnglish, {}), "ChatGPT kuber netties");

  // The custom filler list {"kuber"} replaces the built-in one, which is why "uh" survives.
  s.custom_filler_words = std::vector<std::string>{"kuber"};
  const auto fillers = cache.rules_for(s);
  EXPECT_NE(fillers, changed);
  EXPECT_EQ(finish_transcript(*fillers, "uh kuber zoom", false, kEnglish, {}), "uh zoom");
  s.word_correction_threshold = 0.5;
  EXPECT_NE(cache.rules_for(s), fillers);
}

// Four threads each run 25 rounds of two clean-ups with unknown evidence. One hits the Hong Kong
// script and custom words, the other the detector. Each thread counts mismatches in its own slot
// of wrong, so no counter is written by two threads.
TEST(FinishTranscript, ConcurrentCallersShareTheProcessWideObjects) {
  CleanupSettings s;
  s.chinese_script = ChineseScript::TraditionalHk;
  s.custom_words = {"ChatGPT"};
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if (finish_transcript(s, "Uh, 里面 chat gpt", false, LanguageEvidence::unknown(), {}) != "裏面 ChatGPT") ++wrong[t];
        if (finish_transcript(s, kEnglishText, false, LanguageEvidence::unknown(), {}) !=
            "I think we should go to the store, and buy some milk.") {
          ++wrong[t];
        }
      }
    });
  }
  // Joining before the check makes every count final.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Raises the log level to Trace so debug lines reach the memory sink, and removes the sink after
// each test by the id add_sink returned.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_max_level(log::Level::Trace);
    sink_id_ = log::add_sink(sink_);
  }
  void TearDown() override { log::remove_sink(sink_id_); }
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

// Calls fault inside detect, so a test picks what is thrown from the middle of the clean-up.
class ThrowingDetector : public TextLanguageDetector {
 public:
  std::function<void()> fault;
  bool knows(std::string_view) const override { return true; }
  std::optional<TextLanguageGuess> detect(std::string_view, const std::vector<std::string>*) const override {
    fault();
    return std::nullopt;
  }
};

using FinishTranscriptGuard = LogCapture;

// A thrown std::runtime_error and a thrown int both make finish_transcript return raw untouched,
// untrimmed. Each logs one error under the transcription target, with the exception's message or
// "unknown panic".
TEST_F(FinishTranscriptGuard, AFaultReturnsTheRawTextAsItCame) {
  CleanupSettings s;
  s.custom_words = {"ChatGPT"};
  ThrowingDetector d;
  const std::string raw = "  Um, chat gpt the the the end \n";

  d.fault = [] { throw std::runtime_error("index out of bounds"); };
  EXPECT_EQ(finish_transcript(s, raw, false, LanguageEvidence::unknown(), {}, d), raw);
  d.fault = [] { throw 42; };
  EXPECT_EQ(finish_transcript(s, raw, false, LanguageEvidence::unknown(), {}, d), raw);

  std::vector<std::string> errors;
  for (const auto& line : sink_->lines()) {
    if (line.level != log::Level::Error) continue;
    EXPECT_EQ(line.target, "korva_app_lib::managers::transcription");
    errors.push_back(line.message);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Optional transcription text post-processing panicked: index out of bounds; using the raw "
                        "transcription",
                        "Optional transcription text post-processing panicked: unknown panic; using the raw "
                        "transcription",
                    }));
}

// For unknown evidence on an English text, the detector's answer is logged at Debug level as the
// two-letter code.
TEST_F(FinishTranscriptGuard, LogsTheLanguageFoundInTheText) {
  finish_transcript(CleanupSettings{}, kEnglishText, false, LanguageEvidence::unknown(), {});
  bool found = false;
  for (const auto& line : sink_->lines()) {
    if (line.level == log::Level::Debug && line.message == "Text-based language detection resolved 'en'") {
      EXPECT_EQ(line.target, "korva_app_lib::managers::transcription");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace korva::transcription
