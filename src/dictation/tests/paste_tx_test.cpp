// The reliable paste: when the timer settles a transaction, and whole
// transactions on the stand-in clipboard, read (or not) by the focused
// application, against a stepping clock moved timer tick by timer tick.
#include <algorithm>

#include "dictation/paste.h"
#include "dictation/paste_tx.h"
#include "output_fixture.h"

namespace korva::dictation {
namespace {

using namespace std::chrono_literals;

using Changes = std::vector<std::pair<long long, std::string>>;
using Keys = std::vector<testing::Key>;

// Checks the reliable paste's settle rules in a table, then drives whole transactions through a
// fixture with a simulated clipboard, key injector and stepping clock. Each fixture test writes a
// previous clipboard, pastes, moves the clock in 25 ms ticks, and reads the outcome from three
// records: the timeline of clipboard changes, the Return presses that auto-submit injects, and the
// reliable-paste log lines. Whether the target "reads" depends on a hook on the V key-down, so
// tests without that hook exercise the no-read path.
TEST(ReliablePasteTimer, SettlesByLossQuietReadsOrTimeOut) {
  const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1);
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  struct Case {
    const char* what;
    SettleClock clock;
    int now_ms;
    bool settle;
    SettleReason reason;
  };
  // Every clock is published at t0; an absent chord or read leaves that field at its default,
  // which the table uses for "never happened".
  auto at = [&](std::optional<int> chord, std::optional<int> read, bool failed = false, bool lost = false) {
    SettleClock c;
    c.published_at = t0;
    if (chord) c.chord_sent_at = ms(*chord);
    if (read) c.latest_read = ms(*read);
    c.chord_failed = failed;
    c.ownership_lost = lost;
    return c;
  };
  using R = SettleReason;
  // Worked numbers: a read at 15 settles at 215 but not 214, so the quiet gap is 200 ms after the
  // latest read; with no read, a chord at 10 still settles at 8000, not 8010, so the timeout
  // counts from publication; a failed chord settles at 500; and a read after a failed chord turns
  // the reason into ReadsWentQuiet.
  const std::vector<Case> cases = {
      {"lost at once", at(10, std::nullopt, false, true), 11, true, R::OwnershipLost},
      {"read, not quiet yet", at(10, 15), 214, false, R::ReadsWentQuiet},
      {"read, quiet", at(10, 15), 215, true, R::ReadsWentQuiet},
      {"read at the chord's instant counts", at(10, 10), 210, true, R::ReadsWentQuiet},
      {"a target that keeps reading is cut off", at(10, 7990), 8000, true, R::ReadsWentQuiet},
      {"a monitor's read before the chord does not count", at(10, 5), 7999, false, R::TimedOut},
      {"…and times out like no read", at(10, 5), 8000, true, R::TimedOut},
      {"a read before any chord does not count", at(std::nullopt, 5), 300, false, R::TimedOut},
      {"no read yet", at(10, std::nullopt), 7999, false, R::TimedOut},
      {"no read", at(10, std::nullopt), 8000, true, R::TimedOut},
      {"failed chord, early", at(10, std::nullopt, true), 499, false, R::ChordFailed},
      {"failed chord", at(10, std::nullopt, true), 500, true, R::ChordFailed},
      {"failed chord, yet read", at(10, 20, true), 220, true, R::ReadsWentQuiet},
  };
  // The reason is checked even where nothing settles yet, since it names what the timer is waiting
  // for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(should_settle(c.clock, ms(c.now_ms)), c.settle);
    EXPECT_EQ(settle_reason(c.clock), c.reason);
  }
  EXPECT_EQ(settle_line(R::ReadsWentQuiet), "[reliable-paste] settling: reads went quiet");
}

