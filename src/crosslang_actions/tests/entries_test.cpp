/*
 * Tests the shortcut entries for the read, write and pick-language actions and the helpers they
 * share. Each entry takes EntryPorts, whose next_popup_job and cancel_check_job here only count
 * calls, and a body to run. start masks the Alt menu when the shortcut names Alt or Option and
 * runs the body on a thread. The write entry also claims the single write slot in ActionState
 * under its job number and gives it back when the body ends. ActionState shares a FakeClock with
 * the fixture so the age of a pending spoken text can be moved.
 */
#include "crosslang_actions/entries.h"

#include <atomic>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/tests/support/at_scope_exit.h"
#include "crosslang_actions/alt_mask.h"
#include "crosslang_actions/report.h"
#include "crosslang_actions/target_window.h"
#include "crosslang_actions/texts.h"
#include "dictation/actions.h"
#include "platform/sim/sim_foreground.h"
#include "platform/sim/sim_key_source.h"

namespace korva::crosslang_actions {
namespace {

using namespace std::chrono_literals;
// What a test allows the entries' threads to start and run their bodies:
// long enough for a machine under any load, spent only when they never do.
constexpr auto kGenerous = 60s;
using Injected = platform::InjectedKey;

// The Alt menu mask is one press and one release of kMenuMaskVk.
const std::vector<Injected> kMask{{kMenuMaskVk, 0, true, 0}, {kMenuMaskVk, 0, false, 0}};

// A thread starter that always fails, for checking what each entry does when its body cannot
// start.
std::expected<void, std::string> refuse_thread(std::function<void()>) {
  return std::unexpected(std::string("Resource temporarily unavailable"));
}

class EntriesTest : public ::testing::Test {
 protected:
  void SetUp() override { log_id_ = log::add_sink(log_); }
  void TearDown() override {
    log::remove_sink(log_id_);
    app_.shutdown();
  }

  EntryPorts ports() {
    EntryPorts p;
    p.state = state_;
    p.keys = keys_;
    // Job numbers start at 1 and rise by one per call, so a test can tell how many presses took a
    // number.
    p.next_popup_job = [this] { return ++job_counter_; };
    p.cancel_check_job = [this] { ++check_cancels_; };
    return p;
  }
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& line : log_->lines())
      if (line.target == kActionsTarget) out.push_back(line.message);
    return out;
  }

  shell::App app_ = shell::App::create();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<ActionState> state_ = std::make_shared<ActionState>(clock_);
  std::shared_ptr<platform::sim::SimKeySource> keys_ = std::make_shared<platform::sim::SimKeySource>();
  std::atomic<std::uint64_t> job_counter_{0};
  std::atomic<int> check_cancels_{0};
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int log_id_ = 0;
};

TEST(AltMaskTest, ShortcutsNamingAltOrOptionAreMasked) {
  const std::pair<const char*, bool> cases[] = {
      {"ctrl+alt+t", true}, {"ctrl+shift+t", false}, {"option+space", true}, {"Ctrl+ALT+R", true},
      {"ctrl+altgr+x", true}, {"capslock", false},   {"", false},
  };
  // Matching ignores case and also catches "altgr", while an empty shortcut is not masked; a fresh
  // key source per case keeps each injected list to that shortcut alone.
  for (const auto& [shortcut, masked] : cases) {
    EXPECT_EQ(needs_alt_mask(shortcut), masked) << shortcut;
    platform::sim::SimKeySource keys;
    mask_alt_menu(keys, shortcut);
    EXPECT_EQ(keys.injected(), masked ? kMask : std::vector<Injected>{}) << shortcut;
  }
}

