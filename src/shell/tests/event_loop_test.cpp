#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/thread.h"
#include "shell/event_loop.h"
#include "shell/task_pool.h"

using namespace std::chrono_literals;
using korva::FakeClock;
using korva::RealClock;
using korva::shell::AtShutdown;
using korva::shell::HeadlessEventLoop;
using korva::shell::MainThreadError;
using korva::shell::run_on_main;
using korva::shell::TaskPool;
using korva::shell::TaskPoolOptions;
using V = std::vector<std::string>;

namespace {

// Runs a loop on its own thread for the length of a test.
struct LoopThread {
  HeadlessEventLoop loop;
  std::atomic<int> code{-1};
  std::thread thread{[this] { code = loop.run(); }};
  ~LoopThread() {
    loop.exit(0);
    thread.join();
  }
};

}  // namespace

TEST(EventLoop, RunsPostedWorkInOrderOnItsThreadAndEndsWithTheCode) {
  HeadlessEventLoop loop;
  std::vector<int> order;
  std::thread::id ran_on;
  for (int i = 0; i < 5; ++i) loop.post([&, i] { order.push_back(i); });
  loop.post([&] {
    ran_on = std::this_thread::get_id();
    EXPECT_TRUE(loop.is_main_thread());
    loop.exit(3);
  });
  loop.post([&] { order.push_back(99); });  // after exit: dropped
  EXPECT_FALSE(loop.is_main_thread());
  EXPECT_EQ(loop.run(), 3);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(loop.post([] {})) << "an ended loop refuses work";
}

TEST(EventLoop, ThrowingTaskDoesNotEndTheLoop) {
  HeadlessEventLoop loop;
  bool after = false;
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] {
    after = true;
    loop.exit(0);
  });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_TRUE(after);
}

TEST(RunOnMain, WaitsForTheAnswerFromAnotherThread) {
  LoopThread lt;
  RealClock clock;
  std::thread::id main_id;
  ASSERT_TRUE(run_on_main(lt.loop, [&] { main_id = std::this_thread::get_id(); }, clock, 5s));
  auto r = run_on_main(lt.loop, [] { return std::string("answer"); }, clock, 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "answer");
  EXPECT_EQ(main_id, lt.thread.get_id());
}

TEST(RunOnMain, RunsInlineOnTheMainThread) {
  LoopThread lt;
  RealClock clock;
  // A nested call from the main thread would deadlock if it were posted.
  auto r = run_on_main(lt.loop, [&] {
    auto inner = run_on_main(lt.loop, [] { return 5; }, clock, 5s);
    return inner.value_or(-1) + 1;
  }, clock, 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 6);
}

TEST(RunOnMain, TimeOutOnTheInjectedClockAndStoppedLoop) {
  HeadlessEventLoop loop;  // never run: posted work waits
  FakeClock clock;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    auto r = run_on_main(loop, [] { return 1; }, clock, 10s);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MainThreadError::Timeout);
    done = true;
  });
  // The waiter fixes its deadline before its first wait step; an advance made
  // earlier would move the deadline along with the clock.
  for (int i = 0; i < 10000 && clock.wait_steps() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GT(clock.wait_steps(), 0u) << "the waiter never waited";
  EXPECT_FALSE(done);
  clock.advance(11s);
  waiter.join();
  EXPECT_TRUE(done);

  HeadlessEventLoop ended;
  std::thread runner([&] { ended.run(); });
  ended.exit(0);
  runner.join();
  auto r = run_on_main(ended, [] { return 1; }, clock, 10s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), MainThreadError::Stopped);
}

TEST(RunOnMain, WorkDroppedWhenTheLoopEndsReadsAsStopped) {
  auto loop = std::make_shared<HeadlessEventLoop>();
  RealClock clock;
  std::atomic<bool> blocked{false};
  std::atomic<bool> release{false};
  std::thread runner([&] { loop->run(); });
  // Hold the main thread, queue work behind it, then end the loop.
  loop->post([&] {
    blocked = true;
    while (!release) std::this_thread::sleep_for(1ms);
    loop->exit(0);
  });
  while (!blocked) std::this_thread::sleep_for(1ms);
  std::thread waiter([&] {
    auto r = run_on_main(*loop, [] { return 1; }, clock, 30s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MainThreadError::Stopped);
  });
  std::this_thread::sleep_for(20ms);
  release = true;
  waiter.join();
  runner.join();
}

