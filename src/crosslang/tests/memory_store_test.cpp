/*
 * Tests ConversationMemory against a real StoreService in a temporary folder: reading and saving
 * the data key of korva.json, portable placement, copying aside unreadable data, logged failures,
 * concurrent writers and the helpers that announce changes. The fixture builds the store service
 * lazily with a one-hour save delay, so saves stay pending until flush_all writes them. Warnings
 * are captured through an in-memory log sink and filtered to the conversation target. deps() reads
 * portable_ on each call, so a test can change placement after building the memory.
 */
#include "crosslang/memory_store.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "platform/sim/system_settings_sim.h"

namespace korva::crosslang {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Fixed wall time in seconds; it appears in stamped entries and in the name of the corrupt copy.
constexpr std::int64_t kNow = 1'700'000'000;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MemoryStoreTest : public ::testing::Test {
 protected:
  // Only the data subfolder is created; the store service is built on the first stores() call.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-memory-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    clock_->set_wall(WallTime(std::chrono::seconds(kNow)));
    sink_ = std::make_shared<log::MemorySink>();
    sink_id_ = log::add_sink(sink_);
  }
  void TearDown() override {
    log::remove_sink(sink_id_);
    stores_.reset();
    fs::remove_all(dir_);
  }

  // Created lazily so a test can set portable_ or write a file before the service exists; it gets
  // the fake clock.
  shell::StoreService& stores() {
    if (!stores_)
      stores_ = std::make_unique<shell::StoreService>(
          shell::StoreServiceOptions{.base_dir = dir_ / "data", .save_delay = 1h, .clock = clock_});
    return *stores_;
  }

  MemoryDeps deps() {
    MemoryDeps d;
    d.open_store = [this](const fs::path& p) { return stores().open(p); };
    d.portable_dir = [this] { return portable_; };
    d.emit_changed = [this] { ++events_; };
    d.system = system_;
    d.clock = clock_;
    return d;
  }

  // Opens the same file the memory uses: inside portable_ when set, otherwise korva.json in the
  // data folder; the dereference assumes the open succeeds.
  std::shared_ptr<shell::Store> store() { return *stores().open(portable_ ? *portable_ / "korva.json" : "korva.json"); }

  // Keeps only warnings under the conversation target, so other logging does not change the
  // expected counts.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& l : sink_->lines())
      if (l.level == log::Level::Warn && l.target == kConversationTarget) out.push_back(l.message);
    return out;
  }

  // Copies are named korva.json.data-corrupt- followed by the clock's seconds and .json.
  std::vector<fs::path> corrupt_copies(const fs::path& dir) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("korva.json.data-corrupt-")) out.push_back(e.path());
    return out;
  }

  fs::path dir_;
  std::optional<fs::path> portable_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<platform::sim::SimSystemSettings> system_ = std::make_shared<platform::sim::SimSystemSettings>();
  std::unique_ptr<shell::StoreService> stores_;
  std::shared_ptr<log::MemorySink> sink_;
  int sink_id_ = 0;
  std::atomic<int> events_ = 0;
};

// Without a file, load returns the default record and creates nothing; after a flush the saved
// value has defaults spelled out, read_context omitted and user_language null.
TEST_F(MemoryStoreTest, NoStoreFileIsTheEmptyMemoryAndAChangeIsStoredSorted) {
  ConversationMemory memory(deps());
  EXPECT_EQ(memory.load(), KorvaData{});
  EXPECT_FALSE(fs::exists(dir_ / "data" / "korva.json"));

  memory.update([](KorvaData& d) { d.back_translation = false; });
  EXPECT_EQ(events_, 0);  // update() announces nothing by itself
  EXPECT_FALSE(memory.load().back_translation);
  stores().flush_all();
  json file = json::parse(read_file(dir_ / "data" / "korva.json"));
  EXPECT_EQ(file["data"].dump(),
            R"({"back_translation":false,"conversations":{},"defaults_applied":false,"recent_languages":[],"user_language":null})");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(MemoryStoreTest, PortableModePlacesTheStoreInThePortableFolder) {
  ConversationMemory memory(deps());
  EXPECT_EQ(memory.store_path(), fs::path("korva.json"));
  portable_ = dir_ / "Data";
  EXPECT_EQ(memory.store_path(), dir_ / "Data" / "korva.json");  // asked again at every use
  memory.update([](KorvaData& d) { d.user_language = "fr"; });
  stores().flush_all();
  EXPECT_TRUE(fs::exists(dir_ / "Data" / "korva.json"));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "korva.json"));
}

// The source in the wrong case makes the stored value unreadable. The first load copies it aside
// with the clock time in the name and logs one warning naming that path; the second load makes no
// second copy.
TEST_F(MemoryStoreTest, UnreadableDataIsCopiedAsideOnceBeforeItIsReplaced) {
  const std::string damaged =
      R"({"conversations":{"x|y":{"app":"x","title":"y","language":"fr","source":"Detected","updated_at":1}}})";
  std::ofstream(dir_ / "data" / "korva.json") << R"({"data":)" << damaged << R"(,"voice":{"spoken_language":"de"}})";
  ConversationMemory memory(deps());

  EXPECT_EQ(memory.load(), KorvaData{});
  EXPECT_EQ(memory.load(), KorvaData{});
  std::vector<fs::path> copies = corrupt_copies(dir_ / "data");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename(), fs::path("korva.json.data-corrupt-1700000000.json"));
  EXPECT_EQ(json::parse(read_file(copies[0])), json::parse(damaged));
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find(copies[0].string()), std::string::npos) << warnings()[0];

  // The next change replaces the damaged value; the copy stays, the other key too.
  memory.update([](KorvaData& d) { d.user_language = "en"; });
  EXPECT_EQ(memory.load().user_language, "en");
  EXPECT_EQ(store()->get("voice"), json::parse(R"({"spoken_language":"de"})"));
  EXPECT_EQ(corrupt_copies(dir_ / "data").size(), 1u);

  // A later run meeting the same damaged value again keeps no second copy.
  store()->set("data", json::parse(damaged));
  // Moving the clock on would give a new copy a different name, so finding still one copy shows
  // the identical value is recognised rather than colliding by name.
  clock_->set_wall(WallTime(std::chrono::seconds(kNow + 60)));
  EXPECT_EQ(memory.load(), KorvaData{});
  EXPECT_EQ(corrupt_copies(dir_ / "data").size(), 1u);
}

