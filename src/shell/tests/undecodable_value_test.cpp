/*
 * Tests keep_undecodable_value against a store named korva.json in a fresh temporary folder. It
 * checks the copy's name and contents, that a value kept before is skipped, how names already
 * taken in the same second are numbered, and the error for a folder that cannot be listed. The
 * service is reset before the folder is removed.
 */
#include "shell/undecodable_value.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/store.h"

namespace korva::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UndecodableValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-undecodable-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    stores_ = std::make_unique<StoreService>(StoreServiceOptions{.base_dir = dir_});
    store_ = *stores_->open("korva.json");
  }
  void TearDown() override {
    stores_.reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::unique_ptr<StoreService> stores_;
  std::shared_ptr<Store> store_;
};

TEST_F(UndecodableValueTest, KeepsEachValueOnceUnderAFreeName) {
  // 1,700,000,000 seconds since the epoch becomes the time part of the copy's name.
  WallTime at(std::chrono::seconds(1'700'000'000));
  json first = json::parse(R"({"read_context":"no"})");
  auto kept = keep_undecodable_value(*store_, "data", first, at);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(*kept);
  EXPECT_EQ(**kept, dir_ / "korva.json.data-corrupt-1700000000.json");
  EXPECT_EQ(json::parse(read(**kept)), first);

  // The same value again, later: already kept.
  kept = keep_undecodable_value(*store_, "data", first, at + std::chrono::hours(1));
  // Matching is by text, not by time, so the later call finds the first copy and writes nothing.
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);

  // Another value in the same second, and the same value under another key.
  kept = keep_undecodable_value(*store_, "data", json::array(), at);
  ASSERT_TRUE(kept && *kept);
  // The array's text differs and the plain name for that second is taken, so the copy gets the -2
  // suffix.
  EXPECT_EQ(**kept, dir_ / "korva.json.data-corrupt-1700000000-2.json");
  kept = keep_undecodable_value(*store_, "voice", first, at);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, dir_ / "korva.json.voice-corrupt-1700000000.json");
  EXPECT_EQ(json::parse(read(dir_ / "korva.json.data-corrupt-1700000000.json")), first);
}

TEST_F(UndecodableValueTest, AFolderThatCannotBeReadIsAnError) {
  // Opening a store in a folder that does not exist succeeds; only listing that folder fails.
  auto elsewhere = *stores_->open(dir_ / "missing" / "korva.json");
  auto kept = keep_undecodable_value(*elsewhere, "data", json(1), WallTime{});
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().find("missing"), std::string::npos) << kept.error();
}

}  // namespace
}  // namespace korva::shell
