/*
 * Checks the Chinese script step from several sides. chinese_conversion_kind uses the text and the
 * language evidence to decide whether text is Chinese, Cantonese or neither. chinese_config_name
 * maps that kind and the target script to an OpenCC configuration file, and convert_chinese_script
 * applies it. ChineseConverters opens each configuration only on first use. It logs one error for
 * a configuration that cannot be created and does not retry it, and it gives every concurrent
 * first caller a working converter.
 */
#include "transcription/chinese_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace korva::transcription {
namespace {

using Kind = ChineseTextKind;
using Script = ChineseScript;

// Kana anywhere makes text not Chinese, whatever the evidence. Kanji alone is not Chinese only
// when the evidence's first subtag is exactly "ja" or "ko", in any letter case. A "yue" code, with
// "-" or "_" before the region, gives Cantonese; text-detected "zh" stays plain Chinese.
TEST(ChineseConversionKind, Table) {
  struct Case {
    const char* text;
    LanguageEvidence evidence;
    Kind expected;
  };
  const auto none = LanguageEvidence::unknown();
  const std::vector<Case> cases{
      {"我们今天去商店", none, Kind::ChineseText},
      {"我们今天去商店", LanguageEvidence::user_selected("zh"), Kind::ChineseText},
      {"我们今天去商店", LanguageEvidence::model_detected("zh-TW"), Kind::ChineseText},
      // Japanese: kanji with kana whatever the code; kanji alone under "ja".
      {"漢字とかな", none, Kind::NotChinese},
      {"漢字とかな", LanguageEvidence::user_selected("zh"), Kind::NotChinese},
      {"漢字", LanguageEvidence::user_selected("ja"), Kind::NotChinese},
      {"漢字", LanguageEvidence::detected("JA-jp"), Kind::NotChinese},
      {"漢字", none, Kind::ChineseText},
      // Korean codes in any case and with a region.
      {"漢字", LanguageEvidence::user_selected("ko"), Kind::NotChinese},
      {"漢字", LanguageEvidence::user_selected("KO"), Kind::NotChinese},
      {"漢字", LanguageEvidence::model_constrained("ko-KR"), Kind::NotChinese},
      // Only a two-letter subtag counts as Japanese or Korean.
      {"漢字", LanguageEvidence::user_selected("jav"), Kind::ChineseText},
      {"English with 中文 inside", LanguageEvidence::translated_to_english(), Kind::ChineseText},
      {"廣東話", LanguageEvidence::user_selected("yue-HK"), Kind::CantoneseText},
      {"廣東話", LanguageEvidence::user_selected("YUE_hk"), Kind::CantoneseText},
      {"廣東話", LanguageEvidence::text_detected("zh"), Kind::ChineseText},
      {"Latin letters only", none, Kind::NotChinese},
      {"", none, Kind::NotChinese},
      // The katakana middle dot is no kana; the prolonged sound mark is.
      {"中文\u30FB", none, Kind::ChineseText},
      {"中文\u30FC", none, Kind::NotChinese},
      {"中文\uFF66", none, Kind::NotChinese},  // half-width katakana
      {"中文\u31F0", none, Kind::NotChinese},  // katakana phonetic extension
      // The edges of the Han blocks.
      {"\u3400", none, Kind::ChineseText},
      {"\u4DBF", none, Kind::ChineseText},
      {"\u4DC0", none, Kind::NotChinese},  // a hexagram, not Han
      {"\uF900", none, Kind::ChineseText},
      {"\U00020000", none, Kind::ChineseText},
      {"\U0003134F", none, Kind::ChineseText},
      {"\U00031350", none, Kind::NotChinese},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chinese_conversion_kind(c.text, c.evidence), c.expected) << c.text << " " << c.evidence.debug();
  }
}

// Only Simplified tells the kinds apart: tw2sp for Chinese and hk2s for Cantonese. Both
// traditional targets ignore the kind, and AsTranscribed or NotChinese gives an empty name.
TEST(ChineseConfigName, ByScriptAndKind) {
  EXPECT_EQ(chinese_config_name(Script::AsTranscribed, Kind::ChineseText), "");
  EXPECT_EQ(chinese_config_name(Script::AsTranscribed, Kind::CantoneseText), "");
  EXPECT_EQ(chinese_config_name(Script::Simplified, Kind::ChineseText), "tw2sp.json");
  EXPECT_EQ(chinese_config_name(Script::Simplified, Kind::CantoneseText), "hk2s.json");
  EXPECT_EQ(chinese_config_name(Script::TraditionalTw, Kind::ChineseText), "s2tw.json");
  EXPECT_EQ(chinese_config_name(Script::TraditionalTw, Kind::CantoneseText), "s2tw.json");
  EXPECT_EQ(chinese_config_name(Script::TraditionalHk, Kind::ChineseText), "s2hk.json");
  EXPECT_EQ(chinese_config_name(Script::TraditionalHk, Kind::CantoneseText), "s2hk.json");
  EXPECT_EQ(chinese_config_name(Script::Simplified, Kind::NotChinese), "");
}