// The wrong type for read_context makes the value unreadable, and the copy cannot be written into
// a missing folder; the update then runs but its save is refused, so the damaged value stays.
TEST_F(MemoryStoreTest, AValueThatCouldNotBeCopiedIsNeverReplaced) {
  // The store's folder does not exist, so nothing can be written beside it.
  portable_ = dir_ / "gone";
  store()->set("data", json::parse(R"({"read_context":"no"})"));
  ConversationMemory memory(deps());
  memory.update([](KorvaData& d) { d.user_language = "en"; });
  EXPECT_EQ(store()->get("data"), json::parse(R"({"read_context":"no"})"));
  ASSERT_EQ(warnings().size(), 3u);  // the copy failing at the load and at the save, the refused save
  EXPECT_TRUE(warnings().back().starts_with("korva: could not save memory: ")) << warnings().back();
}

TEST_F(MemoryStoreTest, StoreAndSerializeFailuresAreLoggedNotReturned) {
  MemoryDeps d = deps();
  d.open_store = [](const fs::path&) -> std::expected<std::shared_ptr<shell::Store>, std::string> {
    return std::unexpected(std::string("disk on fire"));
  };
  ConversationMemory broken(std::move(d));
  bool ran = false;
  // The update function still runs even though the store never opens; the load falls back to empty
  // memory and the save logs the store error.
  broken.update([&](KorvaData&) { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"korva: store unavailable, using empty memory",
                                                  "korva: could not save memory: disk on fire"}));

  ConversationMemory memory(deps());
  memory.update([](KorvaData& data) { data.user_language = "fr"; });
  // A value that fails to serialize is not stored: load still gives the earlier fr, and the
  // warning names the field.
  memory.update([](KorvaData& data) { data.user_language = std::string("\xC3"); });
  EXPECT_EQ(memory.load().user_language, "fr");
  EXPECT_EQ(warnings().back(), "korva: could not serialize memory: invalid UTF-8 in user_language");
}

// Eight threads each add 25 distinct conversations; 200 entries, below the 500 cap, show no update
// was lost between its load and save.
TEST_F(MemoryStoreTest, ConcurrentWritersLoseNoChange) {
  ConversationMemory memory(deps());
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&memory, t] {
      for (int i = 0; i < 25; ++i) {
        std::string id = "app|" + std::to_string(t) + "-" + std::to_string(i);
        memory.update([&](KorvaData& d) {
          d.set_conversation_language({id, "app", id}, "fr", ConversationLanguageSource::Detected, i);
        });
      }
    });
  }
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(memory.load().conversations.size(), 200u);
}

// The exception passes through to the caller, and the lock is released so the next update
// proceeds.
TEST_F(MemoryStoreTest, ALockHolderThatThrowsDoesNotBlockTheNextWriter) {
  ConversationMemory memory(deps());
  EXPECT_THROW(memory.update([](KorvaData&) { throw std::runtime_error("boom"); }), std::runtime_error);
  memory.update([](KorvaData& d) { d.read_context = false; });
  EXPECT_FALSE(memory.load().read_context);
}

// remember_detected_language stamps the clock's time, normalises fr-FR to fr and announces only
// when the record changed; a repeat still marks the store dirty, and a detection after a choice
// changes nothing and emits nothing.
TEST_F(MemoryStoreTest, RememberDetectedLanguageSavesAlwaysAnnouncesOnlyChanges) {
  ConversationMemory memory(deps());
  ConversationKey key{"whatsapp|anna", "WhatsApp", "Anna"};
  memory.remember_detected_language(key, "fr-FR");
  EXPECT_EQ(events_, 1);
  KorvaData d = memory.load();
  EXPECT_EQ(d.conversations.at(key.id),
            (ConversationEntry{"WhatsApp", "Anna", "fr", ConversationLanguageSource::Detected, kNow, std::nullopt}));
  EXPECT_EQ(d.recent_languages, (std::vector<std::string>{"fr"}));

  stores().flush_all();
  ASSERT_FALSE(store()->dirty());
  memory.remember_detected_language(key, "fr");
  EXPECT_EQ(events_, 1);
  EXPECT_TRUE(store()->dirty());  // stored again all the same

  memory.update([&](KorvaData& data) {
    data.set_conversation_language(key, "de", ConversationLanguageSource::Chosen, kNow);
  });
  memory.remember_detected_language(key, "es");
  EXPECT_EQ(events_, 1);
  EXPECT_EQ(memory.load().conversations.at(key.id).language, "de");
}

// note_defaults_applied returns true only while the flag is unset, yet saves on every call and
// never emits.
TEST_F(MemoryStoreTest, DefaultsAreNotedOncePerStoreAndSavedEveryStart) {
  ConversationMemory memory(deps());
  EXPECT_TRUE(memory.note_defaults_applied());
  EXPECT_TRUE(memory.load().defaults_applied);
  stores().flush_all();
  EXPECT_FALSE(memory.note_defaults_applied());
  EXPECT_TRUE(store()->dirty());
  EXPECT_EQ(events_, 0);
}

}  // namespace
}  // namespace korva::crosslang
