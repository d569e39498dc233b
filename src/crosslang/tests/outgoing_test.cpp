// The write's translation and its check against the loopback provider: when
// the check runs and when it is skipped, what a failed check leaves, and how
// the popup's visibility steers the check's texts.
#include "crosslang/outgoing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crosslang/translate_prompts.h"
#include "translate_fixture.h"

namespace korva::crosslang {
namespace {

using namespace std::chrono_literals;
using settings::PostProcessApiFormat;
using testing::Reply;
using testing::TranslateTest;
using Json = nlohmann::json;

// Drives translate_outgoing with hooks that record what each hook saw and when. Server, scripting,
// event and log helpers come from TranslateTest.
class OutgoingTest : public TranslateTest {
 protected:
  // A draft to write in `target` for a user who speaks `user`.
  JobOutcome write(std::string draft, std::string target = "fr", std::string user = "en") {
    TranslateRequest request{std::move(draft), std::move(target), std::nullopt, std::nullopt, true};
    OutgoingHooks hooks;
    // Receives the forward translation's text.
    hooks.sink = [this](const std::string& t) { forward_texts_.push_back(t); };
    // Called with the forward translation before any check. It notes whether the slot held a job
    // at that moment, and its return value decides whether a check follows: false means no check
    // and no current job.
    hooks.on_translated = [this](const Translation& t) {
      handed_over_.push_back(t);
      slot_at_hand_over_ = slot_.current().has_value();
      return wants_check_;
    };
    // Receives each check text as it grows, together with `shown_` at that moment.
    // `after_check_text_` gets the count so far and lets a test change the popup's visibility
    // mid-stream.
    hooks.check_sink = [this](const std::string& t) {
      check_texts_.push_back(t);
      shown_at_delivery_.push_back(shown_);
      if (after_check_text_) after_check_text_(check_texts_.size());
    };
    // Read by the check while it streams. Turning false after a part was shown cancels the job,
    // while being false before anything was shown does not.
    hooks.popup_visible = [this] { return visible_; };
    // `shown_` is passed in so the test can watch it turn true once a check text reaches a visible
    // popup.
    return translate_outgoing(client_, slot_, request, provider(PostProcessApiFormat::OpenAi, path_), user, job_, shown_,
                              hooks);
  }
  // The answers of the forward request and of the check, in turn.
  void answers(std::vector<Reply> replies) { script(path_ + "/chat/completions", std::move(replies)); }
  // A complete streamed reply: one chunk ending with "stop", then the stream's end marker.
  static Reply answer(std::string text) { return events({chunk(text, "stop"), "data: [DONE]\n\n"}); }
  bool job_is_current_check() const {
    auto current = slot_.current();
    return current && current->job == job_ && current->kind == PopupJobKind::Check;
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  // Fast limits, the fake clock, and a lookup that returns nothing for every query.
  TranslationClient client_{testing::quick_limits(), clock_, [](std::string_view, std::string_view) { return std::nullopt; }};
  // Each case in NoCheck gets its own path, so its scripted replies stay apart from earlier cases.
  std::string path_ = "/v1";  // of the provider's base URL
  PopupJobSlot slot_;
  std::shared_ptr<PopupJob> job_ = PopupJob::create();
  bool shown_ = false;
  bool visible_ = true;
  bool wants_check_ = true;
  std::function<void(std::size_t)> after_check_text_;
  bool slot_at_hand_over_ = false;
  std::vector<std::string> forward_texts_;
  std::vector<Translation> handed_over_;
  std::vector<std::string> check_texts_;
  std::vector<bool> shown_at_delivery_;
};

TEST_F(OutgoingTest, TheCheckStreamsIntoThePopupAndComesBackWithTheTranslation) {
  answers({answer("Salut, ça va ?"),
           events({chunk("Hi,"), chunk(" how are"), chunk(" you?", "stop"), "data: [DONE]\n\n"})});
  JobOutcome out = write("Hey, how are you?");
  ASSERT_TRUE(std::holds_alternative<Translation>(out));
  const Translation& t = std::get<Translation>(out);
  EXPECT_EQ(t.text, "Salut, ça va ?");
  EXPECT_EQ(t.target_lang, "fr");
  EXPECT_EQ(t.back_text, "Hi, how are you?");
  ASSERT_EQ(handed_over_.size(), 1u);
  EXPECT_EQ(handed_over_[0].text, "Salut, ça va ?");
  EXPECT_FALSE(handed_over_[0].back_text);
  // The check job only becomes current after the hand-over hook has returned.
  EXPECT_FALSE(slot_at_hand_over_) << "the job becomes current only after the hand-over";
  EXPECT_TRUE(job_is_current_check());
  EXPECT_EQ(forward_texts_, std::vector<std::string>{"Salut, ça va ?"});
  // Each check text is the whole back-translation so far, not the latest chunk.
  EXPECT_EQ(check_texts_, (std::vector<std::string>{"Hi,", "Hi, how are", "Hi, how are you?"}));
  EXPECT_TRUE(shown_);

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto check = Json::parse(requests[1].body);
  // The check asks to translate from the target language back to the user's, and sends the forward
  // translation wrapped as the message.
  EXPECT_EQ(check["messages"][0]["content"], build_check_prompt("fr", "en"));
  EXPECT_EQ(check["messages"][1]["content"], wrap_message("Salut, ça va ?"));
  auto info = lines_at(log::Level::Info, kTranslateBackTarget);
  ASSERT_EQ(info.size(), 1u);
  // The counts are characters, not bytes: "Salut, ça va ?" is 14 characters (15 bytes, since ç
  // takes two), and "Hi, how are you?" is 16.
  EXPECT_EQ(info[0].rfind("korva: back-translated 14 -> 16 chars (fr -> en) via custom (m1), first token ", 0), 0u)
      << info[0];
}

TEST_F(OutgoingTest, NoCheckWhenItCannotTellTheUserAnything) {
  struct Case {
    const char* name;
    std::string draft;
    std::string answer;  // of the forward request
    std::string target;
    std::string user;
  };
  // No check when the translation is the draft apart from surrounding white space, when the target
  // and user languages differ only by region, or when the user's language is blank.
  const Case cases[] = {
      {"the draft back, but for white space", "  See you tomorrow\n", "See you tomorrow", "fr", "en"},
      {"a conversation in the user's language", "Cheers mate", "Cheers, mate!", "en-GB", "en"},
      {"no user language", "See you tomorrow", "À demain", "fr", " \t "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    path_ = "/case" + std::to_string(++n);
    job_ = PopupJob::create();
    // Clears the previous case's check job, so each case must make its own job current again.
    slot_.cancel_check_job();
    check_texts_.clear();
    const std::size_t before = server_.requests().size();
    // The second reply would only be fetched if a check request were made, and the request count
    // would show it.
    answers({answer(c.answer), answer("must not be asked")});
    JobOutcome out = write(c.draft, c.target, c.user);
    ASSERT_TRUE(std::holds_alternative<Translation>(out));
    EXPECT_EQ(std::get<Translation>(out).text, c.answer);
    EXPECT_FALSE(std::get<Translation>(out).back_text);
    EXPECT_EQ(server_.requests().size(), before + 1) << "the forward request only";
    EXPECT_TRUE(job_is_current_check()) << "the check popup's job is current all the same";
    EXPECT_TRUE(check_texts_.empty());
  }
}

TEST_F(OutgoingTest, ACallerThatPlacedNothingGetsNoCheckAndNoCurrentJob) {
  answers({answer("À demain"), answer("must not be asked")});
  wants_check_ = false;
  JobOutcome out = write("See you tomorrow");
  ASSERT_TRUE(std::holds_alternative<Translation>(out));
  EXPECT_EQ(std::get<Translation>(out).text, "À demain");
  EXPECT_FALSE(std::get<Translation>(out).back_text);
  EXPECT_FALSE(slot_.current());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(OutgoingTest, AFailedForwardTranslationIsTheResultWithoutAHandOver) {
  // A 401 reply becomes the error code "invalid_api_key".
  answers({Reply::json(401, R"({"error":{"message":"bad key"}})")});
  JobOutcome out = write("See you tomorrow");
  ASSERT_TRUE(std::holds_alternative<TranslateError>(out));
  EXPECT_EQ(std::get<TranslateError>(out).code(), "invalid_api_key");
  EXPECT_TRUE(handed_over_.empty());
  EXPECT_FALSE(slot_.current());
}

TEST_F(OutgoingTest, AFailedCheckIsLoggedAndLeavesTheTranslation) {
  // A 529 "overloaded_error" is logged as a warning reading "overloaded". The translation still
  // comes back, without back text.
  answers({answer("À demain"), Reply::json(529, R"({"error":{"type":"overloaded_error","message":"busy"}})")});
  JobOutcome out = write("See you tomorrow");
  ASSERT_TRUE(std::holds_alternative<Translation>(out));
  EXPECT_EQ(std::get<Translation>(out).text, "À demain");
  EXPECT_FALSE(std::get<Translation>(out).back_text);
  EXPECT_EQ(lines_at(log::Level::Warn, kTranslateBackTarget),
            std::vector<std::string>{"korva: back-translation failed: overloaded"});
}

TEST_F(OutgoingTest, ClosingThePopupAfterTheFirstShownPartCancelsTheCheck) {
  answers({answer("Salut, ça va ?"), events({chunk("Hi,"), chunk(" how are"), chunk(" you?", "stop"),
                                             "data: [DONE]\n\n"})});
  // The popup is hidden right after the first check text is delivered, so the next delivery finds
  // it closed after it has been shown.
  after_check_text_ = [this](std::size_t n) {
    if (n == 1) visible_ = false;  // the user closes the popup after reading the first part
  };
  JobOutcome out = write("Hey, how are you?");
  EXPECT_TRUE(std::holds_alternative<JobCancelled>(out));
  EXPECT_EQ(check_texts_, std::vector<std::string>{"Hi,"});
  EXPECT_TRUE(job_->is_cancelled());
  // A cancelled check logs no warning, unlike a failed one.
  EXPECT_TRUE(lines_at(log::Level::Warn, kTranslateBackTarget).empty());
}

TEST_F(OutgoingTest, APopupNotYetVisibleStillGetsTheCheck) {
  answers({answer("Salut, ça va ?"), events({chunk("Hi,"), chunk(" how are"), chunk(" you?", "stop"),
                                             "data: [DONE]\n\n"})});
  // Hidden at the start and made visible after the second text, so only the third delivery sees
  // `shown_` true. The check nonetheless runs to its end.
  visible_ = false;
  after_check_text_ = [this](std::size_t n) {
    if (n == 2) visible_ = true;  // the window appears while the check streams
  };
  JobOutcome out = write("Hey, how are you?");
  ASSERT_TRUE(std::holds_alternative<Translation>(out));
  EXPECT_EQ(std::get<Translation>(out).back_text, "Hi, how are you?");
  EXPECT_EQ(check_texts_, (std::vector<std::string>{"Hi,", "Hi, how are", "Hi, how are you?"}));
  EXPECT_EQ(shown_at_delivery_, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(shown_);
}

TEST_F(OutgoingTest, TextsWithoutLettersNeedNoModel) {
  // An emoji-only draft is its own translation, so there is nothing to check.
  JobOutcome out = write("\U0001F602\U0001F44D");
  ASSERT_TRUE(std::holds_alternative<Translation>(out));
  EXPECT_EQ(std::get<Translation>(out), (Translation{"\U0001F602\U0001F44D", "fr", std::nullopt, std::nullopt}));
  ASSERT_EQ(handed_over_.size(), 1u);
  EXPECT_EQ(handed_over_[0].text, "\U0001F602\U0001F44D");
  EXPECT_TRUE(check_texts_.empty());
  EXPECT_TRUE(server_.requests().empty());

  // A translation without letters is checked without a request.
  job_ = PopupJob::create();
  // Only the forward request is answered. The letterless answer becomes its own back-translation
  // without a second request.
  answers({answer("\U0001F44C")});
  out = write("Sounds good to me");
  ASSERT_TRUE(std::holds_alternative<Translation>(out));
  EXPECT_EQ(std::get<Translation>(out).back_text, "\U0001F44C");
  EXPECT_EQ(check_texts_, std::vector<std::string>{"\U0001F44C"});
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(OutgoingTest, ACancelledJobSendsNothingAndHandsNothingOver) {
  answers({answer("À demain")});
  // Cancelled before the call, so no request is sent and the hand-over hook never runs.
  job_->cancel();
  JobOutcome out = write("See you tomorrow");
  EXPECT_TRUE(std::holds_alternative<JobCancelled>(out));
  EXPECT_TRUE(handed_over_.empty());
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace korva::crosslang
