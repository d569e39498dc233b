// The wake-up cell outside any race: what a wake finds, and what a
// registration keeps or replaces.
#include "base/waker.h"

#include <atomic>
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(AtomicWaker, AWakeRunsTheWakeUpHeldOnceAndOnlyTheLatest) {
  AtomicWaker cell;
  int first = 0;
  int second = 0;
  cell.register_waker([&] { ++first; });
  cell.register_waker([&] { ++second; });  // replaces the first, which is not run
  cell.wake();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  cell.wake();  // taken out by the first wake
  EXPECT_EQ(second, 1);
}

TEST(AtomicWaker, AWakeBeforeAnyRegistrationIsNotKeptForIt) {
  // The waiter's look at its flag after registering covers this case; the
  // cell itself must neither run nor lose the later wake-up.
  AtomicWaker cell;
  cell.wake();
  int woken = 0;
  cell.register_waker([&] { ++woken; });
  EXPECT_EQ(woken, 0);
  auto taken = cell.take();
  ASSERT_TRUE(taken);
  taken();
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(cell.take());
}

TEST(AtomicWaker, AWakeRacingARegistrationRunsItOrLeavesItHeld) {
  // Whatever the order, once both are over the wake-up has run once, or it
  // is still in the cell for the next wake; never stuck in between.
  constexpr int kRounds = 50'000;
  std::unique_ptr<AtomicWaker> cell;
  std::atomic<int> runs{0};
  std::barrier start(3);
  std::barrier end(3);
  bool stop = false;
  std::thread registrar([&] {
    for (int round = 0;; ++round) {
      start.arrive_and_wait();
      if (stop) return;
      for (int spin = round % 7; spin > 0; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      cell->register_waker([&] { ++runs; });
      end.arrive_and_wait();
    }
  });
  std::thread waker([&] {
    for (int round = 0;; ++round) {
      start.arrive_and_wait();
      if (stop) return;
      for (int spin = round % 5; spin > 0; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      cell->wake();
      end.arrive_and_wait();
    }
  });
  int stuck = 0;
  for (int round = 0; round < kRounds; ++round) {
    cell = std::make_unique<AtomicWaker>();
    runs = 0;
    start.arrive_and_wait();
    end.arrive_and_wait();
    const bool held = static_cast<bool>(cell->take());
    if (runs + (held ? 1 : 0) != 1) ++stuck;
  }
  stop = true;
  start.arrive_and_wait();
  registrar.join();
  waker.join();
  EXPECT_EQ(stuck, 0);
}

}  // namespace
}  // namespace korva
