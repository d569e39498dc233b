#include "crosslang/detection.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korva::crosslang {
namespace {

TEST(PrepareForDetection, MasksWhatIsNotLanguage) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Check `code` @bob :smile: 42!", "Check !"},
      {"¿Qué tal? ¡Bien! 123", "¿Qué tal? ¡Bien!"},
      {"l'été", "l'été"},
      {"a_b", "a b"},
      {"see https://example.com/a?b=c and WWW.Example.org/x now", "see and now"},
      {"write me@home", "write me home"},
      {"mail anna.b+x@mail.example.com today", "mail today"},
      {"<@123> hi <:wave:99> #general", "hi"},
      {"<@!5> <@&6> <#7> <a:party:8> yo", "yo"},
      {"before ```\nint x = 1;\n``` after", "before after"},
      {"before ```\nnever closed\nstill code", "before"},
      {"two `a` and `b\nc` spans", "two and b c spans"},
      {"I :heart: it, :Heart: too", "I it, Heart too"},
      {"。日本語、です！", "。日本語、です！"},
      {"emoji 😀 and ★ stars", "emoji and stars"},
      {"   \t\n ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(prepare_for_detection(c.input), c.expected) << c.input;
}

TEST(DetectionCounts, LettersAndWords) {
  EXPECT_EQ(count_letters("Hello 2024 !!"), 5u);
  EXPECT_EQ(count_words("Hello 2024 !!"), 1u);
  EXPECT_EQ(count_letters("日本語 です"), 5u);
  EXPECT_EQ(count_words("日本語 です ..."), 2u);
}

// Answers a fixed confidence list and counts how often it is asked.
class FakeScorer final : public LanguageScorer {
 public:
  explicit FakeScorer(std::vector<LanguageConfidence> list = {}) : list_(std::move(list)) {}
  std::vector<LanguageConfidence> confidences(std::string_view text) const override {
    std::lock_guard lock(mu_);
    ++calls_;
    last_ = std::string(text);
    return list_;
  }
  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::string last() const {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  std::vector<LanguageConfidence> list_;
  mutable std::mutex mu_;
  mutable int calls_ = 0;
  mutable std::string last_;
};

TEST(DetectLanguage, NothingLeftToReadAsksNoDetector) {
  FakeScorer scorer({{"en", 1.0}});
  for (std::string_view text : {"", "   \n ", "ok", "12345 !!! ??", "https://example.com/some/long/path",
                                "anna@example.com <@123> <:wave:99> @bob #general :smile: `let x` ```fn main()```",
                                "😀😀😀"})
    EXPECT_EQ(detect_language(text, scorer), std::nullopt) << text;
  EXPECT_EQ(scorer.calls(), 0);
}

TEST(DetectLanguage, AcceptanceRule) {
  struct Case {
    std::string_view text;
    double top;
    double second;
    bool accepted;
  };
  const Case cases[] = {
      // At 0.99 three letters in one word suffice.
      {"abc", 0.99, 0.0, true},
      {"abc", 0.98, 0.0, false},
      // A word needs a letter: five letters and one word.
      {"Hello 2024 !!", 0.98, 0.0, false},
      {"Hello 2024 !!", 0.99, 0.0, true},
      // Below 0.99: 8 letters, 2 words, top 0.4 and a lead of 0.25, all inclusive.
      {"abcd efgh", 0.4, 0.15, true},
      {"abcd efg", 0.4, 0.15, false},
      {"abcdefgh", 0.9, 0.0, false},
      {"abcd efgh", 0.39999, 0.0, false},
      {"abcd efgh", 0.5, 0.25001, false},
      {"abcd efgh", 0.5, 0.5, false},  // a tie never passes
      {"abcd efgh", 0.7, 0.1, true},
  };
  for (const Case& c : cases) {
    FakeScorer scorer({{"de", c.top}, {"nl", c.second}});
    EXPECT_EQ(detect_language(c.text, scorer), c.accepted ? std::optional<std::string>("de") : std::nullopt)
        << c.text << " " << c.top << " " << c.second;
    EXPECT_EQ(scorer.calls(), 1);
  }
  // The detector reads the masked text; a single pair has no rival.
  FakeScorer one({{"fr", 0.6}});
  EXPECT_EQ(detect_language("Salut @marie, ça va ? https://x.fr", one), "fr");
  EXPECT_EQ(one.last(), "Salut , ça va ?");  // the comma is not part of the mention
  EXPECT_EQ(detect_language("Salut ça va", FakeScorer()), std::nullopt);
}

TEST(DetectLanguage, NamesOurSamplesInEveryLanguage) {
  struct Sample {
    std::string_view code;
    std::string_view text;
  };
  const Sample samples[] = {
      {"ar", "مرحبا يا صديقي، كيف حالك اليوم؟ أتمنى أن تكون بخير وأن نلتقي قريبا في المقهى."},
      {"zh", "你好，我们明天下午一起去公园散步吧，天气预报说会很晴朗。"},
      {"zh", "你好，我們明天下午一起去公園散步吧，天氣預報說會很晴朗。"},
      {"nl", "Hallo, hoe gaat het met je? Zullen we morgen samen naar de markt gaan om groenten te kopen?"},
      {"en", "Hey, are you coming to the party tomorrow night? Let me know so I can save you a seat."},
      {"fr", "Salut, tu viens à la soirée demain soir ? Dis-moi vite pour que je te garde une place."},
      {"de", "Hallo, kommst du morgen Abend zur Feier? Sag mir bitte Bescheid, damit ich dir einen Platz freihalte."},
      {"hi", "नमस्ते, क्या आप कल शाम की पार्टी में आ रहे हैं? मुझे बताइए ताकि मैं आपके लिए जगह रख सकूँ।"},
      {"id", "Halo, apakah kamu akan datang ke pesta besok malam? Tolong kabari saya supaya saya bisa menyiapkan tempat untukmu."},
      {"it", "Ciao, vieni alla festa domani sera? Fammi sapere così ti tengo un posto accanto a me."},
      {"ja", "こんにちは、明日の夜のパーティーに来ますか？席を取っておくので教えてくださいね。"},
      {"ko", "안녕하세요, 내일 저녁 파티에 오시나요? 자리를 맡아 둘 테니 꼭 알려 주세요."},
      {"pl", "Cześć, czy przyjdziesz jutro wieczorem na imprezę? Daj mi znać, żebym mógł zająć ci miejsce."},
      {"pt", "Olá, você vem à festa amanhã à noite? Avise-me para que eu possa guardar um lugar para você."},
      {"ru", "Привет, ты придёшь завтра вечером на вечеринку? Дай мне знать, чтобы я занял тебе место."},
      {"es", "Hola, ¿vienes a la fiesta mañana por la noche? Avísame para que te guarde un sitio a mi lado."},
      {"th", "สวัสดีครับ พรุ่งนี้ตอนเย็นคุณจะมางานเลี้ยงไหม บอกผมด้วยนะ ผมจะได้จองที่นั่งไว้ให้"},
      {"tr", "Merhaba, yarın akşam partiye geliyor musun? Bana haber ver ki sana bir yer ayırayım."},
      {"vi", "Xin chào, tối mai bạn có đến bữa tiệc không? Hãy cho mình biết để mình giữ chỗ cho bạn nhé."},
  };
  for (const Sample& s : samples) EXPECT_EQ(detect_language(s.text), s.code) << s.text;
}

TEST(DetectLanguage, RealDetectorOnlyAnswersTableLanguages) {
  // Swedish is not among the eighteen: either no answer or a table code.
  auto answer = detect_language("Hej, kommer du till festen i morgon kväll? Säg till så att jag kan spara en plats åt dig.");
  if (answer) {
    EXPECT_NE(std::find(kDetectionLanguages.begin(), kDetectionLanguages.end(), *answer), kDetectionLanguages.end());
  }
  // Confidences cover the whole table, by falling confidence, ties in table order.
  std::vector<LanguageConfidence> list = compact_language_scorer().confidences("Bonjour tout le monde, comment allez-vous aujourd'hui ?");
  ASSERT_EQ(list.size(), kDetectionLanguages.size());
  EXPECT_EQ(list.front().language, "fr");
  EXPECT_GT(list.front().confidence, 0.9);
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_EQ(list[i].confidence, 0.0);
    if (i > 1) {
      auto pos = [](std::string_view c) { return std::find(kDetectionLanguages.begin(), kDetectionLanguages.end(), c); };
      EXPECT_LT(pos(list[i - 1].language), pos(list[i].language));
    }
  }
}

// Answers what its function says of each text it is shown, and keeps them.
class ScriptedScorer final : public LanguageScorer {
 public:
  explicit ScriptedScorer(std::function<std::string_view(std::string_view)> language)
      : language_(std::move(language)) {}
  std::vector<LanguageConfidence> confidences(std::string_view text) const override {
    std::lock_guard lock(mu_);
    seen_.emplace_back(text);
    return {{language_(text), 1.0}};
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::function<std::string_view(std::string_view)> language_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> seen_;
};

TEST(DetectSourceLanguage, AReadingInTheTargetsLanguageMustRestOnNoOnePart) {
  // English while the word "on" is in the text, French otherwise.
  auto on_is_english = [](std::string_view text) -> std::string_view {
    return (" " + std::string(text) + " ").find(" on ") != std::string::npos ? "en" : "fr";
  };
  {
    // Another language than the target's is answered as read, with nothing left out.
    ScriptedScorer scorer(on_is_english);
    EXPECT_EQ(detect_source_language("on se voit demain", "de", scorer), "en");
    EXPECT_EQ(scorer.seen(), std::vector<std::string>{"on se voit demain"});
  }
  {
    // The target's language (a region does not matter), but only while "on" is in: none.
    ScriptedScorer scorer(on_is_english);
    EXPECT_EQ(detect_source_language("on se voit demain, 42 !", "en-GB", scorer), std::nullopt);
    EXPECT_EQ(scorer.seen(), (std::vector<std::string>{"on se voit demain, !", "se voit demain,"}));
  }
  {
    // A reading that every leave-out keeps holds: each word left out once, lone marks never.
    ScriptedScorer scorer([](std::string_view) { return "fr"; });
    EXPECT_EQ(detect_source_language("Merci beaucoup ! pour", "fr", scorer), "fr");
    EXPECT_EQ(scorer.seen(), (std::vector<std::string>{"Merci beaucoup ! pour", "beaucoup pour", "Merci pour",
                                                        "Merci beaucoup"}));
  }
  {
    // A one-word text has no part to spare; a leave-out too short to read does not hold either.
    ScriptedScorer scorer([](std::string_view) { return "en"; });
    EXPECT_EQ(detect_source_language("Wonderful!", "en", scorer), std::nullopt);
    EXPECT_EQ(detect_source_language("ok then", "en", FakeScorer({{"en", 0.99}})), std::nullopt);
  }
  {
    // A long text is left out of in at most eight runs of whole words.
    ScriptedScorer scorer([](std::string_view) { return "en"; });
    std::string twenty;
    for (char c = 'a'; c < 'a' + 20; ++c) twenty += std::string(twenty.empty() ? "" : " ") + c + c;
    EXPECT_EQ(detect_source_language(twenty, "en", scorer), "en");
    std::vector<std::string> seen = scorer.seen();
    ASSERT_EQ(seen.size(), 1 + kHoldParts);
    std::size_t left_out = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      std::size_t words = count_words(seen[i]);
      EXPECT_TRUE(words == 17 || words == 18) << seen[i];
      left_out += 20 - words;
    }
    EXPECT_EQ(left_out, 20u);  // every word left out exactly once
  }
}

// Short chat sentences through the real detector. A sentence in the target's
// language is sent (none) unless its reading holds; in another language it is
// named as read.
TEST(DetectSourceLanguage, ShortSentencesThroughTheRealDetector) {
  struct Case {
    std::string_view text;
    std::string_view target;
    std::optional<std::string> source;
  };
  const Case cases[] = {
      // Read as English by a two-point lead of five n-grams, which the detector calls reliable.
      {"On se voit demain à la gare", "en", std::nullopt},
      {"On se voit demain", "en", std::nullopt},
      {"Le train a du retard", "en", std::nullopt},
      {"Merci beaucoup pour ton aide", "en", "fr"},
      {"Je suis en retard, désolé", "en", "fr"},
      {"Tu viens ce soir ?", "en", "fr"},
      {"Bonne nuit et à demain", "en", "fr"},
      {"Il fait beau aujourd'hui", "en", "fr"},
      {"Merci beaucoup pour ton aide", "fr", "fr"},
      {"Il fait beau aujourd'hui", "fr-CA", "fr"},
      {"hey, you up for a game tonight? \U0001F609", "en", "en"},
      {"See you tomorrow at the station", "en-GB", "en"},
      {"Thanks a lot for your help", "EN", "en"},
      {"Thanks a lot for your help", "fr", "en"},
      {"Wir sehen uns morgen am Bahnhof", "de", "de"},
      {"Vielen Dank für deine Hilfe", "en", "de"},
      {"Buenas noches y hasta mañana", "es", "es"},
      {"Nos vemos mañana en la estación", "en", "es"},
      {"Hola, ¿vienes a la fiesta mañana por la noche? Avísame para que te guarde un sitio a mi lado.", "es", "es"},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_source_language(c.text, c.target), c.source) << c.text << " -> " << c.target;
  // The label alone stays as it was.
  EXPECT_EQ(detect_language("On se voit demain à la gare"), "en");
}

TEST(WarmUpLanguageDetector, DetectsTheFixedTextOnceOnItsOwnThread) {
  auto scorer = std::make_shared<FakeScorer>();
  warm_up_language_detector(scorer);
  for (int i = 0; i < 500 && scorer->calls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(scorer->calls(), 1);
  EXPECT_EQ(scorer->last(), kWarmUpText);
}

// A detection that starts only once the process's exit handlers have destroyed
// what was built before them, as the warm-up's thread may when a short run
// ends: it must still answer, the same as before.
std::atomic<bool> g_exit_began{false};
std::thread g_late_detection;
void let_the_late_detection_run() {
  g_exit_began = true;
  g_late_detection.join();
}

TEST(WarmUpLanguageDetectorDeathTest, ADetectionDuringExitStillAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the detector's parts are built, so it runs after they are destroyed.
        std::atexit(let_the_late_detection_run);
        static constexpr std::string_view kText = "this sentence is written in plain English words";
        const std::optional<std::string> before = detect_language(kText);
        g_late_detection = std::thread([before] {
          while (!g_exit_began) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (detect_language(kText) != before) std::_Exit(3);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korva::crosslang
