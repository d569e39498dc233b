/*
 * Tests the once-only record of the portable data folder: a path, or the choice of none, can be
 * recorded a single time and then stays fixed. The fixture clears the record before and after each
 * test, so no test sees another's state. Concurrent recorders get exactly one success, and
 * detect_portable_data_dir_once runs its detector at most once, even when raced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/portable_data.h"

namespace korva {
namespace {

class PortableData : public ::testing::Test {
 protected:
  // Clearing first is needed: the first test checks that nothing is recorded yet.
  void SetUp() override { reset_portable_data_dir_for_tests(); }
  void TearDown() override { reset_portable_data_dir_for_tests(); }
};

TEST_F(PortableData, EmptyUntilRecordedThenFixed) {
  EXPECT_FALSE(portable_data_dir_recorded());
  EXPECT_EQ(portable_data_dir(), std::nullopt);
  EXPECT_TRUE(record_portable_data_dir(std::filesystem::path("/opt/korva/Data")));
  EXPECT_TRUE(portable_data_dir_recorded());
  EXPECT_FALSE(record_portable_data_dir(std::filesystem::path("/elsewhere")));
  // Once a path is recorded, recording nullopt is refused too; it does not clear the record.
  EXPECT_FALSE(record_portable_data_dir(std::nullopt));
  EXPECT_EQ(portable_data_dir(), std::filesystem::path("/opt/korva/Data"));
}

TEST_F(PortableData, OffIsRecordedToo) {
  EXPECT_TRUE(record_portable_data_dir(std::nullopt));
  EXPECT_TRUE(portable_data_dir_recorded());
  EXPECT_FALSE(record_portable_data_dir(std::filesystem::path("/late")));
  EXPECT_EQ(portable_data_dir(), std::nullopt);
}

TEST_F(PortableData, ConcurrentRecordersAgreeOnOneWinner) {
  std::vector<std::thread> threads;
  std::atomic<int> winners = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &winners] {
      // Eight threads race with paths /d/0 to /d/7; only the one whose record returns true counts.
      if (record_portable_data_dir(std::filesystem::path("/d") / std::to_string(i))) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_TRUE(portable_data_dir());
  // Which thread won is not known, so only the shared parent folder is checked.
  EXPECT_EQ(portable_data_dir()->parent_path(), std::filesystem::path("/d"));
}

TEST_F(PortableData, DetectionRunsOnceEvenWhenRaced) {
  std::atomic<int> runs = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&runs] {
      detect_portable_data_dir_once([&runs]() -> std::optional<std::filesystem::path> {
        ++runs;
        return std::filesystem::path("/x/Data");
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(portable_data_dir(), std::filesystem::path("/x/Data"));
  // After a detection this call returns without running its function, even one that would record
  // nothing.
  detect_portable_data_dir_once([&runs] { ++runs; return std::optional<std::filesystem::path>(); });
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace korva
