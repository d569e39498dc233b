// The language picker on the simulated desktop: what the page is told, where
// the window goes, what an answer saves, and the write that resumes after a
// choice (same conversation, another one, a field still held, no thread).
#include "crosslang_actions/picker.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "crosslang_actions/tests/picker_fixture.h"
#include "crosslang_actions/write_action.h"

namespace korva::crosslang_actions {
namespace {

using testing::AutoAdvance;
using testing::PickerFixture;

// Drives the picker on the simulated desktop inside the app's state. Answers go through choose(),
// which runs any resumed write on the calling thread.
class PickerTest : public PickerFixture {
 protected:
  // Only an exact match counts; a line that merely contains the text does not.
  bool logged_line(std::string_view target, std::string_view line) {
    for (const auto& m : logged(target))
      if (m == line) return true;
    return false;
  }
  // A write press whose conversation has no language: it asks the picker.
  void write_without_language() {
    const std::uint64_t job = popup::next_popup_job(app_);
    ASSERT_TRUE(ports_.state->claim_write(job));
    AutoAdvance advance(*clock_);
    write_action_thread(app_, *std::make_shared<const ActionPorts>(picker_->actions()), job);
    ASSERT_TRUE(picker_shown());
    ASSERT_TRUE(picker_->context());
    EXPECT_EQ(picker_->context()->intent, PickerIntent::Write);
  }
};

TEST_F(PickerTest, TheContextFollowsTheTargetFromOpeningToTheAnswer) {
  app_.try_state<crosslang::ConversationMemory>()->update([](crosslang::KorvaData& d) {
    // The context reports "fr_FR" as "fr" and keeps the stored order of the recent languages.
    d.user_language = "fr_FR";
    d.recent_languages = {"de", "en"};
  });
  EXPECT_FALSE(picker_->context()) << "nothing before an opening";

  picker_->run_pick_language(app_);
  ASSERT_TRUE(picker_shown());
  const std::string expected =
      R"({"app":"chat","title":"Anna","intent":"correct","current":null,"recent":["de","en"],"user_language":"fr"})";
  ASSERT_TRUE(picker_->context());
  EXPECT_EQ(crosslang::to_json(*picker_->context()).dump(), expected);
  // The open event is emitted exactly once, and its payload equals the context's JSON.
  ASSERT_TRUE(eventually([&] { return count_events(kPickerOpenEvent) == 1; }));
  {
    std::lock_guard lock(events_mu_);
    for (const auto& e : events_) {
      if (e.name == kPickerOpenEvent) {
        EXPECT_EQ(e.payload, nlohmann::json::parse(expected));
      }
    }
  }
  EXPECT_TRUE(logged_line(kPickerTarget, "korva picker: open for chat (correct)"));
  auto window = sim_.windows->window(kPickerLabel);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options, picker_window_options(std::nullopt));
  EXPECT_EQ(window->focus_requests, 1);

  choose("EN_us");
  EXPECT_EQ(stored_language(), "en");
  EXPECT_TRUE(logged_line(kPickerTarget, "korva picker: chose en (correct)"));
  EXPECT_EQ(count_events("korva://memory-changed"), 1u);
  // Every answer hides the window, activates the target window (handle 7 here) and clears the
  // context.
  EXPECT_FALSE(sim_.windows->window(kPickerLabel)->visible);
  EXPECT_EQ(sim_.foreground->activations(), std::vector<std::uint64_t>{7}) << "the chat gets the focus back";
  EXPECT_FALSE(picker_->context());

  // With the context cleared, the second answer has no target, so nothing is stored and nothing is
  // activated.
  choose("de");
  EXPECT_EQ(stored_language(), "en") << "a second answer finds no target";
  EXPECT_EQ(count_events("korva://memory-changed"), 1u);
  EXPECT_EQ(sim_.foreground->activations().size(), 1u);

