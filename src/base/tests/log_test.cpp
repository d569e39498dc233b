/*
 * Checks the process-wide logger. Sinks added with add_sink receive formatted records up to the
 * max level until they are removed by id. An exception thrown in a thread started by spawn_thread
 * arrives as one error record.
 */
#include <memory>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/thread.h"

namespace klog = korva::log;

TEST(Log, SinksSeeRecordsUpToTheMaxLevel) {
  auto sink = std::make_shared<klog::MemorySink>();
  int id = klog::add_sink(sink);
  // At Info, info and error records pass and debug is dropped. The {} placeholders are filled from
  // the arguments in order.
  klog::set_max_level(klog::Level::Info);
  klog::info("korva_app_lib::settings", "loaded {} keys", 67);
  klog::debug("korva_app_lib::settings", "hidden");
  klog::error("korva_app_lib::engine", "failed: {}", "x");
  // The level and sinks are global, so the level goes back to Trace and the sink is removed before
  // checking. The record logged after removal must not arrive.
  klog::set_max_level(klog::Level::Trace);
  klog::remove_sink(id);
  klog::info("korva_app_lib::settings", "after removal");

  auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].target, "korva_app_lib::settings");
  EXPECT_EQ(lines[0].message, "loaded 67 keys");
  EXPECT_EQ(lines[0].level, klog::Level::Info);
  EXPECT_EQ(lines[1].message, "failed: x");
}

TEST(Log, ThreadExceptionIsLoggedUnderThreadTarget) {
  auto sink = std::make_shared<klog::MemorySink>();
  int id = klog::add_sink(sink);
  // The exception does not escape the thread. join returns, and the sink holds one record naming
  // the thread and the exception's message.
  korva::spawn_thread("failing", [] { throw std::runtime_error("bad state"); }).join();
  klog::remove_sink(id);
  auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "korva::thread");
  EXPECT_EQ(lines[0].message, "thread 'failing' failed: bad state");
}
