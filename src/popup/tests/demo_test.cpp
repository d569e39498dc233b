// The demonstration feed, played against recording ports: its states, its
// shows and its waits, without a clock.
#include "popup/demo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace korva::popup {
namespace {

using namespace std::chrono_literals;

struct Step {
  enum Kind { Emit, Send, Show, Wait } kind;
  PopupState state;
  std::chrono::milliseconds wait{0};
};

// Plays the feed until `waits` waits have passed, recording every step.
std::vector<Step> record(int waits) {
  std::vector<Step> steps;
  std::uint64_t job = 1'000'000;
  DemoPorts ports;
  ports.next_job = [&] { return job++; };
  ports.emit = [&](const PopupState& s) { steps.push_back({Step::Emit, s, 0ms}); };
  ports.send = [&](const PopupState& s) { steps.push_back({Step::Send, s, 0ms}); };
  ports.show = [&] { steps.push_back({Step::Show, {}, 0ms}); };
  ports.wait = [&](std::chrono::milliseconds d) {
    steps.push_back({Step::Wait, {}, d});
    return --waits > 0;
  };
  play_popup_demo(ports);
  return steps;
}

// The steps of one job, from its first state to its last wait.
std::vector<Step> job_steps(const std::vector<Step>& all, std::uint64_t job) {
  std::vector<Step> out;
  bool in = false;
  for (const Step& s : all) {
    if (s.kind == Step::Emit && s.state.job == job) in = true;
    if (s.kind == Step::Emit && s.state.job > job) break;
    if (in) out.push_back(s);
  }
  return out;
}

TEST(PopupDemo, FirstSampleStreamsThreeCharactersAtATime) {
  const auto steps = record(400);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[0].kind, Step::Wait);
  EXPECT_EQ(steps[0].wait, 3s);
  EXPECT_EQ(steps[1].kind, Step::Emit);
  EXPECT_EQ(steps[1].state.job, 1'000'000u);
  EXPECT_EQ(steps[1].state.text, "");
  EXPECT_EQ(steps[1].state.source_lang, "fr");
  EXPECT_EQ(steps[1].state.target_lang, "en");
  EXPECT_FALSE(steps[1].state.done);
  EXPECT_EQ(steps[2].kind, Step::Show);
  EXPECT_EQ(steps[3].wait, 450ms);
  EXPECT_EQ(steps[4].state.text, "Hah");
  EXPECT_EQ(steps[5].wait, 35ms);
  EXPECT_EQ(steps[6].state.text, "Haha n");

  // The emoji is one character: every streamed text but the last holds a
  // whole number of groups of three, and each is valid UTF-8.
  const auto first = job_steps(steps, 1'000'000);
  std::vector<std::string> streamed;
  for (const Step& s : first)
    if (s.kind == Step::Emit && !s.state.done && !s.state.text.empty()) streamed.push_back(s.state.text);
  ASSERT_FALSE(streamed.empty());
  const std::string last = streamed.back();
  for (std::size_t i = 0; i < streamed.size(); ++i) {
    ASSERT_TRUE(text::is_valid_utf8(streamed[i])) << streamed[i];
    if (i + 1 < streamed.size()) {
      EXPECT_EQ(text::char_count(streamed[i]), 3 * (i + 1)) << streamed[i];
    }
  }
  EXPECT_EQ(streamed.size(), (text::char_count(last) + 2) / 3);
  EXPECT_NE(last.find("two days 😅 Send"), std::string::npos);
  EXPECT_TRUE(last.ends_with("I want to see what you used."));

  // No stale state for the very first job; the last one is done, no error.
  for (const Step& s : first) EXPECT_NE(s.kind, Step::Send);
  const Step& final_state = first[first.size() - 2];
  EXPECT_TRUE(final_state.state.done);
  EXPECT_EQ(final_state.state.error, std::nullopt);
  EXPECT_EQ(final_state.state.text, last);
  EXPECT_EQ(first.back().wait, 12s);
}

TEST(PopupDemo, LaterSamplesSendTheStaleJobAndTheThirdEndsInAnError) {
  const auto steps = record(2000);
  const auto second = job_steps(steps, 1'000'001);
  const auto third = job_steps(steps, 1'000'002);
  ASSERT_FALSE(second.empty());
  ASSERT_FALSE(third.empty());
  for (const auto* job : {&second, &third}) {
    std::size_t sends = 0;
    for (std::size_t i = 0; i < job->size(); ++i) {
      const Step& s = (*job)[i];
      if (s.kind != Step::Send) continue;
      ++sends;
      EXPECT_EQ(s.state.job, (*job)[0].state.job - 1);
      EXPECT_EQ(s.state.text, "STALE JOB - SHOULD NEVER APPEAR");
      EXPECT_FALSE(s.state.done);
      EXPECT_EQ(i + 3, job->size()) << "sent right before the final state";
    }
    EXPECT_EQ(sends, 1u);
  }
  EXPECT_EQ(second[0].state.source_lang, "ja");
  EXPECT_NE(second[second.size() - 2].state.text.find("楽しみにしてる！"), std::string::npos);

  const Step& end = third[third.size() - 2];
  EXPECT_EQ(third[0].state.source_lang, "en");
  EXPECT_EQ(third[0].state.target_lang, "fr");
  EXPECT_TRUE(end.state.done);
  EXPECT_EQ(end.state.text, "Alors, tu");
  EXPECT_EQ(end.state.error,
            "Le fournisseur n'a pas répondu (délai dépassé). Vérifie ta connexion ou ta clé API dans les réglages.");

  // Then it starts over with the first sample and a new job.
  const auto fourth = job_steps(steps, 1'000'003);
  ASSERT_FALSE(fourth.empty());
  EXPECT_EQ(fourth[0].state.source_lang, "fr");
}

TEST(PopupDemo, AWaitThatAnswersFalseEndsTheFeed) {
  EXPECT_EQ(record(1).size(), 1u);
  const auto steps = record(2);
  ASSERT_EQ(steps.size(), 4u);  // wait, emit, show, wait
  EXPECT_EQ(steps[3].wait, 450ms);
}

TEST(PopupDemo, OnlyThePresenceOfTheVariableCounts) {
  ::unsetenv("KORVA_POPUP_DEMO");
  EXPECT_FALSE(popup_demo_requested());
  ::setenv("KORVA_POPUP_DEMO", "", 1);
  EXPECT_TRUE(popup_demo_requested());
  ::setenv("KORVA_POPUP_DEMO", "0", 1);
  EXPECT_TRUE(popup_demo_requested());
  ::unsetenv("KORVA_POPUP_DEMO");
}

}  // namespace
}  // namespace korva::popup