// Turns on reliable paste and auto-submit, so a transaction that saw a read ends with a Return
// press.
class ReliablePaste : public testing::OutputFixture {
 protected:
  void SetUp() override {
    OutputFixture::SetUp();
    set([](settings::AppSettings& s) {
      s.reliable_paste = true;
      s.auto_submit = true;
    });
  }
  // The focused application reads the clipboard when V goes down.
  void target_reads() {
    // Only the V key-down of the chord triggers a read; a failed read is recorded as its error in
    // angle brackets so it still shows in seen().
    sim_.key_injector->on_injected([this](const platform::sim::SimKeyInjector::Injected& e) {
      if (e.is_text || !e.down || e.vk != platform::vk::kV) return;
      auto text = sim_.clipboard->read_text();
      std::lock_guard lock(seen_mu_);
      seen_.push_back(text ? *text : "<" + text.error() + ">");
    });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(seen_mu_);
    return seen_;
  }
  // Fails the test at once if the paste errors, and checks that elevation did not block it, so
  // later checks see a paste that went through.
  void paste(const std::string& text) {
    auto pasted = advancing([&] { return paste_text(text, app_); });
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_FALSE(pasted->blocked_by_elevation);
  }
  // Moves the clock timer tick by timer tick until `ms`, letting the owners
  // handle each tick.
  void tick_to(long long ms) {
    // Never steps more than 25 ms, and waits for the clipboard owners after each step so the timer
    // work due at that tick has run before the next step or check; from 175 to 200 is one step.
    while (now_ms() < ms) {
      clock_->advance(std::chrono::milliseconds(std::min<long long>(25, ms - now_ms())));
      ASSERT_TRUE(sim_.clipboard->wait_owners_idle());
    }
  }
  std::vector<std::string> tx_lines() {
    std::vector<std::string> out;
    for (const auto& line : log_->lines())
      if (line.target == kPasteTxTarget || line.target == kPasteTxReadTarget) out.push_back(line.message);
    return out;
  }
  // Each Return event becomes its time plus "+" for down or "-" for up, e.g. "200+".
  std::vector<std::string> submits() {
    std::vector<std::string> out;
    for (const testing::Key& k : injected())
      if (k.key == "Return") out.push_back(std::to_string(k.at_ms) + (k.down ? "+" : "-"));
    return out;
  }

  std::mutex seen_mu_;
  std::vector<std::string> seen_;
};

// The read happens at 0 with the chord, so the 200 ms quiet gap ends exactly at the 200 tick,
// where the old text returns and the submit follows.
TEST_F(ReliablePaste, OneReadRestoresTheClipboardAtTheFirstTickAfterTheQuietGap) {
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  target_reads();
  paste("hello");
  EXPECT_EQ(seen(), std::vector<std::string>{"hello"});
  // No delays around the chord: it follows the publication at once.
  EXPECT_EQ(injected(), (Keys{{"Ctrl", true, 0}, {"V", true, 0}, {"V", false, 0}, {"Ctrl", false, 100}}));
  tick_to(175);
  EXPECT_TRUE(sim_.clipboard->owned()) << "still waiting for the reads to go quiet";
  tick_to(200);
  EXPECT_EQ(clipboard_changes(), (Changes{{0, "old"}, {0, "<published>"}, {200, "old"}}));
  EXPECT_EQ(submits(), (std::vector<std::string>{"200+", "200-"}));
  EXPECT_EQ(tx_lines(), (std::vector<std::string>{"[reliable-paste] published transcript (delayed render)",
                                                   "[reliable-paste] clipboard read 0ms after chord",
                                                   "[reliable-paste] paste chord sent (CtrlV)",
                                                   "[reliable-paste] settling: reads went quiet",
                                                   "[reliable-paste] restored previous clipboard"}));
}

// No hook is installed, so the target never reads; 7975 is the last tick before the 8000 ms
// timeout.
TEST_F(ReliablePaste, WithoutAReadTheClipboardComesBackAfterEightSecondsAndNothingIsSubmitted) {
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  paste("hello");
  // Still owned one tick before the timeout.
  tick_to(7975);
  EXPECT_TRUE(sim_.clipboard->owned());
  tick_to(8000);
  EXPECT_EQ(clipboard_changes().back(), (std::pair<long long, std::string>{8000, "old"}));
  EXPECT_TRUE(submits().empty());
  EXPECT_TRUE(logged_line("[reliable-paste] settling: no read within timeout, restoring anyway"));
}

// The modifier press fails, yet the paste reports success and no fallback line appears; the
// clipboard waits only half a second.
TEST_F(ReliablePaste, AFailedChordRestoresAfterHalfASecondAndThePasteStillSucceeds) {
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  sim_.key_injector->fail_from(0, "no display");
  paste("hello");
  EXPECT_TRUE(logged_line("[reliable-paste] failed to send paste chord: Failed to press modifier key: no display"));
  tick_to(475);
  EXPECT_TRUE(sim_.clipboard->owned());
  tick_to(500);
  EXPECT_EQ(clipboard_changes().back(), (std::pair<long long, std::string>{500, "old"}));
  EXPECT_TRUE(logged_line("[reliable-paste] settling: chord injection failed, restoring quickly"));
  EXPECT_FALSE(logged_line("Reliable paste unavailable"));
}