TEST(TaskPool, RunsTasksConcurrentlySoABlockedTaskHoldsUpNoOther) {
  TaskPool pool({.name = "test-task", .max_threads = 8, .keep_alive = 10000ms});
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  ASSERT_TRUE(pool.spawn([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    ++finished;
  }));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.spawn([&] { ++finished; }));
  for (int i = 0; i < 2000 && finished < 5; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(finished, 5) << "tasks behind a blocked one must still run";
  release = true;
  EXPECT_TRUE(pool.shutdown(5000ms));
  EXPECT_EQ(finished, 6);
  EXPECT_FALSE(pool.spawn([] {})) << "a shut-down pool refuses work";
}

// Work whose loss the end of the run must not cause runs through the
// shutdown: queued behind a busy thread when the shutdown begins, or handed
// in during its wait, which covers it. Other work queued then is dropped, and
// other work handed in is refused.
TEST(TaskPool, TasksToFinishRunThroughTheShutdownWhileTheRestIsDropped) {
  TaskPool pool({.name = "finish", .max_threads = 1});
  std::mutex mu;
  V ran;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    ran.push_back(std::move(what));
  };
  std::atomic<bool> busy{false};
  std::atomic<bool> refused_while_stopping{false};
  ASSERT_TRUE(pool.spawn([&] {
    busy = true;
    // Until the shutdown has begun, which refuses other work.
    while (pool.spawn([] {})) std::this_thread::sleep_for(1ms);
    refused_while_stopping = true;
    EXPECT_TRUE(pool.spawn([&] { note("handed in during the shutdown"); }, AtShutdown::Finish));
    note("busy");
  }));
  while (!busy) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(pool.spawn([&] { note("queued to drop"); }));
  ASSERT_TRUE(pool.spawn([&] { note("queued to finish"); }, AtShutdown::Finish));
  EXPECT_TRUE(pool.shutdown(5000ms));
  EXPECT_TRUE(refused_while_stopping);
  EXPECT_EQ(ran, (V{"busy", "queued to finish", "handed in during the shutdown"}));
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(TaskPool, NamesItsThreadsCapsThemAndRetiresIdleOnes) {
  auto clock = std::make_shared<FakeClock>();
  TaskPool pool({.name = "named", .max_threads = 2, .keep_alive = 1000ms, .clock = clock});
  std::atomic<int> ran{0};
  std::mutex mu;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    pool.spawn([&] {
      {
        std::lock_guard lock(mu);
        names.push_back(korva::current_thread_name());
      }
      ++ran;
    });
  }
  for (int i = 0; i < 2000 && ran < 6; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran, 6);
  EXPECT_LE(pool.thread_count(), 2u);
  for (auto& n : names) EXPECT_EQ(n.rfind("named-", 0), 0u) << n;
  // A thread may start its idle wait only after an advance; keep the clock moving.
  for (int i = 0; i < 2000 && pool.thread_count() > 0; ++i) {
    clock->advance(2s);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(pool.thread_count(), 0u) << "idle threads end after the keep-alive";
  std::atomic<bool> again{false};
  pool.spawn([&] { again = true; });
  for (int i = 0; i < 2000 && !again; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(again) << "the pool starts threads again on demand";
}

TEST(TaskPool, ShutdownIsBoundedWhenATaskHangs) {
  auto clock = std::make_shared<FakeClock>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> stop_advancing{false};
  std::thread advancer([&] {
    while (!stop_advancing) {
      std::this_thread::sleep_for(5ms);
      clock->advance(10s);
    }
  });
  {
    TaskPool pool({.name = "hang", .max_threads = 2, .keep_alive = 1000ms, .clock = clock});
    std::atomic<bool> started{false};
    pool.spawn([release, &started] {
      started = true;
      while (!*release) std::this_thread::sleep_for(1ms);
    });
    while (!started) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(pool.shutdown(5000ms));
  }  // the destructor's own wait is bounded on the same clock
  stop_advancing = true;
  advancer.join();
  *release = true;  // the straggler ends on its own after the pool is gone
}

TEST(TaskPool, ShutdownFromItsOwnTaskDoesNotWaitForItself) {
  auto clock = std::make_shared<FakeClock>();  // never advanced: a wait would hang
  auto pool = std::make_shared<TaskPool>(TaskPoolOptions{.name = "self", .max_threads = 2, .clock = clock});
  std::atomic<int> result{-1};
  pool->spawn([pool, &result] { result = pool->shutdown(5000ms) ? 1 : 0; });
  for (int i = 0; i < 5000 && result < 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(result, 1);
}
