/*
 * Tests the threading primitives: channels with several senders, disconnection and deadlines on a
 * fake clock, the one-shot reply channel, FakeClock sleeping, OnceCell, thread naming and
 * exception handling, and the parsing of environment flags. Short real sleeps only give another
 * thread time to reach a waiting point; the fake clock decides every deadline.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/clock.h"
#include "base/env.h"
#include "base/once.h"
#include "base/thread.h"

using namespace std::chrono_literals;
using korva::FakeClock;
using korva::RecvError;

TEST(Channel, DeliversInOrderFromSeveralSenders) {
  auto [tx, rx] = korva::channel<int>();
  constexpr int kPerSender = 10000;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    // Each sender holds its own copy of tx, so the channel stays connected until the last sender
    // finishes.
    senders.emplace_back([tx = tx, s] {
      for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(tx.send(s * kPerSender + i).has_value());
    });
  }
  // Dropping the test's own copy lets recv end with Disconnected once all senders are done;
  // otherwise the loop would never stop.
  tx.reset();
  std::vector<int> last(4, -1);
  int received = 0;
  while (auto v = rx.recv()) {
    // Values encode their sender: 23456 / 10000 gives sender 2.
    int s = *v / kPerSender;
    EXPECT_GT(*v, last[s]) << "values of one sender arrived out of order";
    last[s] = *v;
    ++received;
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(received, 4 * kPerSender);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, ReceiverWakesOnLastSenderGone) {
  auto [tx, rx] = korva::channel<int>();
  // The thread holds the only sender, so its reset is the last one and must wake the blocked recv.
  std::thread t([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.reset();
  });
  auto r = rx.recv();  // would hang forever on a lost wake-up
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), RecvError::Disconnected);
  t.join();
}

TEST(Channel, SendAfterReceiverGoneHandsValueBack) {
  auto [tx, rx] = korva::channel<std::string>();
  // With the receiver closed, send returns the value it could not deliver as its error.
  rx.close();
  auto r = tx.send("kept");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "kept");
  EXPECT_FALSE(tx.is_connected());
}

TEST(Channel, QueuedValuesDrainBeforeDisconnect) {
  auto [tx, rx] = korva::channel<int>();
  ASSERT_TRUE(tx.send(1).has_value());
  ASSERT_TRUE(tx.send(2).has_value());
  tx.reset();
  EXPECT_EQ(*rx.recv(), 1);
  // Queued values come out before the disconnection, through both recv and try_recv.
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, RecvUntilTimesOutOnFakeClockAndWakesOnSend) {
  FakeClock clock;
  auto [tx, rx] = korva::channel<int>();
  std::atomic<bool> done{false};
  // Starting from Empty means a Timeout can only come from recv_until itself.
  std::expected<int, RecvError> result = std::unexpected(RecvError::Empty);
  // The deadline is fixed before the waiter starts, so a late start cannot push it past the advance.
  const auto deadline = clock.now() + 10s;
  std::thread waiter([&] {
    result = rx.recv_until(clock, deadline);
    done = true;
  });
  // Real time passes but the fake clock does not, so the waiter must still be blocked.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done.load()) << "returned before the fake deadline";
  clock.advance(10s);
  waiter.join();
  EXPECT_EQ(result.error(), RecvError::Timeout);

  std::thread sender([tx = tx] {
    std::this_thread::sleep_for(10ms);
    (void)tx.send(7);
  });
  // Ten fake seconds never pass here, so a value can only come from the sender's wake-up.
  auto v = rx.recv_for(clock, 10s);  // the fake clock never moves: only the send can end this
  sender.join();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 7);
}

TEST(ReplyChannel, AnswersOnceAndDisconnectsWhenDropped) {
  {
    auto [reply, rx] = korva::reply_channel<int>();
    EXPECT_TRUE(reply.send(1));
    // A reply channel takes one value; the second send is refused.
    EXPECT_FALSE(reply.send(2));
    EXPECT_EQ(*rx.recv(), 1);
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  }
  {
    auto [reply, rx] = korva::reply_channel<int>();
    { auto gone = std::move(reply); }
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  }
}

TEST(FakeClock, SleepEndsOnlyWhenAdvancedPastDeadline) {
  FakeClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(5s);
    woke = true;
  });
  while (clock.sleepers() == 0) std::this_thread::sleep_for(1ms);
  // Four seconds leave the sleeper one second short of its deadline.
  clock.advance(4s);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke.load());
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST(OnceCell, InitialisesOnceAcrossThreadsAndResets) {
  korva::OnceCell<int> cell;
  std::atomic<int> calls{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    // Only the first init runs, and ++calls returns 1 for it, so every thread sees 1.
    ts.emplace_back([&] { EXPECT_EQ(cell.get_or_init([&] { return ++calls; }), 1); });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(calls.load(), 1);
  // set fails while a value is held; after reset it succeeds.
  EXPECT_FALSE(cell.set(5));
  cell.reset();
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set(5));
  EXPECT_EQ(*cell.get(), 5);
}

TEST(Thread, OsNamesStayDistinctWithinFifteenBytes) {
  struct Case {
    const char* logical;
    const char* os;
  } cases[] = {
      {"main", "main"},
      {"transcribe-engine", "transcri-engine"},
      {"transcribe-worker-in", "transcri-ker-in"},
      {"transcribe-worker-out", "transcri-er-out"},
      {"transcribe-worker-err", "transcri-er-err"},
      {"pelto-recorder-device", "pelto-re-device"},
  };
  for (const auto& c : cases) {
    // The expected names keep the first eight bytes, a dash and the last six:
    // "transcribe-worker-in" gives "transcri" + "-" + "ker-in", 15 bytes.
    std::string os = korva::os_thread_name(c.logical);
    EXPECT_EQ(os, c.os) << c.logical;
    EXPECT_LE(os.size(), 15u);
  }
}

// The first thread's OS name is the process's (ps, top, pgrep): naming that
// thread keeps it; any other thread gets its OS name.
TEST(Thread, TheFirstThreadKeepsTheProgramsOsName) {
  auto os_name = [](pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  ASSERT_EQ(::gettid(), ::getpid()) << "the test runs on the first thread";
  // The kernel keeps at most 15 bytes of a thread's name, so the program name is cut to match.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string().substr(0, 15);
  const std::string before = korva::current_thread_name();
  korva::set_current_thread_name("main");
  EXPECT_EQ(korva::current_thread_name(), "main");
  EXPECT_EQ(os_name(::getpid()), program);
  // Restores the earlier logical name so later tests see the thread as it was.
  korva::set_current_thread_name(before);

  std::string spawned;
  // The spawned thread reads its own entry through gettid, so the check sees the name the new
  // thread set.
  korva::spawn_thread("transcribe-worker-in", [&] { spawned = os_name(::gettid()); }).join();
  EXPECT_EQ(spawned, "transcri-ker-in");
}

TEST(Thread, EscapingExceptionIsCaughtAndNamed) {
  std::string seen_name;
  auto t = korva::spawn_thread("worker-x", [&] {
    seen_name = korva::current_thread_name();
    throw std::runtime_error("boom");
  });
  t.join();  // the process is still here: the exception did not escape
  EXPECT_EQ(seen_name, "worker-x");
}

TEST(EnvFlag, TrueUnlessUnsetBlankOrANegativeWord) {
  struct Case {
    std::optional<std::string_view> value;
    bool expected;
  } cases[] = {
      {std::nullopt, false}, {"", false},     {"  \t", false}, {"\u00a0\u3000", false},
      {"0", false},          {"no", false},   {"OFF", false},  {" False ", false},
      {"1", true},           {"yes", true},   {"true", true},  {"2", true},
      {"nope", true},        {"00", true},    {"\xff", false}, {"on\xc3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korva::flag_value_is_true(c.value), c.expected)
        << (c.value ? std::string(*c.value) : std::string("<unset>"));
  }
  ::setenv("KORVA_TEST_FLAG", " off ", 1);
  // env_flag applies the same rules to a real environment variable: " off " is false, "on" is true
  // and unset is false.
  EXPECT_FALSE(korva::env_flag("KORVA_TEST_FLAG"));
  ::setenv("KORVA_TEST_FLAG", "on", 1);
  EXPECT_TRUE(korva::env_flag("KORVA_TEST_FLAG"));
  ::unsetenv("KORVA_TEST_FLAG");
  EXPECT_FALSE(korva::env_flag("KORVA_TEST_FLAG"));
}
