#include "transcription/text_language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcription/iso639.h"

namespace korva::transcription {
namespace {

// A detector with a fixed language set and a fixed answer, recording what it was asked.
class FakeDetector : public TextLanguageDetector {
 public:
  std::vector<std::string> languages{"eng", "deu", "fra", "cmn", "yue", "nob", "nor"};
  std::optional<TextLanguageGuess> answer;
  mutable int calls = 0;
  mutable std::optional<std::vector<std::string>> last_allowed;

  bool knows(std::string_view code) const override {
    return std::find(languages.begin(), languages.end(), code) != languages.end();
  }
  std::optional<TextLanguageGuess> detect(std::string_view, const std::vector<std::string>* allowed) const override {
    ++calls;
    last_allowed = allowed ? std::optional(*allowed) : std::nullopt;
    return answer;
  }
};

TEST(Iso639, MapsBetweenTwoAndThreeLetterCodes) {
  EXPECT_EQ(iso639_3_from_1("en"), "eng");
  EXPECT_EQ(iso639_3_from_1("zh"), "zho");
  EXPECT_EQ(iso639_3_from_1("nb"), "nob");
  EXPECT_EQ(iso639_3_from_1("zu"), "zul");
  EXPECT_EQ(iso639_3_from_1("aa"), "aar");
  EXPECT_EQ(iso639_3_from_1("xx"), std::nullopt);
  EXPECT_EQ(iso639_3_from_1("EN"), std::nullopt);
  EXPECT_EQ(iso639_1_from_3("deu"), "de");
  EXPECT_EQ(iso639_1_from_3("cmn"), std::nullopt);
  EXPECT_EQ(iso639_1_from_3("yue"), std::nullopt);
}

TEST(DetectorAllowList, MapsModelCodesToKnownDetectorLanguages) {
  FakeDetector d;
  EXPECT_EQ(detector_allow_list({" en-US ", "DE", "zh-Hans", "yue", "fr_CA", "en", "xx", "klingon", ""}, d),
            (std::vector<std::string>{"eng", "deu", "cmn", "yue", "fra"}));
  // Legacy codes are not mapped: "no" is Norwegian (nor), not Bokmål (nob).
  EXPECT_EQ(detector_allow_list({"no"}, d), (std::vector<std::string>{"nor"}));
  EXPECT_TRUE(detector_allow_list({"it", "ja"}, d).empty());
}

TEST(DetectTextLanguage, TrustsOnlyConfidencesAboveNinetyPercent) {
  FakeDetector d;
  d.answer = TextLanguageGuess{"eng", 0.9};
  EXPECT_EQ(detect_text_language("text", {}, d), std::nullopt);
  d.answer = TextLanguageGuess{"eng", 0.9000001};
  EXPECT_EQ(detect_text_language("text", {}, d), "en");
  d.answer = std::nullopt;
  EXPECT_EQ(detect_text_language("text", {}, d), std::nullopt);
}

TEST(DetectTextLanguage, GivesTwoLetterCodes) {
  FakeDetector d;
  d.answer = TextLanguageGuess{"cmn", 1.0};
  EXPECT_EQ(detect_text_language("text", {}, d), "zh");
  d.answer = TextLanguageGuess{"deu", 1.0};
  EXPECT_EQ(detect_text_language("text", {}, d), "de");
  d.answer = TextLanguageGuess{"yue", 1.0};  // no ISO 639-1 code
  EXPECT_EQ(detect_text_language("text", {}, d), std::nullopt);
}

TEST(DetectTextLanguage, LimitsTheDetectorToTheModelsLanguages) {
  FakeDetector d;
  d.answer = TextLanguageGuess{"eng", 1.0};
  detect_text_language("text", {}, d);
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(d.last_allowed, std::nullopt);  // every language

  detect_text_language("text", {"en", "de"}, d);
  EXPECT_EQ(d.calls, 2);
  EXPECT_EQ(d.last_allowed, (std::vector<std::string>{"eng", "deu"}));

  // Model languages the detector does not know: no detection at all.
  EXPECT_EQ(detect_text_language("text", {"it"}, d), std::nullopt);
  EXPECT_EQ(d.calls, 2);
}

TEST(DefaultTextLanguageDetector, RecognisesCommonLanguages) {
  const TextLanguageDetector& d = default_text_language_detector();
  EXPECT_TRUE(d.knows("eng"));
  EXPECT_TRUE(d.knows("deu"));
  EXPECT_TRUE(d.knows("cmn"));
  EXPECT_TRUE(d.knows("heb"));  // written with a withdrawn code by the library
  EXPECT_FALSE(d.knows("zho"));
  EXPECT_FALSE(d.knows("xyz"));

  EXPECT_EQ(detect_text_language("um so I think we should go to the store and buy some milk", {}, d), "en");
  EXPECT_EQ(detect_text_language("Ich glaube wir sollten jetzt nach Hause gehen und essen", {}, d), "de");
  EXPECT_EQ(detect_text_language("我们今天去商店买东西吧", {}, d), "zh");
  EXPECT_EQ(detect_text_language("我們今天去商店買東西吧", {}, d), "zh");
  // A German text under a model that speaks English and French only.
  EXPECT_EQ(detect_text_language("Ich glaube wir sollten jetzt nach Hause gehen und essen", {"en", "fr"}, d),
            std::nullopt);
  EXPECT_EQ(detect_text_language("Ich glaube wir sollten jetzt nach Hause gehen und essen", {"en", "de"}, d), "de");
  // Too little to go on.
  EXPECT_EQ(detect_text_language("hello", {}, d), std::nullopt);
  EXPECT_EQ(detect_text_language("", {}, d), std::nullopt);
  EXPECT_EQ(detect_text_language("12 34 !!", {}, d), std::nullopt);
}

// The language hint is a head start that overturns a narrow win only, and
// decides outright between close relatives.
TEST(CompactLanguageCandidates, AHintOverturnsOnlyANarrowWin) {
  auto top = [](const TextLanguageCandidates& read) {
    return read.reliable && !read.candidates.empty() ? read.candidates.front().language : std::string("none");
  };
  // English by fifteen points to thirteen over five n-grams.
  const std::string narrow = "On se voit demain à la gare";
  EXPECT_EQ(top(compact_language_candidates(narrow)), "eng");
  EXPECT_EQ(top(compact_language_candidates(narrow, "fra")), "fra");
  EXPECT_EQ(top(compact_language_candidates(narrow, "xyz")), "eng");  // a hint it does not know
  EXPECT_EQ(top(compact_language_candidates("Merci beaucoup pour ton aide", "eng")), "fra");
  EXPECT_EQ(top(compact_language_candidates("Thanks a lot for your help", "fra")), "eng");

  EXPECT_TRUE(compact_close_relatives("spa", "por"));
  EXPECT_EQ(top(compact_language_candidates("Creo que deberíamos reservar las entradas ya.", "por")), "por");
  EXPECT_FALSE(compact_close_relatives("eng", "fra"));
  EXPECT_FALSE(compact_close_relatives("cmn", "jpn"));
  EXPECT_FALSE(compact_close_relatives("spa", "xyz"));
}

}  // namespace
}  // namespace korva::transcription
