// Messages already in the target's language, through the real detector and
// every run that settles a translation's source against the loopback
// provider: the test command and the read popup's run (reading) and the
// write's run. An ordinary sentence in the target's language sends nothing,
// in every language the detector names and in every script; the same
// sentence into another language is sent and names its language; a reading
// that a nudge toward another language overturns is sent and names none.
#include <gtest/gtest.h>

#include "crosslang/job_run.h"
#include "crosslang/outgoing.h"
#include "crosslang/test_translation.h"
#include "translate_fixture.h"

namespace korva::crosslang {
namespace {

using settings::PostProcessApiFormat;
using testing::TranslateTest;

class SourceLanguageTest : public TranslateTest {
 protected:
  void SetUp() override {
    TranslateTest::SetUp();
    script("/v1/chat/completions", {events({chunk("Translated.", "stop"), "data: [DONE]\n\n"})});
  }

  settings::AppSettings settings() const {
    settings::AppSettings s;
    s.post_process_provider_id = "custom";
    settings::PostProcessProvider p;
    p.id = "custom";
    p.label = "My server";
    p.base_url = server_.url("/v1");
    s.post_process_providers = {p};
    s.post_process_models = {{"custom", "m1"}};
    return s;
  }
  std::expected<TestTranslation, std::string> test_command(std::string_view text, std::string_view target) {
    return test_translation(client_, settings(), false, std::string(text), std::string(target));
  }
  // The read popup's run.
  JobOutcome read(std::string_view text, std::string_view target) {
    auto job = PopupJob::create();
    TranslateRequest request{std::string(text), std::string(target), std::nullopt, std::nullopt, false};
    return stream_translation_to_popup(client_, *job, request, provider(PostProcessApiFormat::OpenAi),
                                       [](const std::string&) {});
  }
  // The write's run, for a person who reads `user`; nothing is placed, so no check follows.
  JobOutcome write(std::string_view text, std::string_view target, std::string_view user) {
    auto job = PopupJob::create();
    TranslateRequest request{std::string(text), std::string(target), std::nullopt, std::nullopt, true};
    bool shown = false;
    OutgoingHooks hooks;
    hooks.on_translated = [](const Translation&) { return false; };
    return translate_outgoing(client_, slot_, request, provider(PostProcessApiFormat::OpenAi), user, job, shown, hooks);
  }
  std::size_t sent() const { return server_.requests().size(); }

