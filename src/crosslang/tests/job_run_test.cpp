// A read's translation under its popup job, against the loopback provider:
// a cancel before the first look, a newer job taking the popup while the
// answer streams, and the popup text sink's events and first-visible time.
#include "crosslang/job_run.h"

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/channel.h"
#include "crosslang/popup_sink.h"
#include "popup/popup.h"
#include "translate_fixture.h"

namespace korva::crosslang {
namespace {

using namespace std::chrono_literals;
using settings::PostProcessApiFormat;
using testing::Reply;
using testing::TranslateTest;

class JobRunTest : public TranslateTest {
 protected:
  static TranslateRequest read_request(std::string text) {
    return {std::move(text), "en", std::nullopt, std::nullopt, false};
  }
  // The sink of one read: its texts, kept and passed on to `seen`.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> texts;
    std::vector<std::string> get() {
      std::lock_guard lock(mu);
      return texts;
    }
  };
  static TextSink recording(Seen& seen, Sender<std::string> first = {}) {
    return [&seen, first](const std::string& text) {
      std::lock_guard lock(seen.mu);
      seen.texts.push_back(text);
      if (first) (void)first.send(text);
    };
  }
  // An answer in pieces with a stall before each piece after the first.
  static Reply stalled(std::vector<std::string> pieces, std::chrono::milliseconds stall) {
    Reply r = events(std::move(pieces));
    r.piece_delay = stall;
    return r;
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  TranslationClient client_{testing::quick_limits(), clock_, [](std::string_view, std::string_view) { return std::nullopt; }};
  PopupJobSlot slot_;
};

TEST_F(JobRunTest, AJobCancelledBeforeTheFirstLookSendsNothing) {
  script("/v1/chat/completions", {events({chunk("Hello", "stop"), "data: [DONE]\n\n"})});
  auto job = PopupJob::create();
  job->cancel();
  Seen seen;
  JobOutcome out = stream_translation_to_popup(client_, *job, read_request("Hallo zusammen"),
                                               provider(PostProcessApiFormat::OpenAi), recording(seen));
  EXPECT_TRUE(std::holds_alternative<JobCancelled>(out));
  EXPECT_TRUE(seen.get().empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(JobRunTest, ACompletedRunGivesItsResultAfterItsTextsInOrder) {
  script("/v1/messages", {stalled({text_delta("Good"), text_delta(" morning"), stop_reason("end_turn"),
                                   message_stop()},
                                  5ms)});
  auto job = PopupJob::create();
  slot_.set_current_job(job, PopupJobKind::Read);
  Seen seen;
  JobOutcome out = stream_translation_to_popup(client_, *job, read_request("Guten Morgen"),
                                               provider(PostProcessApiFormat::Anthropic), recording(seen));
  ASSERT_TRUE(std::holds_alternative<Translation>(out));
  EXPECT_EQ(std::get<Translation>(out).text, "Good morning");
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"Good", "Good morning"}));
}

TEST_F(JobRunTest, AProviderErrorIsTheOutcome) {
  script("/v1/chat/completions", {Reply::json(529, R"({"error":{"type":"overloaded_error","message":"busy"}})")});
  auto job = PopupJob::create();
  Seen seen;
  JobOutcome out = stream_translation_to_popup(client_, *job, read_request("Hallo zusammen"),
                                               provider(PostProcessApiFormat::OpenAi), recording(seen));
  ASSERT_TRUE(std::holds_alternative<TranslateError>(out));
  EXPECT_EQ(std::get<TranslateError>(out).code(), "overloaded");
}

TEST_F(JobRunTest, ACheckJobMadeCurrentStopsTheStreamingReadAtItsNextStep) {
  // The popup switches to a check as soon as the read's first part shows:
  // the parts that keep coming after the stalls never reach the read's sink.
  script("/v1/chat/completions",
         {stalled({chunk("Hello"), chunk(" there"), chunk(" friend", "stop"), "data: [DONE]\n\n"}, 20ms)});
  auto read = PopupJob::create();
  slot_.set_current_job(read, PopupJobKind::Read);
  auto check = PopupJob::create();
  std::vector<std::string> seen;
  JobOutcome out = stream_translation_to_popup(client_, *read, read_request("Hallo du da"),
                                               provider(PostProcessApiFormat::OpenAi), [&](const std::string& text) {
                                                 seen.push_back(text);
                                                 if (seen.size() == 1) slot_.set_current_job(check, PopupJobKind::Check);
                                               });
  EXPECT_TRUE(std::holds_alternative<JobCancelled>(out));
  EXPECT_EQ(seen, std::vector<std::string>{"Hello"});
  EXPECT_TRUE(read->is_cancelled());
  EXPECT_FALSE(check->is_cancelled());
}

TEST_F(JobRunTest, ASecondReadEndsTheFirstWhileItWaitsForTheProvider) {
  // The first answer stalls after its first part until the server lets go,
  // so the first read is asleep when the second read takes the popup: only
  // the job's wake-up can end its wait.
  Reply held = events({chunk("Erste")});
  held.hold = true;
  script("/v1/chat/completions", {held, events({chunk("Second", "stop"), "data: [DONE]\n\n"})});
  const TranslationProvider p = provider(PostProcessApiFormat::OpenAi);

  auto [first_text_tx, first_text] = channel<std::string>();
  Seen seen_first;
  auto first_job = PopupJob::create();
  slot_.set_current_job(first_job, PopupJobKind::Read);
  JobOutcome first_out;
  std::thread first([&, tx = first_text_tx] {
    first_out = stream_translation_to_popup(client_, *first_job, read_request("Premier message"), p,
                                            recording(seen_first, tx));
  });
  RealClock real;
  ASSERT_TRUE(first_text.recv_for(real, 10s).has_value()) << "the first read never showed its first part";

  auto second_job = PopupJob::create();
  slot_.set_current_job(second_job, PopupJobKind::Read);
  Seen seen_second;
  JobOutcome second_out = stream_translation_to_popup(client_, *second_job, read_request("Deuxième message"), p,
                                                      recording(seen_second));
  first.join();

  EXPECT_TRUE(std::holds_alternative<JobCancelled>(first_out));
  EXPECT_EQ(seen_first.get(), std::vector<std::string>{"Erste"}) << "the ended read's sink is never called again";
  ASSERT_TRUE(std::holds_alternative<Translation>(second_out));
  EXPECT_EQ(std::get<Translation>(second_out).text, "Second");
  EXPECT_EQ(seen_second.get(), std::vector<std::string>{"Second"});
}

TEST(JobRun, ACancelRacingTheWaitersRegistrationIsNeverLost) {
  // A run whose work goes on until it is cancelled, and a cancel from
  // another thread, started together 10,000 times: the cancel lands before
  // the first look, while the waiter puts its wake-up in, or while it sleeps.
  // The waiter sleeps on a fake clock that only this test moves, so only the
  // job's wake-up can end its sleep; a lost one shows as a run still going
  // after 10 s, which the clock then ends so that the test can report it.
  constexpr int kRounds = 10'000;
  FakeClock clock;
  RealClock real;
  std::shared_ptr<PopupJob> job;
  std::barrier start(3);
  std::barrier end(3);  // the job is let go only once the cancel is over too
  std::atomic<bool> stop{false};
  auto [ended_tx, ended] = channel<JobRunEnd>();
  std::thread waiter([&, tx = ended_tx] {
    for (;;) {
      start.arrive_and_wait();
      if (stop) return;
      (void)tx.send(run_under_job(*job, clock, {}, [](const JobLink& link) {
        while (!link.cancel().is_cancelled()) std::this_thread::yield();
      }));
      end.arrive_and_wait();
    }
  });
  std::thread canceller([&] {
    for (int round = 0;; ++round) {
      start.arrive_and_wait();
      if (stop) return;
      for (int spin = (round % 40) * 25; spin > 0; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      job->cancel();
      end.arrive_and_wait();
    }
  });
  int lost = 0;
  for (int round = 0; round < kRounds && lost == 0; ++round) {
    job = PopupJob::create();
    start.arrive_and_wait();
    auto run_end = ended.recv_for(real, 10s);
    if (!run_end) {
      ++lost;
      clock.advance(kJobWaitStep);
      run_end = ended.recv_for(real, 10s);
    }
    end.arrive_and_wait();
    EXPECT_EQ(run_end, JobRunEnd::Cancelled);
    if (run_end != JobRunEnd::Cancelled) break;
  }
  stop = true;
  start.arrive_and_wait();
  waiter.join();
  canceller.join();
  EXPECT_EQ(lost, 0);
}

TEST_F(JobRunTest, WhatTheWorkOrTheSinkThrowsReachesTheWaiter) {
  auto job = PopupJob::create();
  EXPECT_THROW(run_under_job(*job, *clock_, {}, [](const JobLink&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // A sink that throws leaves the work running: it is stopped and its
  // thread joined on the way out.
  std::atomic<bool> work_ended{false};
  EXPECT_THROW(run_under_job(
                   *job, *clock_, [](const std::string&) { throw std::logic_error("sink"); },
                   [&](const JobLink& link) {
                     link.deliver("first");
                     while (!link.cancel().is_cancelled()) std::this_thread::yield();
                     work_ended = true;
                   }),
               std::logic_error);
  EXPECT_TRUE(work_ended);
}

// The popup text sink over an application with a popup whose page events
// are recorded.
class PopupSinkTest : public JobRunTest {
 protected:
  void SetUp() override {
    JobRunTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("korva-popup-sink-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    app_ = shell::App::create({.app_data_dir = dir_, .clock = clock_});
    app_.manage(std::make_shared<popup::Popup>(popup::PopupDeps{}));
    app_.set_page_sink([this](std::string_view event, const shell::Payload& payload, const shell::EventTarget& target) {
      std::lock_guard lock(mu_);
      if (event == popup::kPopupEvent && target.label == popup::kPopupLabel) texts_.push_back(payload["text"]);
      return shell::EmitResult{};
    });
    state_->state.job = 4;
    state_->state.target_lang = "en";
    state_->state.source_lang = "de";
  }
  void TearDown() override {
    app_ = {};
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    JobRunTest::TearDown();
  }
  // The texts of the "korva://popup" events sent so far.
  std::vector<std::string> popup_texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }

  std::filesystem::path dir_;
  shell::App app_;
  std::mutex mu_;
  std::vector<std::string> texts_;
  std::shared_ptr<FirstVisible> first_visible_ = std::make_shared<FirstVisible>();
  std::shared_ptr<SharedPopupState> state_ = std::make_shared<SharedPopupState>();
};

TEST_F(PopupSinkTest, TenGrowingTextsAreTenEventsEachWithTheWholeText) {
  std::vector<std::string> pieces;
  std::vector<std::string> expected;
  std::string whole;
  for (int i = 1; i <= 10; ++i) {
    std::string word = (i == 1 ? "" : " ") + std::string("w") + std::to_string(i);
    whole += word;
    expected.push_back(whole);
    pieces.push_back(chunk(word, i == 10 ? "stop" : ""));
  }
  pieces.push_back("data: [DONE]\n\n");
  script("/v1/chat/completions", {stalled(pieces, 2ms)});

  const SteadyTime start = clock_->now();
  clock_->advance(40ms);  // the read's own steps before the translation
  TextSink to_popup = popup_text_sink(app_, clock_, start, first_visible_, state_);
  auto job = PopupJob::create();
  JobOutcome out = stream_translation_to_popup(client_, *job, read_request("Zehn Wörter kommen gleich"),
                                               provider(PostProcessApiFormat::OpenAi),
                                               [&](const std::string& text) {
                                                 to_popup(text);
                                                 clock_->advance(15ms);  // later texts come later
                                               });
  ASSERT_TRUE(std::holds_alternative<Translation>(out));
  EXPECT_EQ(popup_texts(), expected);
  EXPECT_EQ(first_visible_->ms, 40ms) << "the time of the first text, kept";
  EXPECT_EQ(state_->state.text, whole);
  EXPECT_EQ(state_->state.job, 4u) << "only the text changes";
  EXPECT_EQ(state_->state.source_lang, "de");
}

TEST_F(PopupSinkTest, AnUnchangedTextShowsOnceAndSetsTheFirstVisibleTime) {
  const SteadyTime start = clock_->now();
  clock_->advance(25ms);
  auto job = PopupJob::create();
  JobOutcome out = stream_translation_to_popup(client_, *job, read_request("12:30 \U0001F44D"),
                                               provider(PostProcessApiFormat::OpenAi),
                                               popup_text_sink(app_, clock_, start, first_visible_, state_));
  ASSERT_TRUE(std::holds_alternative<Translation>(out));
  EXPECT_EQ(std::get<Translation>(out).text, "12:30 \U0001F44D");
  EXPECT_EQ(popup_texts(), std::vector<std::string>{"12:30 \U0001F44D"});
  EXPECT_EQ(first_visible_->ms, 25ms);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PopupSinkTest, AClockThatWentBackwardsGivesZero) {
  const SteadyTime start = clock_->now() + 1s;
  popup_text_sink(app_, clock_, start, first_visible_, state_)("x");
  EXPECT_EQ(first_visible_->ms, 0ms);
}

}  // namespace
}  // namespace korva::crosslang