TEST(ConvertChineseScript, UsesTheConfigurationOfScriptAndKind) {
  // 滑鼠/軟體 are Taiwanese words: the mainland-phrasing configuration turns
  // them into 鼠标/软件, the Hong Kong one only simplifies the characters.
  const std::string tw = "滑鼠 軟體 里面";
  struct Case {
    Kind kind;
    Script script;
    const char* expected;
  };
  const std::vector<Case> cases{
      {Kind::ChineseText, Script::Simplified, "鼠标 软件 里面"},
      {Kind::CantoneseText, Script::Simplified, "滑鼠 软体 里面"},
      {Kind::ChineseText, Script::TraditionalTw, "滑鼠 軟體 裡面"},
      {Kind::CantoneseText, Script::TraditionalTw, "滑鼠 軟體 裡面"},
      {Kind::ChineseText, Script::TraditionalHk, "滑鼠 軟體 裏面"},
      {Kind::CantoneseText, Script::TraditionalHk, "滑鼠 軟體 裏面"},
      {Kind::ChineseText, Script::AsTranscribed, "滑鼠 軟體 里面"},
      {Kind::CantoneseText, Script::AsTranscribed, "滑鼠 軟體 里面"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_chinese_script(tw, c.kind, c.script), c.expected)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.script);
  }
  // Simplified input gets Taiwan traditional characters; the expected 軟件 shows that this
  // configuration keeps the wording and does not switch to 軟體.
  EXPECT_EQ(convert_chinese_script("简体中文软件", Kind::ChineseText, Script::TraditionalTw), "簡體中文軟件");
}

TEST(ConvertChineseScript, KeepsWhatTheLibraryCannotHandle) {
  // A NUL does not cut the text short.
  const std::string with_nul("里面\0里面", 13);
  EXPECT_EQ(convert_chinese_script(with_nul, Kind::ChineseText, Script::TraditionalTw), std::string("裡面\0裡面", 13));
  // Text that is not valid UTF-8 passes as it came.
  const std::string bad = "里面\xFF";
  // A trailing 0xFF byte makes the text invalid UTF-8, so it comes back byte for byte.
  EXPECT_EQ(convert_chinese_script(bad, Kind::ChineseText, Script::TraditionalTw), bad);
}

// Adds an in-memory log sink before each test and removes it afterwards, so errors() sees only the
// Error-level lines logged during that test.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override { sink_id_ = log::add_sink(sink_); }
  void TearDown() override { log::remove_sink(sink_id_); }
  std::vector<log::MemorySink::Line> errors() const {
    std::vector<log::MemorySink::Line> out;
    for (auto& l : sink_->lines()) {
      if (l.level == log::Level::Error) out.push_back(l);
    }
    return out;
  }
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

using ChineseConvertersTest = LogCapture;

// Both conversions through a missing directory return the input unchanged, but only one error is
// logged, so the failed configuration is remembered rather than opened again.
TEST_F(ChineseConvertersTest, AConverterThatCannotBeCreatedIsReportedOnceAndNotRetried) {
  ChineseConverters converters("/nonexistent-korva-opencc");
  EXPECT_EQ(converters.convert("s2tw.json", "里面"), "里面");
  EXPECT_EQ(converters.convert("s2tw.json", "里面"), "里面");
  EXPECT_FALSE(converters.available("s2tw.json"));
  auto lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "korva_app_lib::chinese_script");
  EXPECT_EQ(lines[0].message,
            "Failed to initialize OpenCC converter: /nonexistent-korva-opencc/s2tw.json not found or not accessible.");
}

// Three conversions over two names give two errors, one per configuration asked for; the repeated
// s2tw adds none.
TEST_F(ChineseConvertersTest, ConfigurationsAreCreatedOnlyWhenUsed) {
  ChineseConverters converters("/nonexistent-korva-opencc");
  converters.convert("s2tw.json", "里面");
  converters.convert("s2hk.json", "里面");
  converters.convert("s2tw.json", "里面");
  EXPECT_EQ(errors().size(), 2u);  // hk2s and tw2sp were never opened
}

// Eight threads ask for the same configuration at once from the default location. Each must get
// the converted text, not the unchanged input that a converter which failed to open returns.
TEST(ChineseConverters, ConcurrentFirstUseGivesEveryCallerTheConverter) {
  ChineseConverters converters;
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = converters.convert("tw2sp.json", "滑鼠"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "鼠标");
}

}  // namespace
}  // namespace korva::transcription
