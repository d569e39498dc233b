// The clipboard stand-in: plain content with its change counter, and owners
// that render on every read, hear of a lost clipboard, and tick on the fake
// clock's grid.
#include "platform/sim/sim_clipboard.h"

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korva::platform::sim {
namespace {

using namespace std::chrono_literals;

// Format data in these tests is plain bytes, so this copies the string's characters without a
// terminator.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SimClipboard, ContentChangesAreCountedAndReadBack) {
  auto clock = std::make_shared<FakeClock>();
  SimClipboard board(clock);
  EXPECT_FALSE(board.read_text());
  EXPECT_FALSE(board.read_image());
  EXPECT_EQ(board.change_count(), 0u);

  ASSERT_TRUE(board.write_text("hello"));
  EXPECT_EQ(board.read_text().value(), "hello");
  clock->advance(5ms);
  ClipboardImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_TRUE(board.write_image(image));
  EXPECT_EQ(board.read_image().value(), image);
  EXPECT_FALSE(board.read_text()) << "a picture replaces the text";
  clock->advance(5ms);
  ASSERT_TRUE(board.clear());
  // The text write, the image write and the clear each count once.
  EXPECT_EQ(board.change_count(), 3u);
  EXPECT_EQ(board.read_text().error(), "the clipboard holds no text");

  // The clock moved 5 ms twice since the first write, so the first change happened 10 ms before
  // now.
  const SteadyTime t0 = clock->now() - 10ms;
  EXPECT_EQ(board.changes(), (std::vector<SimClipboard::Change>{
                                 {t0, "hello"}, {t0 + 5ms, "<image 2x1>"}, {t0 + 10ms, "<empty>"}}));

  board.fail_access("OpenClipboard failed: busy");
  EXPECT_EQ(board.write_text("x").error(), "OpenClipboard failed: busy");
  EXPECT_EQ(board.read_text().error(), "OpenClipboard failed: busy");
  // Both reads and writes fail with the given message, and a failed write does not change the
  // count.
  EXPECT_EQ(board.change_count(), 3u);
}

TEST(SimClipboard, SnapshotKeepsReadableFormatsWithinTheLimitAndRestoreRebuildsThem) {
  SimClipboard board;
  board.set_formats({{"a", bytes("1234")},
                     {"too-big", bytes("12345")},
                     {"empty", {}},
                     {"owner-drawn", bytes("x"), false},
                     {std::string(SimClipboard::kTextFormat), bytes("old")}});
  // The limit of 4 bytes drops "too-big" (5 bytes). The empty format and the one marked false are
  // also left out, and the kept formats stay in their order.
  auto snap = board.snapshot(4);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->formats, (std::vector<ClipboardFormat>{{"a", bytes("1234")},
                                                          {std::string(SimClipboard::kTextFormat), bytes("old")}}));
  ASSERT_TRUE(board.clear());
  ASSERT_TRUE(board.restore(*snap));
  EXPECT_EQ(board.formats(), snap->formats);
  // The restored text format makes `read_text` work again.
  EXPECT_EQ(board.read_text().value(), "old");
}

// Records what an owner's loop hears, and ends it when asked.
class Recorder final : public ClipboardOwnerEvents {
 public:
  explicit Recorder(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}
  void on_read() override { add("read"); }
  void on_lost() override { add("lost"); }
  // Returning false once `stop_` is set ends the owner's `run` loop, which is what lets
  // `OwnerThread`'s destructor join.
  bool on_tick() override {
    add("tick");
    return !stop_.load();
  }
  std::vector<std::string> heard() {
    // The owner thread calls the callbacks while the test reads, so both sides take `mu_`.
    std::lock_guard lock(mu_);
    return heard_;
  }
  std::vector<SteadyTime> times() {
    std::lock_guard lock(mu_);
    return times_;
  }
  std::atomic<bool> stop_{false};

 private:
  void add(std::string what) {
    std::lock_guard lock(mu_);
    heard_.push_back(std::move(what));
    times_.push_back(clock_->now());
  }
  std::shared_ptr<FakeClock> clock_;
  std::mutex mu_;
  std::vector<std::string> heard_;
  std::vector<SteadyTime> times_;
};