  // Once known, the conversation's language is what the page shows first.
  picker_->run_pick_language(app_);
  // Reopening for the same chat now reports the stored "en" as current.
  ASSERT_TRUE(picker_->context());
  EXPECT_EQ(picker_->context()->current, "en");
}

// The second opening takes over the context, so the answer goes to Ben (window 8) and Anna stays
// without a language.
TEST_F(PickerTest, ASecondOpeningReplacesTheFirst) {
  picker_->run_pick_language(app_);
  other_chat();
  picker_->run_pick_language(app_);
  ASSERT_TRUE(picker_->context());
  EXPECT_EQ(picker_->context()->title, "Ben");
  choose("de");
  EXPECT_FALSE(stored_language()) << "the first conversation was not asked about any more";
  auto data = app_.try_state<crosslang::ConversationMemory>()->load();
  auto ben = crosslang::conversation_key(crosslang::TargetWindow{exe_path_, "Ben - Chat"});
  ASSERT_TRUE(data.conversations.contains(ben.id));
  EXPECT_EQ(data.conversations.at(ben.id).language, "de");
  EXPECT_EQ(sim_.foreground->activations(), std::vector<std::uint64_t>{8});
}

TEST_F(PickerTest, AnAnswerThatNamesNoLanguageCancels) {
  // Null, empty, blank, digits only and "-en" all count as naming no language.
  const std::optional<std::string> answers[] = {std::nullopt, "", "   ", "123", "-en"};
  std::size_t n = 0;
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.value_or("(null)"));
    picker_->run_pick_language(app_);
    ASSERT_TRUE(picker_shown());
    choose(answer);
    EXPECT_FALSE(stored_language());
    EXPECT_EQ(count_events("korva://memory-changed"), 0u);
    EXPECT_FALSE(sim_.windows->window(kPickerLabel)->visible);
    // The count grows by one per answer because every cancel activates the target again.
    EXPECT_EQ(sim_.foreground->activations().size(), ++n) << "the target gets the focus back on a cancel too";
    EXPECT_FALSE(picker_->context());
  }
  std::size_t cancels = 0;
  for (const auto& m : logged(kPickerTarget)) cancels += m == "korva picker: cancelled (correct)";
  EXPECT_EQ(cancels, std::size(answers));
}

// The picker is sized for the monitor under the cursor and placed a third of the way down. When no
// cursor is given, or the cursor is on no monitor, it keeps its current size and is centred both
// ways on the primary. For example, no cursor after a 570×660 case gives ((1920 − 570) / 2, (1080
// − 660) / 2) = (675, 210).
TEST_F(PickerTest, ThePickerSitsOnTheMonitorUnderTheCursor) {
  sim_.display->set_monitors({{"A", 0, 0, 1920, 1080, 1.0}, {"B", 1920, 0, 1920, 1080, 1.5}}, 0);
  struct Case {
    const char* name;
    std::optional<platform::ScreenPoint> cursor;
    platform::PhysicalBounds bounds;
  };
  const Case cases[] = {
      {"second monitor at 1.5", platform::ScreenPoint{2000, 20}, {1920 + 675, 140, 570, 660}},
      {"first monitor", platform::ScreenPoint{100, 100}, {770, 213, 380, 440}},
      {"the right edge belongs to the next monitor", platform::ScreenPoint{1920, 0}, {1920 + 675, 140, 570, 660}},
      // No monitor to size it for: the window keeps the size it has, in the
      // middle of the primary monitor.
      {"no cursor: the middle of the primary", std::nullopt, {675, 210, 570, 660}},
      {"sized on the first monitor last", platform::ScreenPoint{100, 100}, {770, 213, 380, 440}},
      {"a cursor off every monitor", platform::ScreenPoint{-5, 5}, {770, 320, 380, 440}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.display->set_cursor(c.cursor);
    picker_->run_pick_language(app_);
    ASSERT_TRUE(picker_shown());
    auto w = sim_.windows->window(kPickerLabel);
    EXPECT_EQ((platform::PhysicalBounds{*w->x, *w->y, static_cast<std::int32_t>(w->width),
                                        static_cast<std::int32_t>(w->height)}),
              c.bounds);
    // Cancelling hides the picker between cases, so each case opens it afresh.
    choose(std::nullopt);
  }
}

// With no foreground window, or with korva's own program in front, nothing opens. Each attempt
// logs the same line, no context is set and the window is never created.
TEST_F(PickerTest, NothingOpensWithoutAWindowOfAnotherProgramInFront) {
  const std::function<void()> fronts[] = {
      [&] { sim_.foreground->set_window(std::nullopt); },
      [&] { chat_window("/opt/korva/korva"); },
  };
  for (const auto& front : fronts) {
    front();
    picker_->run_pick_language(app_);
  }
  std::size_t lines = 0;
  for (const auto& m : logged(kActionsTarget)) lines += m == "korva pick language: no target window";
  EXPECT_EQ(lines, 2u);
  EXPECT_FALSE(picker_->context());
  EXPECT_FALSE(sim_.windows->exists(kPickerLabel));
}

// Even when the window fails to build, the context is kept, so an answer arriving through the
// commands is still saved.
TEST_F(PickerTest, AWindowThatCannotBeBuiltLeavesTheTargetForTheCommands) {
  sim_.windows->fail_create("no GPU");
  picker_->run_pick_language(app_);
  ASSERT_TRUE(eventually([&] {
    for (const auto& m : logged(kPickerTarget))
      if (m == "Failed to create korva picker window: no GPU") return true;
    return false;
  }));
  EXPECT_EQ(count_events(kPickerOpenEvent), 0u);
  ASSERT_TRUE(picker_->context());
  choose("it");
  EXPECT_EQ(stored_language(), "it");
}

// The choice still takes effect in memory, is logged under the normalised "pt-BR" and announced,
// while the failed save only produces a warning naming korva.json.
TEST_F(PickerTest, AStoreThatCannotBeWrittenOnlyWarns) {
  // A folder where the store file should be: it can be neither read nor written.
  std::filesystem::create_directories(dir_ / "korva.json");
  picker_->run_pick_language(app_);
  choose("pt_br");
  EXPECT_TRUE(logged_line(kPickerTarget, "korva picker: chose pt-BR (correct)"));
  EXPECT_EQ(count_events("korva://memory-changed"), 1u);
  bool warned = false;
  for (const auto& l : lines())
    warned = warned || (l.level == log::Level::Warn && l.message.find("korva.json") != std::string::npos);
  EXPECT_TRUE(warned);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "korva.json"));
}

