/*
 * Tests the worker's logging helpers: parsing the level value read from the environment,
 * formatting one tab-separated record per message line, and filtering by a numeric maximum.
 */
#include "engine/worker/worker_log.h"

#include <gtest/gtest.h>

namespace korva::engine {
namespace {

// Level names match ignoring case and map to 0 (off) up to 5 (trace). Null, empty, padded, digit
// or non-ASCII values all fall back to 3, which is info.
TEST(WorkerLog, LevelFromTheEnvironmentValue) {
  const std::pair<const char*, int> cases[] = {
      {nullptr, 3}, {"OFF", 0},   {"error", 1}, {"Warn", 2}, {"INFO", 3},  {"debug", 4},
      {"TrAcE", 5}, {"DEBUG ", 3}, {" info", 3}, {"", 3},     {"5", 3},     {"d\xC3\xA9" "bug", 3},
  };
  for (const auto& [value, level] : cases) EXPECT_EQ(worker_log_level(value), level) << (value ? value : "unset");
}

// A message is split on \n with a CR before it dropped, and each part gets its own \x01 record. A
// final newline adds no empty record, an empty message yields nothing, and a lone trailing \r is
// kept.
TEST(WorkerLog, OneLinePerMessageLine) {
  const std::string t = "korva_app_lib::engine_supervisor::worker";
  struct Case {
    std::string message;
    std::string lines;
  };
  const Case cases[] = {
      {"hello", "\x01INFO\t" + t + "\thello\n"},
      {"a\r\nb", "\x01INFO\t" + t + "\ta\n\x01INFO\t" + t + "\tb\n"},
      {"ends\n", "\x01INFO\t" + t + "\tends\n"},
      {"", ""},
      {"\n", "\x01INFO\t" + t + "\t\n"},
      {"a\n\nb", "\x01INFO\t" + t + "\ta\n\x01INFO\t" + t + "\t\n\x01INFO\t" + t + "\tb\n"},
      {"cr at end\r", "\x01INFO\t" + t + "\tcr at end\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(worker_log_lines(log::Level::Info, t, c.message), c.lines) << c.message;
  EXPECT_EQ(worker_log_lines(log::Level::Trace, "x", "m"), "\x01TRACE\tx\tm\n");
}

// The logger takes the numeric maximum: 0 enables nothing, and 2 enables Error and Warn but not
// Info.
TEST(WorkerLog, LoggerFiltersByItsOwnMaximum) {
  WorkerLogger off(0);
  EXPECT_FALSE(off.enabled(log::Level::Error));
  WorkerLogger warn(2);
  EXPECT_TRUE(warn.enabled(log::Level::Error));
  EXPECT_TRUE(warn.enabled(log::Level::Warn));
  EXPECT_FALSE(warn.enabled(log::Level::Info));
}

}  // namespace
}  // namespace korva::engine