// An owner that publishes `text` and runs its loop on a thread of its own.
class OwnerThread {
 public:
  // The promise makes the constructor wait until the owner has published, so `sequence` is set and
  // the clipboard is owned before the test goes on.
  OwnerThread(SimClipboard& board, Recorder& events, std::string text) {
    std::promise<std::uint64_t> published;
    auto got = published.get_future();
    // `board` and `events` are captured by reference and must outlive the thread. `run` does not
    // return until a tick answers false.
    thread_ = std::thread([&board, &events, text = std::move(text), p = std::move(published)]() mutable {
      auto owner = board.create_owner();
      p.set_value(owner.value()->publish(text).value());
      owner.value()->run(events, 25ms);
    });
    sequence = got.get();
  }
  // Joining blocks until `run` ends, so a test must set `stop_` and advance the clock to a tick
  // before the object leaves scope.
  ~OwnerThread() { thread_.join(); }
  std::uint64_t sequence = 0;

 private:
  std::thread thread_;
};

TEST(SimClipboard, AnOwnerRendersEveryReadAndTicksOnItsGrid) {
  auto clock = std::make_shared<FakeClock>();
  SimClipboard board(clock);
  ASSERT_TRUE(board.write_text("old"));
  Recorder events(clock);
  const SteadyTime t0 = clock->now();
  {
    OwnerThread owner(board, events, "transcript");
    EXPECT_EQ(owner.sequence, board.change_count());
    EXPECT_TRUE(board.owned());
    // Marked for monitors, the history and sharing, then the announced text.
    auto formats = board.formats();
    ASSERT_EQ(formats.size(), 4u);
    EXPECT_EQ(formats[0].name, SimClipboard::kExcludeFromMonitors);
    EXPECT_EQ(formats[0].data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(formats[1].name, SimClipboard::kIncludeInHistory);
    EXPECT_EQ(formats[2].name, SimClipboard::kUploadToCloud);
    // The text format is announced with no data; its bytes are produced when someone reads it.
    EXPECT_EQ(formats[3], (ClipboardFormat{std::string(SimClipboard::kTextFormat), {}}));

    EXPECT_EQ(board.read_text().value(), "transcript");
    EXPECT_EQ(board.read_text().value(), "transcript");
    // Each read renders anew, so two reads give two renders.
    EXPECT_EQ(board.renders(), 2u);
    // Waits until the owner thread has handled what was sent to it, so the recorded events are
    // complete.
    ASSERT_TRUE(board.wait_owners_idle());
    EXPECT_EQ(events.heard(), (std::vector<std::string>{"read", "read"}));

    clock->advance(24ms);
    ASSERT_TRUE(board.wait_owners_idle());
    // The owner was created at t0 with a 25 ms period, so 24 ms is one short of the first tick.
    EXPECT_EQ(events.heard().size(), 2u) << "no tick before the first period";
    clock->advance(1ms);
    ASSERT_TRUE(board.wait_owners_idle());
    // A late timer fires once, on the next point of the grid.
    clock->advance(60ms);
    ASSERT_TRUE(board.wait_owners_idle());
    events.stop_ = true;
    // From 85 to 100 ms reaches the next grid point. The tick there sees `stop_` and ends the
    // loop.
    clock->advance(15ms);
    ASSERT_TRUE(board.wait_owners_idle());
  }
  EXPECT_EQ(events.heard(), (std::vector<std::string>{"read", "read", "tick", "tick", "tick"}));
  auto times = events.times();
  EXPECT_EQ(std::vector<SteadyTime>(times.begin() + 2, times.end()),
            (std::vector<SteadyTime>{t0 + 25ms, t0 + 85ms, t0 + 100ms}));
  // Gone while still the owner: the text stays, rendered for good.
  EXPECT_FALSE(board.owned());
  EXPECT_EQ(board.read_text().value(), "transcript");
  // The count stays at 2: the text was rendered when the owner went, and later reads do not call
  // it.
  EXPECT_EQ(board.renders(), 2u);
  EXPECT_EQ(board.owners(), 0);
}

TEST(SimClipboard, AnotherProgramsChangeTellsTheOwnerItLostTheClipboard) {
  auto clock = std::make_shared<FakeClock>();
  SimClipboard board(clock);
  Recorder events(clock);
  {
    OwnerThread owner(board, events, "transcript");
    // A write by anyone else takes the ownership away. The owner hears only "lost", and no read is
    // rendered.
    ASSERT_TRUE(board.write_text("theirs"));
    EXPECT_FALSE(board.owned());
    ASSERT_TRUE(board.wait_owners_idle());
    EXPECT_EQ(events.heard(), (std::vector<std::string>{"lost"}));
    events.stop_ = true;
    // Moves the clock to the first tick, which answers false and lets the thread end.
    clock->advance(25ms);
  }
  EXPECT_EQ(board.read_text().value(), "theirs") << "a lost owner renders nothing when it goes";
}

}  // namespace
}  // namespace korva::platform::sim