  TranslationClient client_{testing::quick_limits(), nullptr, nullptr};  // the real detector
  PopupJobSlot slot_;
};

// What a run that sent nothing gives back: the text as it came, with its language.
void expect_unchanged(const JobOutcome& out, std::string_view text, std::string_view language) {
  const Translation* t = std::get_if<Translation>(&out);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, text);
  EXPECT_EQ(t->source_lang, std::string(language));
}

TEST_F(SourceLanguageTest, OrdinarySentencesInTheTargetsLanguageSendNothing) {
  struct Row {
    std::string_view language;  // the sentence's, and the target of the runs that send nothing
    std::string_view text;
    std::string_view target;
  };
  const Row rows[] = {
      {"ar", "شكرا جزيلا على مساعدتك", "ar"},
      {"ar", "هل يمكننا تأجيل العشاء إلى يوم الجمعة؟", "ar"},
      {"zh", "我们明天在火车站见面吧，别迟到。", "zh"},
      {"zh", "非常感谢你的帮助。", "zh"},
      {"nl", "We zien elkaar morgen op het station", "nl"},
      {"nl", "Heel erg bedankt voor je hulp", "nl"},
      {"en", "Thanks a lot for your help", "en"},
      {"en", "I'll be a bit late, the bus hasn't come yet.", "en-GB"},
      {"en", "See you tomorrow at the station", "en"},
      {"en", "hey, you up for a game tonight? \U0001F609", "en"},
      {"fr", "On se voit demain à la gare, ne sois pas en retard.", "fr"},
      {"fr", "Merci beaucoup pour ton aide", "fr"},
      {"fr", "Je suis en retard, désolé", "fr-CA"},
      {"de", "Wir sehen uns morgen am Bahnhof", "de"},
      {"de", "Vielen Dank für deine Hilfe", "de"},
      {"hi", "कल स्टेशन पर मिलते हैं", "hi"},
      {"hi", "आपकी मदद के लिए बहुत धन्यवाद", "hi"},
      {"id", "Sampai jumpa besok di stasiun", "id"},
      {"id", "Terima kasih banyak atas bantuanmu", "id"},
      {"it", "Ci vediamo domani alla stazione", "it"},
      {"it", "Grazie mille per il tuo aiuto", "it"},
      {"ja", "明日駅で会いましょう、遅れないでね。", "ja"},
      {"ja", "手伝ってくれて本当にありがとう。", "ja"},
      {"ko", "내일 기차역에서 만나요, 늦지 마세요.", "ko"},
      {"ko", "도와줘서 정말 고마워요.", "ko"},
      {"pl", "Do zobaczenia jutro na dworcu", "pl"},
      {"pl", "Dziękuję bardzo za pomoc", "pl"},
      {"pt", "Nos vemos amanhã na estação", "pt-BR"},
      {"pt", "Muito obrigado pela sua ajuda", "pt"},
      {"ru", "Увидимся завтра на вокзале", "ru"},
      {"ru", "Большое спасибо за помощь", "ru"},
      {"es", "Nos vemos mañana en la estación", "es"},
      {"es", "Buenas noches y hasta mañana", "es-419"},
      {"th", "พรุ่งนี้เจอกันที่สถานีรถไฟนะ อย่ามาสายล่ะ", "th"},
      {"th", "ขอบคุณมากสำหรับความช่วยเหลือ", "th"},
      {"tr", "Yarın istasyonda görüşürüz", "tr"},
      {"tr", "Yardımın için çok teşekkürler", "tr"},
      {"vi", "Hẹn gặp lại bạn ngày mai ở nhà ga", "vi"},
      {"vi", "Cảm ơn bạn rất nhiều vì đã giúp đỡ", "vi"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " -> " + std::string(row.target));
    const std::size_t before = sent();

    auto same = test_command(row.text, row.target);
    ASSERT_TRUE(same.has_value()) << same.error();
    EXPECT_EQ(*same, (TestTranslation{std::string(row.text), std::string(row.language), std::string(row.target),
                                      std::nullopt, std::nullopt, std::nullopt, same->total_ms}));
    expect_unchanged(read(row.text, row.target), row.text, row.language);
    expect_unchanged(write(row.text, row.target, row.language == "fr" ? "en" : "fr"), row.text, row.language);
    EXPECT_EQ(sent(), before);

    // Into another language the sentence is sent, and named.
    const std::string_view other = row.language == "en" ? "fr" : "en";
    auto away = test_command(row.text, other);
    ASSERT_TRUE(away.has_value()) << away.error();
    EXPECT_EQ(away->text, "Translated.");
    EXPECT_EQ(away->source_lang, std::string(row.language));
    EXPECT_EQ(away->provider, "My server");
    auto written = write(row.text, other, row.language);
    ASSERT_TRUE(std::holds_alternative<Translation>(written));
    EXPECT_EQ(std::get<Translation>(written).source_lang, std::string(row.language));
    EXPECT_EQ(sent(), before + 2);
  }
}

// Short sentences the detector reads in the target's language by a narrow
// win are sent by every run, naming no source.
TEST_F(SourceLanguageTest, ACloseCallIsSentWithoutASource) {
  struct Row {
    std::string_view text;
    std::string_view target;
  };
  const Row rows[] = {
      {"On se voit demain à la gare", "en"},  // French read as English
      {"Le train a du retard", "en-US"},
      {"Masz czas w ten weekend?", "en"},              // Polish read as English
      {"Fammi sapere quando arrivi a casa.", "pt"},  // Italian read as Portuguese
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::size_t before = sent();
    auto tested = test_command(row.text, row.target);
    ASSERT_TRUE(tested.has_value()) << tested.error();
    EXPECT_EQ(tested->text, "Translated.");
    EXPECT_EQ(tested->source_lang, std::nullopt);
    EXPECT_EQ(tested->provider, "My server");
    for (const JobOutcome& out : {read(row.text, row.target), write(row.text, row.target, "de")}) {
      ASSERT_TRUE(std::holds_alternative<Translation>(out));
      EXPECT_EQ(std::get<Translation>(out).text, "Translated.");
      EXPECT_EQ(std::get<Translation>(out).source_lang, std::nullopt);
    }
    EXPECT_EQ(sent(), before + 3);
  }
}

}  // namespace
}  // namespace korva::crosslang
