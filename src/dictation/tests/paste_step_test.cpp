// The end of a dictation: the paste step's notices, overlay, tray and the
// "transcription-complete-event" it emits, for a current take and for one a
// newer take has overtaken.

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "dictation/dictation_state.h"
#include "dictation/paste_step.h"
#include "feedback/notices.h"
#include "feedback/texts.h"
#include "output_fixture.h"

namespace korva::dictation {
namespace {

using namespace std::chrono_literals;

using feedback::TrayActivity;

TEST(TranscriptionCompletePayload, KeepsItsKeyOrderAndCountsSecondsFromSamplesAndTheWaitStart) {
  const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1);
  struct Case {
    TranscriptionOutcome outcome;
    std::uint64_t samples;
    std::chrono::nanoseconds waited;  // negative: the wait start lies ahead
    std::string json;
  };
  const std::vector<Case> cases = {
      {TranscriptionOutcome::Typed, 48000, 1500ms, R"({"outcome":"typed","audio_seconds":3.0,"wait_seconds":1.5})"},
      // What an 8,000-sample take holds once the recording manager has padded
      // it to 1.25 s.
      {TranscriptionOutcome::Typed, 20000, 250ms, R"({"outcome":"typed","audio_seconds":1.25,"wait_seconds":0.25})"},
      {TranscriptionOutcome::Empty, 0, 2s, R"({"outcome":"empty","audio_seconds":0.0,"wait_seconds":2.0})"},
      {TranscriptionOutcome::Silent, 8000, 1ns, R"({"outcome":"silent","audio_seconds":0.5,"wait_seconds":1e-09})"},
      {TranscriptionOutcome::Failed, 16000, -3s, R"({"outcome":"failed","audio_seconds":1.0,"wait_seconds":0.0})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(transcription_complete_payload(c.outcome, c.samples, t0, t0 + c.waited).dump(), c.json);
}

class PasteStep : public testing::OutputFixture {
 protected:
  void SetUp() override {
    OutputFixture::SetUp();
    set([](settings::AppSettings& s) { s.paste_method = settings::PasteMethod::Direct; });
    generation_ = dictation_state(app_)->next_generation();
    feedback::set_tray_activity(app_, TrayActivity::Transcribing);
  }

  PasteStepInput input(std::string text) {
    PasteStepInput in;
    in.app = app_;
    in.text = std::move(text);
    in.paste_start = clock_->now() - 40ms;
    in.wait_start = clock_->now() - 750ms;
    in.cancel_count = [this] { return cancels_.load(); };
    in.cancel_count_at_stop = 4;
    in.generation = generation_;
    in.sample_count = 48000;
    return in;
  }
  // Runs the step and waits until the main thread has shown what it posted.
  void run(PasteStepInput in) {
    paste_step(std::move(in));
    ASSERT_TRUE(app_.run_on_main([] {}));
  }
  std::vector<std::string> completions() {
    std::vector<std::string> out;
    for (const auto& e : events("transcription-complete-event")) out.push_back(e.payload);
    return out;
  }
  // The detail of the notice raised by the `i`-th "notices-changed".
  nlohmann::json raised_detail(std::size_t i) {
    auto all = events("notices-changed");
    if (i >= all.size()) return "no such event";
    return nlohmann::json::parse(all[i].payload)["raised"].value("detail", nlohmann::json());
  }
  // The codes raised or stored, in order, from "notices-changed".
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& e : events("notices-changed")) {
      auto raised = nlohmann::json::parse(e.payload)["raised"];
      out.push_back(raised.is_object() ? raised["code"].get<std::string>() + "/" + raised["level"].get<std::string>()
                                       : "cleared");
    }
    return out;
  }
  std::size_t count(std::string_view event) { return events(event).size(); }

