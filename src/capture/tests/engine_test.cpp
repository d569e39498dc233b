/*
 * Checks notify_failure, which hands a RecorderError to a handler on a separate thread named
 * pelto-recorder-notify. A handler that throws is caught and logged at Error under the engine
 * target. When the thread spawner fails, the handler is destroyed uncalled and the spawn error is
 * logged. A memory log sink registered per test lets each case read those lines.
 */
#include "capture/engine.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <system_error>

#include "base/log.h"
#include "base/thread.h"

namespace korva::capture {
namespace {

using namespace std::chrono_literals;

// Captures log lines for one test; logged() matches the level, the exact text and the engine
// target.
struct NotifyFixture : ::testing::Test {
  void SetUp() override {
    memory = std::make_shared<log::MemorySink>();
    sink_id = log::add_sink(memory);
  }
  void TearDown() override { log::remove_sink(sink_id); }
  bool logged(log::Level level, std::string_view text) {
    for (const auto& l : memory->lines()) {
      if (l.level == level && l.message == text && l.target == kEngineTarget) return true;
    }
    return false;
  }
  std::shared_ptr<log::MemorySink> memory;
  int sink_id = 0;
};

TEST_F(NotifyFixture, TheHandlerRunsOnItsOwnThreadWithTheFailure) {
  std::promise<std::pair<std::string, RecorderErrorKind>> called;
  notify_failure(
      [&](RecorderError e) { called.set_value({current_thread_name(), e.kind()}); },
      RecorderError(RecorderErrorKind::Stalled));
  auto fut = called.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto [thread, kind] = fut.get();
  EXPECT_EQ(thread, "pelto-recorder-notify");
  EXPECT_EQ(kind, RecorderErrorKind::Stalled);
  // The name given to the OS is the shorter pelto-re-notify, 15 characters.
  EXPECT_EQ(os_thread_name("pelto-recorder-notify"), "pelto-re-notify");
}

TEST_F(NotifyFixture, AHandlerThatThrowsIsLoggedAndGoesNoFurther) {
  std::promise<void> entered;
  notify_failure(
      [&](RecorderError) {
        entered.set_value();
        throw std::runtime_error("handler broke");
      },
      RecorderError(RecorderErrorKind::NoAudio));
  entered.get_future().wait();
  // The error is logged on the notify thread after the handler throws, so the test polls for up to
  // 5 s.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!logged(log::Level::Error, "the failure handler panicked") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(logged(log::Level::Error, "the failure handler panicked"));
}

TEST_F(NotifyFixture, WhenNoThreadCanBeStartedTheHandlerIsDroppedUncalled) {
  auto calls = std::make_shared<int>(0);
  ThreadSpawner refuse = [](std::string, std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no threads left");
  };
  notify_failure([calls](RecorderError) { ++*calls; }, RecorderError(RecorderErrorKind::NoAudio),
                 refuse);
  EXPECT_EQ(*calls, 0);
  // A use count of 1 shows that no copy of the handler outlived the failed spawn.
  EXPECT_EQ(calls.use_count(), 1);  // the handler is gone
  bool found = false;
  for (const auto& l : memory->lines()) {
    found = found || (l.level == log::Level::Error &&
                      l.message.starts_with("cannot spawn the failure notification thread: no threads left"));
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace korva::capture
