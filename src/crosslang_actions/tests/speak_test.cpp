// The speak action on the simulated desktop: a transcript written translated
// into the chat in front, shown to copy when the field stays busy or no app
// is in front, and kept for the picker when the chat's language is unknown.
#include "crosslang_actions/speak.h"

#include <thread>

#include <gtest/gtest.h>

#include "crosslang_actions/tests/picker_fixture.h"

namespace korva::crosslang_actions {
namespace {

using testing::AutoAdvance;
using testing::PickerFixture;

// Speak tests on the picker fixture, so a transcript for a chat of unknown language can be
// finished with choose().
class SpeakTest : public PickerFixture {
 protected:
  // AutoAdvance moves the stepping clock while run_speak sleeps. Both times of the transcript are
  // "now", so the latency line starts its figures at 0 ms.
  void speak(std::string transcript) {
    AutoAdvance advance(*clock_);
    const SteadyTime now = clock_->now();
    run_speak(app_, *picker_, {std::move(transcript), now, now});
  }
  // The padded, mixed-case value still gives the French texts that the cases below expect.
  void french_interface() {
    settings::AppSettings s = settings::get_settings(app_);
    s.app_language = " FR-ca";
    settings::write_settings(app_, std::move(s));
  }
  std::vector<std::string> actions_log(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& m : logged(kActionsTarget))
      if (m.starts_with(prefix)) out.push_back(m);
    return out;
  }
  // The texts sent to the provider for translation, in order.
  std::vector<std::string> sent_texts() {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      if (r.method == "POST") out.push_back(r.body);
    return out;
  }
};

// Two answers: the first is the translation written into the field, the second the back
// translation. A holder of 0 afterwards shows the field was given back.
TEST_F(SpeakTest, AKnownChatGetsTheTranscriptTranslatedAtTheCaret) {
  memory("fr", "en");
  field("");
  answers({answer("hello everyone"), answer("bonjour tout le monde")});
  speak("salut tout le monde");
  EXPECT_EQ(field_text(), "hello everyone");
  EXPECT_EQ(ports_.state->write_holder(), 0u);
  auto reports = actions_log("korva speak: ");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("korva speak: Done,")) << reports[0];
  auto latency = actions_log("korva speak latency");
  ASSERT_EQ(latency.size(), 1u);
  EXPECT_TRUE(latency[0].starts_with(
      "korva speak latency from the end of speech: transcribed 0 ms, write starts 0 ms, first word Some("))
      << latency[0];
}

TEST_F(SpeakTest, ATranscriptThatCannotBeWrittenIsShownToCopy) {
  struct Case {
    const char* name;
    bool french;
    bool busy;  // else: no app in front
    const char* warning;
    const char* error;
  };
  const Case cases[] = {
      {"field busy", false, true, "korva speak: a write kept the field, nothing written",
       "korva was still writing the previous message. Here is what you said, to copy."},
      {"no app", false, false, "korva speak: no target window", "No app is in front. Here is what you said, to copy."},
      {"field busy, French", true, true, "korva speak: a write kept the field, nothing written",
       "korva écrivait encore le message précédent. Voici ce que tu as dit, à copier."},
      {"no app, French", true, false, "korva speak: no target window",
       "Aucune application au premier plan. Voici ce que tu as dit, à copier."},
  };
  // Every case runs in the same fixture, so warnings are counted before speaking and
  // popup_states().back() is the latest state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory("de", "en");
    field("");
    if (c.french) french_interface();
    if (c.busy) {
      // Holder 999 keeps the field, so the speak waits kSpeakFieldWait and then gives up; the two
      // checks bound that wait to within 100 ms of it.
      chat_window();
      ASSERT_TRUE(ports_.state->claim_write(999));
    } else {
      // No window in front, so the speak ends before waiting for the field.
      sim_.foreground->set_window(std::nullopt);
    }
    const SteadyTime start = clock_->now();
    const std::size_t warnings = actions_log(c.warning).size();
    speak("hallo zusammen");
    if (c.busy) {
      EXPECT_GT(clock_->now() - start, kSpeakFieldWait);
      EXPECT_LT(clock_->now() - start, kSpeakFieldWait + std::chrono::milliseconds(100));
      // The foreign holder is still there, so the speak never took the field; it is released here
      // for the next case.
      EXPECT_EQ(ports_.state->write_holder(), 999u) << "the field was never taken";
      ports_.state->release_write(999);
    }
    EXPECT_EQ(actions_log(c.warning).size(), warnings + 1);
    auto states = popup_states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["text"], "hallo zusammen");
    EXPECT_EQ(states.back()["error"], c.error);
    EXPECT_EQ(states.back()["kind"], "unwritten") << "titled as a message not written, not a failed translation";
    EXPECT_EQ(states.back()["target_lang"], "de");
    EXPECT_EQ(states.back()["done"], true);
    EXPECT_EQ(field_text(), "");
  }
  // No translation is ever requested when the transcript cannot be written.
  EXPECT_EQ(posts(), 0u);
}