// Another program writes after the tick at 100 ms; the next tick, 125, finds ownership lost,
// leaves "theirs" and still submits because a read was seen.
TEST_F(ReliablePaste, AClipboardReplacedByAnotherProgramIsLeftAlone) {
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  target_reads();
  paste("hello");
  ASSERT_TRUE(sim_.clipboard->wait_owners_idle());  // the tick due at 100 ms has passed
  ASSERT_TRUE(sim_.clipboard->write_text("theirs"));
  tick_to(125);
  EXPECT_EQ(sim_.clipboard->read_text().value(), "theirs");
  EXPECT_EQ(submits(), (std::vector<std::string>{"125+", "125-"})) << "it was read: the submit key follows";
  auto lines = tx_lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"[reliable-paste] settling: clipboard ownership lost",
                                      "[reliable-paste] clipboard changed externally; leaving it untouched"}));
}

// The second paste's publication lands at 100, right after the first's restore at the same
// instant, and its own restore follows 200 ms later at 300.
TEST_F(ReliablePaste, ANewerPasteFinishesTheOlderOneFirst) {
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  target_reads();
  paste("first");
  paste("second");
  EXPECT_EQ(seen(), (std::vector<std::string>{"first", "second"}));
  tick_to(300);
  // The older one was put back before the newer one took its snapshot, so
  // the newer one restores the original content too.
  EXPECT_EQ(clipboard_changes(),
            (Changes{{0, "old"}, {0, "<published>"}, {100, "old"}, {100, "<published>"}, {300, "old"}}));
  // The older one's submit was due while the newer paste held the input.
  EXPECT_TRUE(logged_line("[reliable-paste] skipping auto-submit: input state busy"));
  // Only the newer transaction submits, at its settle time.
  EXPECT_EQ(submits(), (std::vector<std::string>{"300+", "300-"}));
}

// With CopyToClipboard the transcript stays after settling, but only as the text format.
TEST_F(ReliablePaste, KeepingTheTranscriptLeavesItAsOrdinaryTextWithoutTheMarks) {
  set([](settings::AppSettings& s) { s.clipboard_handling = settings::ClipboardHandling::CopyToClipboard; });
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  target_reads();
  paste("hello");
  // Four formats: the text plus three marks.
  EXPECT_EQ(sim_.clipboard->formats().size(), 4u) << "published with its three marks";
  tick_to(200);
  EXPECT_EQ(sim_.clipboard->formats(),
            (std::vector<platform::ClipboardFormat>{
                {std::string(platform::sim::SimClipboard::kTextFormat), {'h', 'e', 'l', 'l', 'o'}}}));
  EXPECT_TRUE(logged_line("[reliable-paste] left transcript on clipboard as plain text"));
}

// The oversized entry is one byte past kPasteTxMaxSavedFormat and the owner-display one carries
// false as its third field; neither comes back, while image and text return in their order.
TEST_F(ReliablePaste, EverySavableFormatComesBackAndOversizedOrOwnerBoundOnesDoNot) {
  using F = platform::sim::SimClipboard::SimFormat;
  const std::vector<std::uint8_t> picture = {2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  sim_.clipboard->set_formats({F{std::string(platform::sim::SimClipboard::kImageFormat), picture},
                               F{"huge", std::vector<std::uint8_t>(kPasteTxMaxSavedFormat + 1, 7)},
                               F{"owner-display", {1}, false},
                               F{std::string(platform::sim::SimClipboard::kTextFormat), {'o', 'l', 'd'}}});
  target_reads();
  paste("hello");
  tick_to(200);
  EXPECT_EQ(sim_.clipboard->formats(),
            (std::vector<platform::ClipboardFormat>{
                {std::string(platform::sim::SimClipboard::kImageFormat), picture},
                {std::string(platform::sim::SimClipboard::kTextFormat), {'o', 'l', 'd'}}}));
}

// Auto-submit is off; the timeline shows the failed publication leaving an empty clipboard, the
// old text put back, then the legacy paste writing "hello" and restoring "old" at 220.
TEST_F(ReliablePaste, AFailedPublicationPutsTheClipboardBackBeforeThePlainPaste) {
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  sim_.clipboard->fail_publish("SetClipboardData failed: denied");
  set([](settings::AppSettings& s) { s.auto_submit = false; });
  paste("hello");
  EXPECT_TRUE(
      logged_line("Reliable paste unavailable (SetClipboardData failed: denied); falling back to legacy paste"));
  EXPECT_EQ(clipboard_changes(), (Changes{{0, "old"}, {0, "<empty>"}, {0, "old"}, {0, "hello"}, {220, "old"}}));
}

}  // namespace
}  // namespace korva::dictation