// The user writes French and the chat's language is unknown. Choosing "en" stores it and resumes
// the write in line: the first reply becomes the field's text, the field is released and the
// report says Done.
TEST_F(PickerTest, AWriteChoiceResumesTheWriteInTheSameConversation) {
  memory("fr", std::nullopt);
  field("bonjour");
  answers({answer("hello"), answer("bonjour")});
  write_without_language();
  EXPECT_EQ(ports_.state->write_holder(), 0u) << "the asking write gave the field back";

  choose("en");
  EXPECT_EQ(stored_language(), "en");
  EXPECT_EQ(field_text(), "hello");
  EXPECT_EQ(ports_.state->write_holder(), 0u);
  auto written = reports();
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(written.back().starts_with("korva write: Done,")) << written.back();
}

// The choice is stored for Anna, but because another window is in front the resumed write sends
// nothing. It shows an empty "read" popup explaining why, and releases the field.
TEST_F(PickerTest, AWriteChoiceWithAnotherChatInFrontReplacesNothing) {
  memory("fr", std::nullopt);
  field("bonjour");
  write_without_language();
  other_chat();
  choose("en");
  EXPECT_EQ(stored_language(), "en") << "the choice is kept";
  EXPECT_EQ(field_text(), "bonjour");
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(logged_line(kActionsTarget, "korva write: the window changed while picking, nothing replaced"));
  auto states = popup_states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["error"], "The window changed while you picked the language: nothing was replaced.");
  EXPECT_EQ(states.back()["text"], "");
  EXPECT_EQ(states.back()["target_lang"], "en");
  EXPECT_EQ(states.back()["kind"], "read");
  EXPECT_EQ(ports_.state->write_holder(), 0u);
}

TEST_F(PickerTest, AWriteChoiceWhileAnotherWriteHoldsTheFieldKeepsTheLanguageAndTheSpokenText) {
  memory("fr", std::nullopt);
  field("bonjour");
  write_without_language();
  // Puts spoken text in store for this conversation so the resume has something it could lose.
  ports_.state->store_pending_spoken_text(chat_key().id, "salut tout le monde");
  // Another job, 999, now holds the field, so the resume must not take it.
  ASSERT_TRUE(ports_.state->claim_write(999));

  choose("en");
  EXPECT_EQ(stored_language(), "en");
  EXPECT_TRUE(logged_line(kActionsTarget, "korva write: already running, resume ignored"));
  // The other write keeps the field, and the spoken text goes to the popup rather than being
  // dropped.
  EXPECT_EQ(ports_.state->write_holder(), 999u);
  EXPECT_EQ(field_text(), "bonjour");
  // The dictated text is shown to copy rather than lost with the resume.
  auto states = popup_states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["text"], "salut tout le monde");
  EXPECT_EQ(states.back()["error"], "korva was still writing the previous message. Here is what you said, to copy.");
  EXPECT_EQ(states.back()["kind"], "unwritten");
  EXPECT_EQ(states.back()["target_lang"], "fr");
}

// start_thread returns the refusal instead of running the body. The resume then gives the field
// back and logs the reason.
TEST_F(PickerTest, AResumeWhoseThreadCannotStartGivesTheFieldBack) {
  memory("fr", std::nullopt);
  field("bonjour");
  write_without_language();
  thread_refusal_ = "Resource temporarily unavailable";
  choose("en");
  EXPECT_EQ(stored_language(), "en");
  EXPECT_EQ(ports_.state->write_holder(), 0u);
  EXPECT_TRUE(logged_line(kActionsTarget, "korva write: no thread for the resumed write: Resource temporarily unavailable"));
  EXPECT_EQ(field_text(), "bonjour");
}

}  // namespace
}  // namespace korva::crosslang_actions