// The speak runs on its own thread while the field is held. The loop steps the clock from one of
// its polls to the next until 4 s have passed, then frees the field, so the write goes ahead
// inside the wait.
TEST_F(SpeakTest, AFieldGivenBackWithinFiveSecondsIsWritten) {
  memory("fr", "en");
  field("");
  answers({answer("hello"), answer("salut")});
  ASSERT_TRUE(ports_.state->claim_write(999));
  const SteadyTime start = clock_->now();
  std::thread speaker([&] { run_speak(app_, *picker_, {"salut", start, start}); });
  // The speak's polls, one by one, until 4 s have passed; then the other
  // write ends.
  while (clock_->now() - start < std::chrono::seconds(4)) {
    // A wake-up at or before now is a sleeper the last move already woke and
    // that has not left yet: wait for its next poll, read once.
    std::optional<SteadyTime> wake;
    // Waits until there is a wake-up strictly after now, which means the speak's next poll has
    // started sleeping.
    if (!eventually([&] {
          wake = clock_->next_wake();
          return wake && *wake > clock_->now();
        })) {
      ADD_FAILURE() << "the speak stopped polling";
      break;
    }
    // Moves the clock exactly to that poll's wake-up.
    clock_->advance(*wake - clock_->now());
  }
  ports_.state->release_write(999);
  {
    // Lets the clock run freely while the write finishes, so join returns.
    AutoAdvance advance(*clock_);
    speaker.join();
  }
  EXPECT_EQ(field_text(), "hello");
  EXPECT_TRUE(actions_log("korva speak: a write kept").empty());
}

// With no remembered language the transcript waits for the picker: nothing is held and nothing is
// sent until choose("en"). Then it sends two POSTs, the transcript and then the back translation.
TEST_F(SpeakTest, AnUnknownChatWaitsForThePickerAndIsWrittenAfterTheChoice) {
  memory("fr", std::nullopt);
  field("");
  answers({answer("hello"), answer("salut")});
  speak("salut");
  ASSERT_TRUE(picker_shown());
  ASSERT_TRUE(picker_->context());
  EXPECT_EQ(picker_->context()->intent, PickerIntent::Write);
  EXPECT_EQ(ports_.state->write_holder(), 0u);
  EXPECT_EQ(posts(), 0u);

  choose("en");
  EXPECT_EQ(field_text(), "hello");
  ASSERT_EQ(sent_texts().size(), 2u);
  EXPECT_NE(sent_texts()[0].find("salut"), std::string::npos);
  auto reports = actions_log("korva speak: ");
  ASSERT_EQ(reports.size(), 1u) << "the resumed write reports as the speak";
  EXPECT_TRUE(reports[0].starts_with("korva speak: Done,")) << reports[0];
}

// The kept transcript goes only to the chat it was spoken in, and only within two minutes. Late in
// the same chat, the field's own "bonjour" is translated into "hello". In another chat the field
// stays "bonjour" and only a notice is shown.
TEST_F(SpeakTest, TheWaitingTranscriptGoesToTheSameChatOnlyAndOnlyForTwoMinutes) {
  struct Case {
    const char* name;
    bool other_chat;
    std::chrono::seconds wait;
    const char* field_after;
    const char* popup_text;  // none: no notice
  };
  const Case cases[] = {
      {"another chat", true, std::chrono::seconds(0), "bonjour", "salut"},
      {"late, same chat: the field's own text", false, std::chrono::seconds(121), "hello", nullptr},
      {"late, another chat: only the notice", true, std::chrono::seconds(121), "bonjour", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat_window();
    // memory() never clears a language, so the conversations are cleared to keep an earlier case's
    // choice from making the chat known.
    app_.try_state<crosslang::ConversationMemory>()->update([](crosslang::KorvaData& d) { d.conversations.clear(); });
    memory("fr", std::nullopt);
    field("bonjour");
    answers({answer("hello"), answer("bonjour")});
    speak("salut");
    ASSERT_TRUE(picker_->context());
    // 121 s is just over the two minutes.
    clock_->advance(c.wait);
    if (c.other_chat) other_chat();
    const std::size_t states_before = popup_states().size();
    choose("en");
    EXPECT_EQ(field_text(), c.field_after);
    auto states = popup_states();
    if (c.popup_text) {
      ASSERT_GT(states.size(), states_before);
      EXPECT_EQ(states.back()["text"], c.popup_text);
      std::string notice = "The window changed while you picked the language: nothing was replaced.";
      // The copy sentence is added only when there is a transcript to show; the late case in
      // another chat has none and is shown with kind "read".
      if (*c.popup_text) notice += " Here is what you said, to copy.";
      EXPECT_EQ(states.back()["error"], notice);
      EXPECT_EQ(states.back()["kind"], *c.popup_text ? "unwritten" : "read");
    }
    EXPECT_EQ(ports_.state->write_holder(), 0u);
  }
}

// The second transcript replaces the first. The quoted "\"un\"" searches for the JSON string
// itself, so the "un" inside other words does not match.
TEST_F(SpeakTest, ASecondSpeakDropsTheFirstWaitingTranscript) {
  memory("fr", std::nullopt);
  field("");
  answers({answer("two"), answer("deux")});
  speak("un");
  speak("deux");
  choose("en");
  ASSERT_FALSE(sent_texts().empty());
  EXPECT_NE(sent_texts()[0].find("deux"), std::string::npos);
  EXPECT_EQ(sent_texts()[0].find("\"un\""), std::string::npos);
  EXPECT_EQ(field_text(), "two");
}

// Report figures are moved by the write start: 100 + 420 = 520 and 250 + 420 = 670; a figure that
// is not set prints None.
TEST(SpeakLatencyLine, FiguresCountFromTheEndOfSpeech) {
  ActionReport none;
  EXPECT_EQ(speak_latency_line(310, 420, none),
            "korva speak latency from the end of speech: transcribed 310 ms, write starts 420 ms, first word None ms, "
            "field None ms, back first None ms, back done None ms");
  ActionReport some;
  some.first_token_ms = 100;
  some.field_ms = 250;
  EXPECT_EQ(speak_latency_line(310, 420, some),
            "korva speak latency from the end of speech: transcribed 310 ms, write starts 420 ms, first word Some(520) "
            "ms, field Some(670) ms, back first None ms, back done None ms");
}

}  // namespace
}  // namespace korva::crosslang_actions
