#include "crosslang/detection.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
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
      // Without spaces between words, two letters of such a script are the two words.
      {"今日はいい天気ですね", 0.9, 0.0, true},
      {"สวัสดีครับทุกคน", 0.9, 0.0, true},
      {"駅に着いたよ", 0.9, 0.0, false},  // still 8 letters at least
      {"Bahnhofstraße", 0.9, 0.0, false},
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
      {"ja", "手伝ってくれて本当にありがとう。"},  // one run without a space
      {"zh", "非常感谢你的帮助。"},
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

// Reads every text as `reading`; a nudge toward a language answers what
// `nudges` holds for it, none for a language missing there. Keeps what it
// was asked.
class NudgedScorer final : public LanguageScorer {
 public:
  struct Asked {
    std::string text;
    std::string toward;
    std::string from;
    bool operator==(const Asked&) const = default;
  };
  NudgedScorer(std::string_view reading, std::map<std::string, std::vector<LanguageConfidence>, std::less<>> nudges = {})
      : reading_(reading), nudges_(std::move(nudges)) {}
  std::vector<LanguageConfidence> confidences(std::string_view) const override { return {{reading_, 1.0}}; }
  std::optional<std::vector<LanguageConfidence>> nudged_confidences(std::string_view text, std::string_view toward,
                                                                    std::string_view from) const override {
    std::lock_guard lock(mu_);
    asked_.push_back({std::string(text), std::string(toward), std::string(from)});
    auto it = nudges_.find(toward);
    if (it == nudges_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<Asked> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::vector<std::string> asked_toward() const {
    std::vector<std::string> out;
    for (const Asked& a : asked()) out.push_back(a.toward);
    return out;
  }

 private:
  std::string_view reading_;
  std::map<std::string, std::vector<LanguageConfidence>, std::less<>> nudges_;
  mutable std::mutex mu_;
  mutable std::vector<Asked> asked_;
};

const std::vector<std::string> kLatinRivalsOfEnglish{"nl", "fr", "de", "id", "it", "pl", "pt", "es", "tr", "vi"};

TEST(DetectSourceLanguage, AReadingInTheTargetsLanguageIsSentWhenANudgeOverturnsIt) {
  {
    // Another language than the target's is answered as read, without a nudge.
    NudgedScorer scorer("en", {{"fr", {{"fr", 1.0}}}});
    EXPECT_EQ(detect_source_language("on se voit demain", "de", scorer), "en");
    EXPECT_TRUE(scorer.asked().empty());
  }
  {
    // The target's language (a region does not matter): a nudge toward every
    // other table language of the text's script, in table order, with the
    // masked text; one that makes the detector read its language sends the text.
    NudgedScorer scorer("en", {{"fr", {{"fr", 0.96}}}});
    EXPECT_EQ(detect_source_language("on se voit demain, 42 !", "en-GB", scorer), std::nullopt);
    EXPECT_EQ(scorer.asked(), (std::vector<NudgedScorer::Asked>{{"on se voit demain, !", "nl", "en"},
                                                                 {"on se voit demain, !", "fr", "en"}}));
  }
  {
    NudgedScorer scorer("en", {{"nl", {{"nl", 0.3}}}, {"fr", {{"fr", 0.5}, {"en", 0.4}}}, {"de", {{"it", 1.0}}}});
    EXPECT_EQ(detect_source_language("see you at the station", "en", scorer), "en");
    // Neither a reading the acceptance rule refuses nor one of a third language overturns it.
    EXPECT_EQ(scorer.asked_toward(), kLatinRivalsOfEnglish);
  }
  {
    // A detector without nudges has no close call.
    FakeScorer scorer({{"en", 1.0}});
    EXPECT_EQ(detect_source_language("see you at the station", "en", scorer), "en");
  }
}

// Nudges go only toward languages that could have won the text: those
// writing one of its scripts. A script that only the reading's language
// writes settles it; Han is written by Chinese and Japanese alike.
TEST(DetectSourceLanguage, TheTextsScriptsNameTheRivals) {
  struct Case {
    std::string_view text;
    std::string_view reading;
    std::vector<std::string> rivals;
  };
  const Case cases[] = {
      {"我们明天在火车站见面吧，别迟到。", "zh", {"ja"}},
      {"会議室予約完了の連絡", "ja", {}},  // kana
      {"明日駅で会いましょう", "ja", {}},
      {"내일 기차역에서 만나요", "ko", {}},
      {"会議 내일 기차역에서 만나요", "ko", {}},
      {"พรุ่งนี้เจอกันที่สถานีรถไฟนะ", "th", {}},
      {"Увидимся завтра на вокзале", "ru", {}},
      {"Я купил новый iPhone вчера", "ru", {}},
      {"نلتقي غدا في محطة القطار", "ar", {}},
      {"कल स्टेशन पर मिलते हैं", "hi", {}},
      {"Hẹn gặp lại bạn ngày mai ở nhà ga", "vi", {"nl", "en", "fr", "de", "id", "it", "pl", "pt", "es", "tr"}},
      {"see you at the вокзал tomorrow", "en", {"nl", "fr", "de", "id", "it", "pl", "pt", "ru", "es", "tr", "vi"}},
  };
  for (const Case& c : cases) {
    NudgedScorer scorer(c.reading);
    EXPECT_EQ(detect_source_language(c.text, c.reading, scorer), std::string(c.reading)) << c.text;
    EXPECT_EQ(scorer.asked_toward(), c.rivals) << c.text;
  }
}

// A long selection is judged on its opening, so that each nudge costs what a
// message does.
TEST(DetectSourceLanguage, OnlyTheOpeningOfALongTextIsNudged) {
  std::string words;
  while (words.size() < 5 * kCloseCallBytes) words += "station tomorrow ";
  std::string han;
  while (han.size() < 5 * kCloseCallBytes) han += "我们明天见";
  for (const std::string& text : {words, han}) {
    NudgedScorer scorer(text == words ? "en" : "zh");
    (void)detect_source_language(text, text == words ? "en" : "zh", scorer);
    const auto asked = scorer.asked();
    ASSERT_FALSE(asked.empty());
    for (const auto& a : asked) {
      EXPECT_LE(a.text.size(), kCloseCallBytes);
      EXPECT_GE(a.text.size(), kCloseCallBytes - 16);
      EXPECT_TRUE(prepare_for_detection(text).starts_with(a.text));
      EXPECT_EQ(prepare_for_detection(a.text), a.text);  // whole words, whole characters
    }
    if (text == words) {
      EXPECT_TRUE(asked.front().text.ends_with("tomorrow") || asked.front().text.ends_with("station"));
    }
  }
}

// Chat sentences through the real detector. A sentence read in the target's
// language is sent (none) when a nudge toward another language overturns the
// reading; in another language it is named as read.
TEST(DetectSourceLanguage, ShortSentencesThroughTheRealDetector) {
  struct Case {
    std::string_view text;
    std::string_view target;
    std::optional<std::string> source;
  };
  const Case cases[] = {
      // Read as English by a few points over few n-grams, which the detector calls reliable.
      {"On se voit demain à la gare", "en", std::nullopt},
      {"On se voit demain", "en", std::nullopt},
      {"Le train a du retard", "en", std::nullopt},
      {"Tu es libre ce week-end ?", "en", std::nullopt},
      {"Masz czas w ten weekend?", "en", std::nullopt},
      // Italian read as Portuguese by a hair.
      {"Fammi sapere quando arrivi a casa.", "pt", std::nullopt},
      {"Merci beaucoup pour ton aide", "en", "fr"},
      {"Je suis en retard, désolé", "en", "fr"},
      {"Tu viens ce soir ?", "en", "fr"},
      {"Bonne nuit et à demain", "en", "fr"},
      {"Il fait beau aujourd'hui", "en", "fr"},
      {"Merci beaucoup pour ton aide", "fr", "fr"},
      {"Il fait beau aujourd'hui", "fr-CA", "fr"},
      {"Je suis en retard, désolé", "fr", "fr"},
      {"On se voit demain à la gare, ne sois pas en retard.", "fr", "fr"},
      {"hey, you up for a game tonight? \U0001F609", "en", "en"},
      {"See you tomorrow at the station", "en-GB", "en"},
      {"Thanks a lot for your help", "EN", "en"},
      {"Thanks a lot for your help", "fr", "en"},
      {"Wir sehen uns morgen am Bahnhof", "de", "de"},
      {"Vielen Dank für deine Hilfe", "en", "de"},
      {"Buenas noches y hasta mañana", "es", "es"},
      {"Nos vemos mañana en la estación", "en", "es"},
      // Close relatives to the detector: its own choice between them stands.
      {"Creo que deberíamos reservar las entradas ya.", "es", "es"},
      {"A que horas começa o filme?", "pt-BR", "pt"},
      {"Hola, ¿vienes a la fiesta mañana por la noche? Avísame para que te guarde un sitio a mi lado.", "es", "es"},
      {"我们明天在火车站见面吧，别迟到。", "zh", "zh"},
      {"非常感谢你的帮助。", "zh-TW", "zh"},
      {"手伝ってくれて本当にありがとう。", "ja", "ja"},
      {"도와줘서 정말 고마워요.", "ko", "ko"},
      {"ขอบคุณมากสำหรับความช่วยเหลือ", "th", "th"},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_source_language(c.text, c.target), c.source) << c.text << " -> " << c.target;
  // The label alone stays as it was.
  EXPECT_EQ(detect_language("On se voit demain à la gare"), "en");
  // A long English selection holds.
  std::string selection;
  while (selection.size() < 20000)
    selection += "Hey, are you coming to the party tomorrow night? Let me know so I can save you a seat. ";
  EXPECT_EQ(detect_source_language(selection, "en"), "en");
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
