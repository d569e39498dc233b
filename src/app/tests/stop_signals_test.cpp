// SIGTERM and SIGINT reach the run's stop handler on the watcher's thread; one
// that comes before the handler is set is handed over when it is.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/stop_signals.h"

namespace korva::app {
namespace {

using namespace std::chrono_literals;

bool wait_for(const std::atomic<int>& value, int wanted) {
  for (int i = 0; i < 500 && value.load() != wanted; ++i) std::this_thread::sleep_for(10ms);
  return value.load() == wanted;
}

// The exit status of the scenario: 0 when every step went as expected.
int signals_scenario() {
  auto watcher = StopSignals::start();
  if (!watcher) return 2;
  if (::kill(::getpid(), SIGTERM) != 0) return 3;
  std::this_thread::sleep_for(100ms);  // read by the watcher with no handler yet

  std::atomic<int> last{0};
  std::atomic<int> count{0};
  (*watcher)->on_stop([&](int signo) {
    last = signo;
    ++count;
  });
  if (!wait_for(count, 1) || last.load() != SIGTERM) return 4;
  if (::kill(::getpid(), SIGINT) != 0) return 5;
  if (!wait_for(count, 2) || last.load() != SIGINT) return 6;
  watcher->reset();  // ends the watcher's thread
  return 0;
}

// In a process of its own, where the block covers every thread, so that no
// other thread of the test binary can take the signals.
TEST(StopSignals, ASignalBeforeTheHandlerIsHandedOverAndLaterOnesFollow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(signals_scenario()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korva::app
