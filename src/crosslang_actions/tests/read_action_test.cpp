// The read: which messages of the screen are translated, and a read of the
// selection on the simulated desktop against a loopback provider, streamed
// into the popup, failing, and superseded by a newer read.
#include "crosslang_actions/read_action.h"

#include <future>

#include <gtest/gtest.h>

#include "base/tests/support/at_scope_exit.h"
#include "crosslang_actions/tests/rw_fixture.h"

namespace korva::crosslang_actions {
namespace {

using crosslang::MessageSender;
using crosslang::ScreenConversation;
using testing::AutoAdvance;
using testing::kGenerous;
using testing::ReadWriteFixture;
using testing::Reply;

// Builds one message per character of sides: 'o' is the other party, 'u' is the person, anything
// else is unknown. Each text is the label "mN" padded with 'x' up to chars, so "m1" with chars 5
// becomes "m1xxx". A label longer than chars is not padded.
ScreenConversation conversation(std::string sides, std::size_t chars = 5) {
  ScreenConversation c;
  int n = 0;
  for (char s : sides) {
    crosslang::ScreenMessage m;
    std::string label = "m" + std::to_string(++n);
    m.text = label + std::string(chars > label.size() ? chars - label.size() : 0, 'x');
    m.sender = s == 'o' ? MessageSender::Them : s == 'u' ? MessageSender::Me : MessageSender::Unknown;
    c.messages.push_back(m);
  }
  c.contact = "Anna";
  return c;
}

// Worked cases. "oooouoo" picks m6 and m7, the messages after the person's last one. With nine
// unanswered messages under an "@" title, six are picked, starting at m4. With 700-character
// messages the characters allow only two. Without any own message and without an "@" title, only
// the latest is picked and no contact is set.
TEST(ChooseMessages, TheOtherPartysLatestWithinTheLimits) {
  struct Case {
    const char* name;
    std::string sides;  // o: the other party, u: the person, ?: unknown
    std::size_t chars;
    std::optional<std::string> title;
    std::size_t count;
    const char* first;  // the first chosen message's label
    bool contact;
  };
  const Case cases[] = {
      {"since the person last wrote", "oooouoo", 5, std::nullopt, 2, "m6", true},
      {"the person wrote last", "oouu", 5, std::nullopt, 1, "m2", true},
      {"nine unanswered, in a named group", "ooooooooo", 5, "  @Team", 6, "m4", true},
      {"no own message and no @ name", "ooo", 5, "Team", 1, "m3", false},
      {"nobody else wrote", "uu?", 5, std::nullopt, 1, "m3", false},
      {"three of 700 characters", "uooo", 700, std::nullopt, 2, "m3", true},
      {"one of 3000 characters", "uo", 3000, std::nullopt, 1, "m2", true},
      {"nothing read", "", 5, std::nullopt, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    ScreenConversation s = conversation(c.sides, c.chars);
    s.title = c.title;
    ChosenMessages chosen = choose_messages(s);
    EXPECT_EQ(chosen.count, c.count) << c.name;
    // Only cases that choose something state a first label.
    if (c.first) {
      EXPECT_TRUE(chosen.text.starts_with(c.first)) << c.name << ": " << chosen.text.substr(0, 10);
    }
    EXPECT_EQ(chosen.contact.has_value(), c.contact) << c.name;
  }
  // Blank texts count toward the chosen messages but are dropped from the joined text, and the
  // remaining text is trimmed.
  ScreenConversation blanks = conversation("uoo");
  blanks.messages[1].text = "  ";
  blanks.messages[2].text = " hi \n";
  EXPECT_EQ(choose_messages(blanks), (ChosenMessages{"hi", 2, "Anna"})) << "blank texts counted, not joined";
}

class ReadActionTest : public ReadWriteFixture {
 protected:
  void SetUp() override {
    ReadWriteFixture::SetUp();
    // The person reads in English; the conversation's language is unknown.
    memory("en", std::nullopt);
  }
  void select(std::string text) {
    platform::sim::SimTextField::Field f;
    f.text = std::move(text);
    // The selection ends at the text's byte length.
    f.selection_end = f.text.size();
    sim_.text_field->set_field(f);
  }
  ActionReport read() {
    AutoAdvance advance(*clock_);
    return run_read_action(app_, ports_);
  }
  // The translations asked of the provider (its warm-ups are not).
  std::size_t translations_sent() {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == "POST";
    return n;
  }
};

TEST_F(ReadActionTest, TheSelectionStreamsIntoThePopupAndTheReportIsLogged) {
  select("Hola a todos, ¿qué tal estáis hoy?");
  // The clipboard holds "mine" before the read and must hold it again afterwards.
  ASSERT_TRUE(sim_.clipboard->write_text("mine"));
  answers({stream({chunk("Hi all,"), chunk(" how are you today?", "stop"), "data: [DONE]\n\n"})});
  ActionReport report = read();
  EXPECT_EQ(report.outcome, ActionOutcome::done());
  EXPECT_EQ(clipboard_text(), "mine");
  ASSERT_TRUE(report.capture_ms && report.first_token_ms);
  // A read records only capture and first-token timings, never field or back-translation times.
  EXPECT_FALSE(report.field_ms || report.back_first_ms || report.back_done_ms || report.context_ms);
  auto states = popup_states();
  // The popup starts empty, not done, with target "en", and ends with the full streamed text
  // marked done as a "read".
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front()["text"], "");
  EXPECT_EQ(states.front()["done"], false);
  EXPECT_EQ(states.front()["target_lang"], "en");
  EXPECT_EQ(states.back()["text"], "Hi all, how are you today?");
  EXPECT_EQ(states.back()["done"], true);
  EXPECT_EQ(states.back()["kind"], "read");
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_TRUE(reports()[0].starts_with("korva read: Done, capture Some(")) << reports()[0];
  EXPECT_NE(reports()[0].find("field None ms, back first None ms, back done None ms, total "), std::string::npos);
}

TEST_F(ReadActionTest, AFailureAfterTheFirstWordsDropsThemAndNothingSelectedSaysSo) {
  select("Hola a todos, ¿qué tal estáis hoy?");
  // The stream stops without a finish reason, so the words already shown are withdrawn and the
  // popup ends empty with an error.
  Reply cut = stream({chunk("Hi all,")});  // the stream ends without a stop
  answers({cut, Reply::json(429, R"({"error":{"message":"slow down"}})")});
  ActionReport report = read();
  EXPECT_EQ(report.outcome.kind, ActionOutcome::Kind::Failed);
  auto last = popup_states().back();
  EXPECT_EQ(last["text"], "");
  EXPECT_EQ(last["done"], true);
  EXPECT_TRUE(last["error"].is_string());

  report = read();
  EXPECT_EQ(report.outcome, ActionOutcome::failed("rate_limited"));

  sim_.text_field->set_field(std::nullopt);
  const SteadyTime start = clock_->now();
  report = read();
  EXPECT_EQ(report.outcome, ActionOutcome::failed("nothing_selected"));
  // An empty selection fails only after at least 600 ms have passed on the simulated clock.
  EXPECT_GE(clock_->now() - start, std::chrono::milliseconds(600));
  EXPECT_EQ(reports().size(), 3u);
}

// A message in the person's own language is shown as it is, named, unless
// its reading is a close call: a short French sentence read as English by a
// few points is translated, and the popup names no source for it. Scripts
// without spaces between words are read as sentences too.
TEST_F(ReadActionTest, OnlyACloseCallInTheOwnLanguageIsTranslated) {
  // The user reads English and the chat is French. The short French sentence is a close call, so
  // it is translated, and no source language is named in any popup state.
  memory("en", "fr");
  select("On se voit demain à la gare");
  answers({answer("See you tomorrow at the station.")});
  EXPECT_EQ(read().outcome, ActionOutcome::done());
  auto states = popup_states();
  ASSERT_FALSE(states.empty());
  for (const auto& s : states) EXPECT_EQ(s["source_lang"], nullptr) << s.dump();
  EXPECT_EQ(states.back()["text"], "See you tomorrow at the station.");
  EXPECT_EQ(translations_sent(), 1u);

  struct Own {
    std::string user;
    std::string text;
  };
  const Own own[] = {
      {"en", "See you tomorrow at the station"},
      {"zh", "我们明天在火车站见面吧，别迟到。"},
      {"ja", "手伝ってくれて本当にありがとう。"},
      {"fr", "On se voit demain à la gare, ne sois pas en retard."},
  };
  // Each of these texts is already in the person's own language. It is shown as it is, with the
  // source named as that language, and the total of translations sent stays at one.
  for (const Own& o : own) {
    memory(o.user, "fr");
    select(o.text);
    EXPECT_EQ(read().outcome, ActionOutcome::done()) << o.text;
    EXPECT_EQ(popup_states().back()["source_lang"], o.user) << o.text;
    EXPECT_EQ(popup_states().back()["text"], o.text);
  }
  EXPECT_EQ(translations_sent(), 1u);
}

TEST_F(ReadActionTest, ASecondReadSupersedesTheFirst) {
  select("Hola a todos, ¿qué tal estáis hoy?");
  // The held reply stops after "Hi", so the first read is still streaming when the second begins.
  Reply held = stream({chunk("Hi")});
  held.hold = true;
  answers({held, answer("Hello everyone")});
  AutoAdvance advance(*clock_);
  // The first read runs on another thread so this thread can start the second while the first is
  // held.
  auto first = std::async(std::launch::async, [&] { return run_read_action(app_, ports_); });
  // A failed check lets the held answer go, so that the first read ends and
  // its future can be joined.
  korva::testing::AtScopeExit release([&] { server_.release(); });
  // The loop waits until the held "Hi" reaches the popup, proving the first read is mid-stream.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  auto has_text = [&] {
    for (const auto& s : popup_states())
      if (s["text"] == "Hi") return true;
    return false;
  };
  while (!has_text() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(has_text());
  ActionReport second = run_read_action(app_, ports_);
  EXPECT_EQ(second.outcome, ActionOutcome::done());
  // The first read ends as superseded, and the popup keeps the second read's text.
  EXPECT_EQ(first.get().outcome, ActionOutcome::superseded());
  EXPECT_EQ(popup_states().back()["text"], "Hello everyone");
}

}  // namespace
}  // namespace korva::crosslang_actions
