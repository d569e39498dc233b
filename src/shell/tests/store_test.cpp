/*
 * Tests the store service against a real temporary folder: opening paths, debounced background
 * saves, the written format and permissions, damaged and unreadable files, retries and concurrent
 * sets. Each test gets its own folder and a fake clock that it shares with the service. A test
 * moves the save deadline by advancing clock_, then gives the saver thread a short real sleep or
 * polls the file. Results are checked by reading the file back with the JSON library.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "shell/store.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using korva::FakeClock;
using korva::shell::StoreLoad;
using korva::shell::StoreService;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korva-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Gives the owner full access to the folder again before removing it, so remove_all can list and
  // delete it even after a test changed permissions.
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // Every service built here reads time from clock_, so real time alone does not trigger a save;
  // the default delay is 100 ms.
  std::unique_ptr<StoreService> service(std::chrono::milliseconds delay = 100ms) {
    return std::make_unique<StoreService>(
        korva::shell::StoreServiceOptions{.base_dir = dir_, .save_delay = delay, .clock = clock_});
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // Waits (really) for the saver thread to write `path` with `key` in it.
  static bool wait_for_key(const fs::path& p, const std::string& key) {
    for (int i = 0; i < 2000; ++i) {
      auto doc = nlohmann::json::parse(read(p), nullptr, false);
      if (!doc.is_discarded() && doc.contains(key)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  fs::path dir_;
  // Shared with each service, so advance() drives its save timers.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

}  // namespace

TEST_F(StoreTest, MissingFileGivesEmptyStoreAndOneStorePerPath) {
  auto svc = service();
  auto a = svc->open("settings_store.json");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)->load_state(), StoreLoad::Missing);
  EXPECT_FALSE((*a)->get("settings").has_value());
  (*a)->set("settings", {{"x", 1}});
  // This absolute path, with a sub/.. step through a folder that does not exist, names the same
  // file as the relative name above.
  auto b = svc->open(dir_ / "sub" / ".." / "settings_store.json");
  ASSERT_TRUE(b.has_value());
  // Compares the pointers held by the two results, not the stored data, so equality means one
  // shared object.
  EXPECT_EQ(a->get(), b->get()) << "a relative and an absolute path of one file share one store";
  EXPECT_EQ((*b)->get("settings"), (nlohmann::json{{"x", 1}}));
  EXPECT_FALSE(fs::exists(dir_ / "settings_store.json")) << "nothing is written before the delay";
}

TEST_F(StoreTest, OpenFailsWithoutABaseFolderForRelativePaths) {
  // With an empty base folder only absolute paths can be opened.
  StoreService svc({.base_dir = {}, .save_delay = 100ms, .clock = clock_});
  auto r = svc.open("settings_store.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(svc.open(dir_ / "abs.json").has_value());
}

TEST_F(StoreTest, SaveIsDebouncedToTheDelayAfterTheLastSet) {
  auto svc = service(100ms);
  auto s = *svc->open("k.json");
  fs::path file = dir_ / "k.json";
  s->set("a", 1);
  clock_->advance(60ms);
  s->set("b", 2);  // pushes the save out to 160 ms
  // Timeline so far: set a at 0 ms, set b at 60 ms moves the deadline to 160 ms, and the clock now
  // reads 120 ms.
  clock_->advance(60ms);
  // The real sleep gives the saver thread time to run if it wrongly treated the deadline as
  // passed.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(fs::exists(file)) << "saved before 100 ms had passed after the last set";
  // Fake time reaches 170 ms, past the 160 ms deadline.
  clock_->advance(50ms);
  ASSERT_TRUE(wait_for_key(file, "b"));
  auto doc = nlohmann::json::parse(read(file));
  EXPECT_EQ(doc, (nlohmann::json{{"a", 1}, {"b", 2}}));
  // dirty() may clear just after the file appears, so it is polled as well.
  for (int i = 0; i < 2000 && s->dirty(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(s->dirty()) << "the save is recorded once the file is in place";
}

TEST_F(StoreTest, WrittenFileReadsBackWithKeysInByteOrder) {
  {
    auto svc = service();
    auto s = *svc->open("order.json");
    s->set("zeta", 1);
    // 0.7f is not exactly 0.7 as a double; the read-back below compares against the float widened
    // to double.
    s->set("Alpha", {{"b", 0.7f}, {"a", nullptr}});
    s->set("alpha", "é");
  }  // the service's end flushes
  std::string text = read(dir_ / "order.json");
  // Keys are ordered by byte value: 'A' (0x41) comes before 'a' (0x61), and both come before 'z'.
  EXPECT_LT(text.find("\"Alpha\""), text.find("\"alpha\""));
  EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\""));
  auto svc = service();
  auto s = *svc->open("order.json");
  EXPECT_EQ(s->load_state(), StoreLoad::Loaded);
  EXPECT_EQ(s->get("alpha"), nlohmann::json("é"));
  EXPECT_EQ(s->get("Alpha")->at("b").get<double>(), static_cast<double>(0.7f));
  EXPECT_FALSE(fs::exists(dir_ / ("order.json.tmp-" + std::to_string(::getpid()))))
      << "the temporary file is renamed away";
}

TEST_F(StoreTest, SaveKeepsTheFilesPermissions) {
  write(dir_ / "p.json", "{}");
  // Mode 0600, narrower than a newly created file would usually get.
  fs::permissions(dir_ / "p.json", fs::perms::owner_read | fs::perms::owner_write);
  auto svc = service();
  auto s = *svc->open("p.json");
  s->set("k", 1);
  ASSERT_TRUE(s->save().has_value());
  EXPECT_EQ(fs::status(dir_ / "p.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreTest, FlushAllSavesPendingChangesAtOnce) {
  // A one-hour delay keeps the background saver idle, so only flush_all can write the file.
  auto svc = service(std::chrono::hours(1));
  auto s = *svc->open("f.json");
  s->set("k", "v");
  EXPECT_TRUE(s->dirty());
  svc->flush_all();
  EXPECT_FALSE(s->dirty());
  EXPECT_EQ(nlohmann::json::parse(read(dir_ / "f.json")), (nlohmann::json{{"k", "v"}}));
}

TEST_F(StoreTest, UnparseableFileIsCopiedAsideBeforeItIsReplaced) {
  const std::string damaged = "{\"settings\": {\"theme\": \"dark\",";  // cut off
  // Valid JSON, but nested deeper than anything the program will build.
  const std::string too_deep = "{\"settings\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  // The four cases are truncated JSON, a top-level array, an empty file and too deep nesting. Each
  // case gets a fresh folder so set-aside copies from earlier cases do not mix in.
  for (const std::string& bad : {damaged, std::string("[1,2]"), std::string(""), too_deep}) {
    SCOPED_TRACE(bad.substr(0, 40));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write(dir_ / "s.json", bad);
    auto svc = service();
    auto s = *svc->open("s.json");
    EXPECT_EQ(s->load_state(), StoreLoad::SetAside);
    EXPECT_FALSE(s->get("settings").has_value());
    ASSERT_FALSE(s->set_aside_path().empty());
    EXPECT_EQ(s->set_aside_path().parent_path(), dir_);
    // rfind with position 0 tests that the file name starts with s.json.corrupt-.
    EXPECT_EQ(s->set_aside_path().filename().string().rfind("s.json.corrupt-", 0), 0u);
    EXPECT_EQ(read(s->set_aside_path()), bad) << "the copy keeps the damaged bytes";
    s->set("settings", 1);
    ASSERT_TRUE(s->save().has_value());
    EXPECT_EQ(nlohmann::json::parse(read(dir_ / "s.json")), (nlohmann::json{{"settings", 1}}));
    // Saving over the store file leaves the set-aside copy untouched.
    EXPECT_EQ(read(s->set_aside_path()), bad);
  }
}

TEST_F(StoreTest, FileThatCannotBeReadIsNeverReplaced) {
  if (::geteuid() == 0) {
    // Root reads any file regardless of mode; a folder in its place cannot be read either way.
    fs::create_directories(dir_ / "s.json");
  } else {
    write(dir_ / "s.json", "{\"keep\": true}");
    fs::permissions(dir_ / "s.json", fs::perms::none);
  }
  // A 1 ms delay lets the background saver try, and fail, once the clock moves a second ahead.
  auto svc = service(1ms);
  auto s = *svc->open("s.json");
  EXPECT_EQ(s->load_state(), StoreLoad::Unreadable);
  s->set("settings", 1);
  EXPECT_EQ(s->get("settings"), nlohmann::json(1)) << "the store still works in memory";
  // An explicit save on an unreadable store reports an error instead of overwriting the file.
  EXPECT_FALSE(s->save().has_value());
  clock_->advance(1s);
  std::this_thread::sleep_for(20ms);
  svc->flush_all();
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::is_directory(dir_ / "s.json"));
  } else {
    // Read permission is restored only to check that the contents kept their original bytes.
    fs::permissions(dir_ / "s.json", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(read(dir_ / "s.json"), "{\"keep\": true}");
  }
}

TEST_F(StoreTest, FailedSaveIsRetriedLater) {
  auto svc = service(10ms);
  fs::create_directories(dir_ / "blocked");
  auto s = *svc->open(dir_ / "blocked" / "x.json");
  // A folder where the file must go makes every rename fail.
  fs::create_directories(dir_ / "blocked" / "x.json" / "inner");
  s->set("k", 1);
  auto r = s->save();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("x.json"), std::string::npos);
  EXPECT_TRUE(s->dirty());
  fs::remove_all(dir_ / "blocked" / "x.json");
  // Advances 5 s per step, for up to 200 steps, so any retry wait the saver uses runs out; the
  // real sleeps let the saver run.
  for (int i = 0; i < 200 && s->dirty(); ++i) {
    clock_->advance(5s);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(s->dirty());
  EXPECT_EQ(nlohmann::json::parse(read(dir_ / "blocked" / "x.json")), (nlohmann::json{{"k", 1}}));
}

TEST_F(StoreTest, ConcurrentSetsAreAtomicAndAllArriveInTheFile) {
  auto svc = service(5ms);
  auto s = *svc->open("c.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each set their own key 200 times and advance the clock every 50 sets, so saves
    // run while sets continue.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        s->set("t" + std::to_string(t), i);
        if (i % 50 == 0) clock_->advance(10ms);
      }
    });
  }
  for (auto& th : threads) th.join();
  svc->flush_all();
  auto doc = nlohmann::json::parse(read(dir_ / "c.json"));
  // Each key's last value, 199, must be in the flushed file.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(doc["t" + std::to_string(t)], 199);
}