TEST_F(EntriesTest, AMaskTheSystemTakesOnlyHalfOfIsLoggedAndTheActionGoesOn) {
  // Only one injection is allowed, so the mask's press gets through and its release fails.
  keys_->limit_injection(1);
  std::promise<void> ran;
  ReadEntry read(ports(), [&](const shell::App&) { ran.set_value(); });
  read.start(app_, "korva_read", "ctrl+alt+r");
  EXPECT_EQ(ran.get_future().wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(logged(), (std::vector<std::string>{"korva: could not send the Alt menu mask key"}));
}

TEST_F(EntriesTest, ASecondWriteIsRefusedButStillMasksAndUsesUpItsNumber) {
  std::latch release_first(1);
  std::promise<std::uint64_t> first_job;
  WriteEntry write(ports(), [&](const shell::App&, std::uint64_t job) {
    first_job.set_value(job);
    release_first.wait();
  });
  write.start(app_, "korva_write", "ctrl+shift+w");
  // A failed check still lets the first body end.
  korva::testing::AtScopeExit release([&] {
    if (!release_first.try_wait()) release_first.count_down();
  });
  auto job = first_job.get_future();
  ASSERT_EQ(job.wait_for(kGenerous), std::future_status::ready);
  // The first press takes job number 1, claims the write slot with it and cancels the check job
  // once.
  EXPECT_EQ(job.get(), 1u);
  EXPECT_EQ(state_->write_holder(), 1u);
  EXPECT_EQ(check_cancels_, 1);

  state_->store_pending_spoken_text("app|anna", "hola");
  // The Alt in this shortcut makes even the refused press inject the mask. The first press had no
  // Alt and injected nothing, so the list holds exactly one mask.
  write.start(app_, "korva_write", "ctrl+alt+w");
  EXPECT_EQ(job_counter_, 2u) << "the refused press used up number 2";
  EXPECT_EQ(keys_->injected(), kMask);
  EXPECT_EQ(state_->write_holder(), 1u);
  EXPECT_EQ(check_cancels_, 1) << "a refused press cancels nothing";
  EXPECT_EQ(logged(), (std::vector<std::string>{"korva write: already running, ignored"}));
  EXPECT_EQ(state_->take_pending_spoken_text("app|anna"), "hola") << "a refused press leaves the spoken text";

  release_first.count_down();
  const auto give_up = std::chrono::steady_clock::now() + kGenerous;
  while (state_->write_holder() != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(state_->write_holder(), 0u) << "the claim went back when the body ended";
}

TEST_F(EntriesTest, AWritePressDropsTheSpokenTextWaitingForThePicker) {
  state_->store_pending_spoken_text("app|anna", "hola");
  std::promise<void> ran;
  WriteEntry write(ports(), [&](const shell::App&, std::uint64_t) { ran.set_value(); });
  write.start(app_, "korva_write", "ctrl+w");
  ASSERT_EQ(ran.get_future().wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(state_->take_pending_spoken_text("app|anna"), std::nullopt);
}

TEST_F(EntriesTest, AThreadThatCannotStartDropsThePressAndGivesTheClaimBack) {
  EntryPorts refused = ports();
  refused.start_thread = refuse_thread;
  bool ran = false;
  WriteEntry write(refused, [&](const shell::App&, std::uint64_t) { ran = true; });
  ReadEntry read(refused, [&](const shell::App&) { ran = true; });
  PickLanguageEntry pick(refused, [&](const shell::App&) { ran = true; });
  write.start(app_, "korva_write", "ctrl+w");
  read.start(app_, "korva_read", "ctrl+r");
  pick.start(app_, "korva_pick_language", "ctrl+l");
  // No body runs: with the thread refused, each entry logs the reason and the write entry hands
  // its claim back.
  EXPECT_FALSE(ran);
  EXPECT_EQ(state_->write_holder(), 0u);
  EXPECT_EQ(logged(), (std::vector<std::string>{"korva write: no thread: Resource temporarily unavailable",
                                                "korva read: no thread: Resource temporarily unavailable",
                                                "korva pick language: no thread: Resource temporarily unavailable"}));
  // The next write is not refused as "already running".
  EntryPorts working = ports();
  std::promise<std::uint64_t> job;
  WriteEntry next(working, [&](const shell::App&, std::uint64_t n) { job.set_value(n); });
  next.start(app_, "korva_write", "ctrl+w");
  auto got = job.get_future();
  ASSERT_EQ(got.wait_for(kGenerous), std::future_status::ready);
  // Job 2 shows that the refused write took number 1 while the refused read and pick took none.
  EXPECT_EQ(got.get(), 2u);
}

TEST_F(EntriesTest, AClaimIsOnlyGivenBackByItsHolder) {
  // One job number holds the slot at a time: a second claim fails, and a release by any other
  // number fails and leaves the holder.
  EXPECT_TRUE(state_->claim_write(5));
  EXPECT_FALSE(state_->claim_write(6));
  EXPECT_FALSE(state_->release_write(6));
  EXPECT_EQ(state_->write_holder(), 5u);
  EXPECT_TRUE(state_->release_write(5));
  EXPECT_TRUE(state_->claim_write(6));
}

TEST_F(EntriesTest, ASpokenTextIsHandedOutOnceForItsConversationWithin120Seconds) {
  struct Case {
    const char* name;
    std::optional<std::string> asked;
    std::chrono::milliseconds age;
    std::optional<std::string> got;
  };
  const Case cases[] = {
      {"same conversation at 119 s", "app|anna", 119s, "hola"},
      {"at 120 s", "app|anna", 120s, std::nullopt},
      {"another conversation", "app|ben", 1s, std::nullopt},
      {"by case only", "App|Anna", 1s, std::nullopt},
      {"no conversation", std::nullopt, 1s, std::nullopt},
  };
  // Each case stores afresh before moving the clock, so the age counts from the store. 119 s is
  // handed out and 120 s is not, keys must match exactly including case, and no key gets nothing.
  // The second take shows that any take discards the stored text, matched or not.
  for (const Case& c : cases) {
    state_->store_pending_spoken_text("app|anna", "hola");
    clock_->advance(c.age);
    EXPECT_EQ(state_->take_pending_spoken_text(c.asked), c.got) << c.name;
    EXPECT_EQ(state_->take_pending_spoken_text("app|anna"), std::nullopt) << c.name << ": never twice";
  }
}

TEST_F(EntriesTest, TheBindingsReachTheEntriesOnceTheyAreManaged) {
  dictation::ReadAction binding;
  binding.start(app_, "korva_read", "ctrl+r");  // nothing managed: nothing happens
  std::promise<void> ran;
  manage_entries(app_, ports(), {.read = [&](const shell::App&) { ran.set_value(); }});
  binding.stop(app_, "korva_read", "ctrl+r");
  binding.start(app_, "korva_read", "ctrl+r");
  // Once manage_entries installs the bodies, the same binding reaches the read body.
  EXPECT_EQ(ran.get_future().wait_for(kGenerous), std::future_status::ready);
  dictation::WriteAction write;
  write.start(app_, "korva_write", "ctrl+w");  // no write body: left out
  // A write press with no write body takes no job number.
  EXPECT_EQ(job_counter_, 0u);
}

TEST(ReportTest, TheLineNamesEveryFigure) {
  ActionReport read;
  read.capture_ms = 212;
  read.first_token_ms = 905;
  read.total_ms = 1843;
  // Optional figures print as Some(n) or None, the total as a plain number, and the outcome in its
  // debug form with a failure's reason quoted.
  EXPECT_EQ(report_line("read", read),
            "korva read: Done, capture Some(212) ms, context None ms, first token Some(905) ms, field None ms, back "
            "first None ms, back done None ms, total 1843 ms");
  ActionReport failed;
  failed.outcome = ActionOutcome::failed("empty_field");
  failed.total_ms = 600;
  EXPECT_EQ(report_line("write", failed),
            "korva write: Failed(\"empty_field\"), capture None ms, context None ms, first token None ms, field None "
            "ms, back first None ms, back done None ms, total 600 ms");
  EXPECT_EQ(ActionOutcome::unchanged().debug_form(), "Unchanged");
  EXPECT_EQ(ActionOutcome::superseded().debug_form(), "Superseded");
  const SteadyTime t0{};
  // whole_ms drops the fraction, so 1999999 µs is 1999 ms, and an end before the start gives 0.
  EXPECT_EQ(whole_ms(t0, t0 + 1999999us), 1999u);
  EXPECT_EQ(whole_ms(t0 + 1s, t0), 0u);
}

TEST(TargetWindowTest, TheForegroundWindowAndWhetherItIsOurOwn) {
  platform::sim::SimForeground foreground;
  // With no window set there is no target.
  EXPECT_EQ(foreground_window(foreground), std::nullopt);
  foreground.set_window(platform::ForegroundWindow{3, "", 9}, "/opt/Chat/chat");
  // The process name is the last component of the executable path.
  EXPECT_EQ(foreground_window(foreground), (TargetWindow{"chat", "", "/opt/Chat/chat"}));
  foreground.set_window(platform::ForegroundWindow{3, "Anna", 9});
  // Without a path the process name is empty and only the title is kept.
  EXPECT_EQ(foreground_window(foreground), (TargetWindow{"", "Anna", std::nullopt}))
      << "a process that cannot be queried";

  const std::optional<std::string> own = "C:\\Apps\\Korva\\korva.exe";
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"C:\\Apps\\Korva\\korva.exe", true},
      {"c:\\apps\\KORVA\\KORVA.EXE", true},
      {std::string("C:\\Apps\\Korva\\korva.exe\0\0", 26), true},
      {"C:\\Apps\\Korva\\korva.exe ", false},
      {"C:\\Apps\\Korva\\other.exe", false},
      {std::nullopt, false},
  };
  // The comparison ignores ASCII case and trailing NUL characters but not a trailing space, and a
  // target with no path is never ours.
  for (const auto& [path, ours] : cases)
    EXPECT_EQ(is_own_window(TargetWindow{"korva.exe", "", path}, own), ours) << path.value_or("<none>");
  // Non-ASCII letters must match exactly.
  EXPECT_TRUE(is_own_window(TargetWindow{"", "", "/opt/Ärger/korva"}, std::string("/opt/Ärger/KORVA")));
  EXPECT_FALSE(is_own_window(TargetWindow{"", "", "/opt/ärger/korva"}, std::string("/opt/Ärger/korva")));
  // Without our own path, no window counts as ours.
  EXPECT_FALSE(is_own_window(TargetWindow{"", "", "/x"}, std::nullopt));
}

}  // namespace
}  // namespace korva::crosslang_actions