  std::uint64_t generation_ = 0;
  std::atomic<std::uint64_t> cancels_{4};
};

TEST_F(PasteStep, ATypedTextClearsTheNoticesHidesTheOverlayAndEndsTheTake) {
  feedback::raise_notice(app_, feedback::make_notice(feedback::NoticeCode::TranscriptionFailed,
                                                     feedback::NoticeSource::Dictation));
  clock_->advance(250ms);
  run(input("hello"));
  EXPECT_EQ(injected(), (std::vector<testing::Key>{{"text:hello", false, 250}}));
  EXPECT_EQ(notices(), (std::vector<std::string>{"TranscriptionFailed/error", "cleared"}));
  EXPECT_EQ(count(feedback::texts::kHideOverlayEvent), 1u);
  EXPECT_EQ(tray_activity(), TrayActivity::Idle);
  EXPECT_EQ(completions(), std::vector<std::string>{R"({"outcome":"typed","audio_seconds":3.0,"wait_seconds":0.75})"});
  EXPECT_TRUE(logged_line("Text pasted successfully in 40ms"));
}

TEST_F(PasteStep, ATakeCancelledBeforeThePasteOutputsNothingAndAnnouncesNothing) {
  cancels_ = 5;
  run(input("hello"));
  EXPECT_TRUE(injected().empty());
  EXPECT_TRUE(completions().empty());
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(count(feedback::texts::kHideOverlayEvent), 1u);
  EXPECT_EQ(tray_activity(), TrayActivity::Idle);
  EXPECT_TRUE(logged_line("Transcription operation cancelled before paste"));
}

TEST_F(PasteStep, FailuresBecomeNoticesAndTheOutcomeFailed) {
  // The paste itself fails.
  sim_.key_injector->fail_from(0, "no display");
  run(input("hello"));
  EXPECT_TRUE(logged_line("Failed to paste transcription: Failed to send text directly: no display"));
  sim_.key_injector->fail_from(0, std::nullopt);

  // The keys went out, but into an elevated window.
  sim_.foreground->set_window(platform::ForegroundWindow{1, "Administrator: cmd", 77});
  sim_.foreground->set_process(77, platform::ProcessIdentity{"cmd", platform::kAdministratorLevel});
  run(input("hello"));

  EXPECT_EQ(notices(), (std::vector<std::string>{"PasteFailed/error", "PasteBlockedElevated/error"}));
  EXPECT_EQ(count(feedback::texts::kOverlayNoticeEvent), 2u) << "both shown on the overlay";
  EXPECT_EQ(completions(), (std::vector<std::string>{R"({"outcome":"failed","audio_seconds":3.0,"wait_seconds":0.75})",
                                                     R"({"outcome":"failed","audio_seconds":3.0,"wait_seconds":0.75})"}));
  EXPECT_EQ(tray_activity(), TrayActivity::Idle);
}

TEST_F(PasteStep, AFailedPostProcessingIsAWarningOverATypedText) {
  PasteStepInput in = input("unpolished");
  in.post_process = PostProcessFallBack::Failed;
  run(std::move(in));
  EXPECT_EQ(notices(), (std::vector<std::string>{"PostProcessFailed/warning"}));
  EXPECT_TRUE(raised_detail(0).is_null()) << raised_detail(0);
  EXPECT_EQ(count(feedback::texts::kOverlayNoticeEvent), 1u);
  EXPECT_EQ(count(feedback::texts::kHideOverlayEvent), 0u) << "the warning keeps the overlay";
  EXPECT_EQ(completions(), std::vector<std::string>{R"({"outcome":"typed","audio_seconds":3.0,"wait_seconds":0.75})"});
}

TEST_F(PasteStep, APostProcessingWithoutAPromptSaysSoInTheWarningsDetail) {
  PasteStepInput in = input("unpolished");
  in.post_process = PostProcessFallBack::NoPromptSelected;
  run(std::move(in));
  EXPECT_EQ(notices(), (std::vector<std::string>{"PostProcessFailed/warning"}));
  // Nothing was attempted: the pages read the detail and say that no prompt
  // is selected instead of "didn't finish".
  EXPECT_EQ(raised_detail(0), "no_prompt_selected");
  EXPECT_EQ(count(feedback::texts::kOverlayNoticeEvent), 1u);
}

TEST_F(PasteStep, AnOvertakenStepStoresItsNoticeAndLeavesOverlayAndTrayToTheNewTake) {
  PasteStepInput in = input("older");
  dictation_state(app_)->next_generation();  // a new take started meanwhile
  feedback::set_tray_activity(app_, TrayActivity::Recording);
  sim_.key_injector->fail_from(0, "no display");
  run(std::move(in));
  EXPECT_EQ(notices(), (std::vector<std::string>{"PasteFailed/error"}));
  EXPECT_EQ(count(feedback::texts::kOverlayNoticeEvent), 0u);
  EXPECT_EQ(count(feedback::texts::kHideOverlayEvent), 0u);
  EXPECT_EQ(tray_activity(), TrayActivity::Recording);
  EXPECT_EQ(completions().size(), 1u) << "the take still ends for the pages";

  // Overtaken and successful: nothing is cleared, hidden or reset either.
  sim_.key_injector->fail_from(0, std::nullopt);
  run(input("older"));
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_EQ(count(feedback::texts::kHideOverlayEvent), 0u);
  EXPECT_EQ(tray_activity(), TrayActivity::Recording);
}

// Names the thread of each record whose message starts with a prefix.
class ThreadOfLine final : public log::Sink {
 public:
  explicit ThreadOfLine(std::string prefix) : prefix_(std::move(prefix)) {}
  void write(const log::Record& record) override {
    if (!record.message.starts_with(prefix_)) return;
    std::lock_guard lock(mu_);
    threads_.emplace_back(record.thread);
  }
  std::vector<std::string> threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::string prefix_;
  std::mutex mu_;
  std::vector<std::string> threads_;
};

TEST_F(PasteStep, RunsOnAThreadNamedPaste) {
  auto sink = std::make_shared<ThreadOfLine>("Using paste method");
  int id = log::add_sink(sink);
  ASSERT_TRUE(spawn_paste_step(input("hello")));
  for (int i = 0; i < 5000 && completions().empty(); ++i) std::this_thread::sleep_for(1ms);
  log::remove_sink(id);
  EXPECT_EQ(completions().size(), 1u);
  EXPECT_EQ(sink->threads(), std::vector<std::string>{"paste"});
}

// A paste still under way when the app shuts down is pool work the shutdown
// waits for: it ends, and says so, before the app's state goes; once shut
// down, no new step starts.
TEST_F(PasteStep, AShutdownWaitsForAPasteUnderWayAndRefusesTheNext) {
  set([](settings::AppSettings& s) {
    s.paste_method = settings::PasteMethod::CtrlV;
    s.reliable_paste = false;
  });
  ASSERT_TRUE(spawn_paste_step(input("hello")));
  // The clipboard paste sleeps on the stepping clock until it is moved.
  for (int i = 0; i < 5000 && !clock_->next_wake(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(clock_->next_wake().has_value());
  EXPECT_EQ(app_.tasks().pending(), 1u);

  std::atomic<bool> shut{false};
  std::thread shutting([&] {
    app_.shutdown();
    shut = true;
  });
  {
    testing::AutoAdvance driver(*clock_);
    shutting.join();
  }
  EXPECT_TRUE(shut);
  EXPECT_EQ(app_.tasks().pending(), 0u);
  ASSERT_TRUE(app_.run_on_main([] {}));
  ASSERT_EQ(completions().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(completions()[0])["outcome"], "typed");

  auto refused = spawn_paste_step(input("again"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the application is shutting down");
}

}  // namespace
}  // namespace korva::dictation
