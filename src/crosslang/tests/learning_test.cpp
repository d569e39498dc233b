/*
 * Drives learn_from_conversation against a ConversationMemory whose store service writes
 * korva.json in a per-test temporary directory. The clock is fake and fixed at kNow, and the
 * scorer always names French and records each text it is given. The fixture's learn helper
 * forwards the read, the remember flag and the user's language, and remember seeds a known French
 * conversation first. Tests then check which reads are usable, what the detector sees, and when a
 * language or tone is stored, kept or announced. They look at the memory, the stored file, the
 * store's dirty flag and the count of change announcements.
 */
#include "crosslang/learning.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/system_settings_sim.h"

namespace korva::crosslang {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Fixed wall-clock seconds: stored updated_at values equal it, and remember() backdates its seed
// by 100.
constexpr std::int64_t kNow = 1'700'000'000;

// Always sure of one language; remembers what it was shown.
class OneLanguageScorer final : public LanguageScorer {
 public:
  // Keeps only a view of the code; the fixture passes a string literal, which outlives the scorer.
  explicit OneLanguageScorer(std::string_view language) : language_(language) {}
  std::vector<LanguageConfidence> confidences(std::string_view text) const override {
    std::lock_guard lock(mu_);
    seen_.emplace_back(text);
    std::vector<LanguageConfidence> out;
    // Every detection code gets a confidence, 1.0 for the chosen language and 0.0 for the rest.
    // The stable sort puts the chosen one first and leaves the others in kDetectionLanguages
    // order.
    for (std::string_view code : kDetectionLanguages) out.push_back({code, code == language_ ? 1.0 : 0.0});
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
    return out;
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::string_view language_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> seen_;
};

// The flag marks who sent a message: true for the other side and false for the user, as these
// tests use it.
ConversationRead::Message in(std::string text) { return {std::move(text), true}; }
ConversationRead::Message out(std::string text) { return {std::move(text), false}; }

class LearningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("korva-learning-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    clock_->set_wall(WallTime(std::chrono::seconds(kNow)));
    // A one-hour save delay keeps changes pending, so tests can inspect dirty() and decide when
    // flush_all writes the file.
    stores_ = std::make_unique<shell::StoreService>(
        shell::StoreServiceOptions{.base_dir = dir_, .save_delay = 1h, .clock = clock_});
    MemoryDeps d;
    d.open_store = [this](const fs::path& p) { return stores_->open(p); };
    d.portable_dir = [] { return std::optional<fs::path>(); };
    // Counts change announcements; tests compare it to see whether learning announced anything.
    d.emit_changed = [this] { ++events_; };
    d.system = std::make_shared<platform::sim::SimSystemSettings>();
    d.clock = clock_;
    memory_ = std::make_unique<ConversationMemory>(std::move(d));
  }
  void TearDown() override {
    // The memory is destroyed first because its open_store callback reaches into stores_.
    memory_.reset();
    stores_.reset();
    fs::remove_all(dir_);
  }

  std::shared_ptr<shell::Store> store() { return *stores_->open("korva.json"); }

  // The stored conversation, read back from the file itself.
  json stored_conversation(const std::string& id) {
    stores_->flush_all();
    std::ifstream file(dir_ / "korva.json");
    std::stringstream ss;
    ss << file.rdbuf();
    // An absent conversation id yields null, while a missing data or conversations key throws.
    return json::parse(ss.str()).at("data").at("conversations").value(id, json());
  }

  std::optional<std::string> learn(const ConversationRead& read, bool remember = true, std::string_view user = "en") {
    // Passes scorer_, so detection always answers French and logs its input.
    return learn_from_conversation(*memory_, key_, read, user, remember, scorer_);
  }

  // Seeds a remembered French conversation.
  void remember(std::optional<ConversationTone> tone = std::nullopt) {
    memory_->update([&](KorvaData& d) {
      // Creates the entry, detected as French at kNow - 100; the next line's at() relies on it
      // existing.
      d.set_conversation_language(key_, "fr", ConversationLanguageSource::Detected, kNow - 100);
      d.conversations.at(key_.id).tone = std::move(tone);
    });
  }

  fs::path dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<shell::StoreService> stores_;
  std::unique_ptr<ConversationMemory> memory_;
  std::atomic<int> events_ = 0;
  OneLanguageScorer scorer_{"fr"};
  const ConversationKey key_{"whatsapp|anna", "WhatsApp", "Anna"};
};

// Three casual French messages with a familiar address.
const ConversationRead kCasualRead{{out("Salut"), in("mdr t'es où"), in("tu viens ce soir"), in("ouais grave")}, {}};

TEST_F(LearningTest, AReadMustHaveIncomingMessagesAndAKnownUserSide) {
  struct Case {
    ConversationRead read;
    bool usable;
  };
  // Per these cases, a usable read needs at least one incoming message plus either an outgoing
  // message or a second field such as " @anna". "Anna" does not count, and a read with no incoming
  // message is never usable.
  const Case cases[] = {
      {{{in("tu viens ce soir"), in("ouais grave")}, std::nullopt}, false},
      {{{in("tu viens ce soir")}, std::string("Anna")}, false},
      {{{in("tu viens ce soir")}, std::string(" @anna")}, true},
      {{{out("Salut"), in("tu viens ce soir")}, std::nullopt}, true},
      {{{out("Salut"), out("ça va ?")}, std::string("@anna")}, false},
      {{{}, std::string("@anna")}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::optional<std::string> learned = learn(cases[i].read);
    EXPECT_EQ(learned.has_value(), cases[i].usable) << "case " << i;
  }
  // The unusable reads asked nothing of the detector.
  EXPECT_EQ(scorer_.seen().size(), 2u);
}

TEST_F(LearningTest, UnusableReadTouchesNothing) {
  // Nothing was loaded or saved: there is no file, no data key and no announcement.
  EXPECT_EQ(learn({{in("tu viens ce soir"), in("mdr")}, std::nullopt}), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "korva.json"));
  EXPECT_FALSE(store()->get("data"));
  EXPECT_EQ(events_, 0);
}

TEST_F(LearningTest, DetectionReadsTheNewestIncomingMessagesWithinItsBudget) {
  // The newest message is always taken, however long.
  learn({{out("hi"), in(std::string(5000, 'a'))}, {}});
  // Two messages of 700 characters: only the newer fits.
  learn({{in(std::string(700, 'b')), out("hi"), in(std::string(700, 'c'))}, {}});
  // 600 + 1 and 598 + 1 fit exactly; the user's own messages are skipped.
  learn({{in("older"), in(std::string(598, 'd')), out("mine"), in(std::string(600, 'e'))}, {}});
  // One detector call per usable read, and each call receives only incoming text.
  std::vector<std::string> seen = scorer_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::string(5000, 'a'));
  // 700 + 1 and 700 + 1 make 1402, more than fits, so only the newer message is read.
  EXPECT_EQ(seen[1], std::string(700, 'c'));
  // The chosen messages are joined oldest first with a single space; "older" did not fit.
  EXPECT_EQ(seen[2], std::string(598, 'd') + " " + std::string(600, 'e'));
}

TEST_F(LearningTest, TheUsersOwnLanguageTeachesNothing) {
  // fr-CA shares its base with the detected fr, so nothing is returned, stored or announced.
  EXPECT_EQ(learn(kCasualRead, true, "fr-CA"), std::nullopt);
  EXPECT_TRUE(memory_->load().conversations.empty());
  EXPECT_EQ(events_, 0);
}

TEST_F(LearningTest, LearnsLanguageAndDistinctiveToneIntoTheStore) {
  EXPECT_EQ(learn(kCasualRead), "fr");
  EXPECT_EQ(events_, 2);  // the new language, then the tone
  // Read back from the flushed file, so the check covers what persists, including the tone's full
  // profile and source.
  json entry = stored_conversation(key_.id);
  EXPECT_EQ(entry.at("language"), "fr");
  EXPECT_EQ(entry.at("updated_at"), kNow);
  EXPECT_EQ(entry.at("tone"), json::parse(R"({
    "profile": {"language": "fr", "register": "casual", "address": "familiar", "emoji": "none", "length": "short",
                "lowercase": true, "final_period": false, "bare_endings": true, "expressive": false,
                "laughter": "mdr", "samples": 3},
    "source": "detected", "updated_at": 1700000000})"));
}

TEST_F(LearningTest, WithoutRememberingOnlyAKnownConversationGetsATone) {
  // For an unknown conversation with remember false, the language is still returned but no entry
  // is created.
  EXPECT_EQ(learn(kCasualRead, false), "fr");
  EXPECT_TRUE(memory_->load().conversations.empty());
  EXPECT_EQ(events_, 0);
  EXPECT_TRUE(store()->get("data"));  // loaded and saved all the same

  // Once the conversation is known, the same call stores a tone with one announcement. The
  // language was already French, so it adds no announcement of its own.
  remember();
  EXPECT_EQ(learn(kCasualRead, false), "fr");
  EXPECT_EQ(events_, 1);
  const ConversationEntry entry = memory_->load().conversations.at(key_.id);
  ASSERT_TRUE(entry.tone);
  EXPECT_EQ(entry.tone->profile.register_, Register::Casual);
  // The entry's updated_at moves to kNow, past the seed's kNow - 100.
  EXPECT_EQ(entry.updated_at, kNow);
}

TEST_F(LearningTest, OnlyDistinctiveProfilesAreStored) {
  remember();
  // Two samples, one with an emoji: neutral, no address, emoji lots, but too few samples.
  EXPECT_EQ(learn({{out("Salut"), in("Bonjour"), in("Merci \U0001F600")}, {}}, false), "fr");
  // The seeded conversation keeps no tone, and nothing is announced.
  EXPECT_FALSE(memory_->load().conversations.at(key_.id).tone);
  EXPECT_EQ(events_, 0);

  // Three such samples with one emoji: score 1/3, neutral, emoji some: stored.
  EXPECT_EQ(learn({{out("Salut"), in("Bonjour"), in("Merci \U0001F600"), in("Bonne soirée")}, {}}, false), "fr");
  std::optional<ConversationTone> tone = memory_->load().conversations.at(key_.id).tone;
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->profile.register_, Register::Neutral);
  EXPECT_EQ(tone->profile.emoji, EmojiUse::Some);
  EXPECT_EQ(tone->profile.samples, 3u);
  EXPECT_EQ(events_, 1);
}

TEST_F(LearningTest, AChosenToneIsNeverReplaced) {
  // A Chosen tone with a formal register, unlike the casual one this read would produce.
  ToneProfile picked;
  picked.register_ = Register::Formal;
  remember(ConversationTone{picked, ToneSource::Chosen, kNow - 50});
  EXPECT_EQ(learn(kCasualRead), "fr");
  // The chosen tone survives exactly, time included, even though the language is still returned.
  EXPECT_EQ(memory_->load().conversations.at(key_.id).tone, (ConversationTone{picked, ToneSource::Chosen, kNow - 50}));
  EXPECT_EQ(events_, 0);
}

TEST_F(LearningTest, AnIdenticalProfileIsSavedWithoutAnnouncement) {
  remember();
  learn(kCasualRead, false);
  ASSERT_EQ(events_, 1);
  const ConversationEntry first = memory_->load().conversations.at(key_.id);

  // Moves the clock a minute on and writes everything, so a later dirty() shows a fresh save.
  clock_->set_wall(WallTime(std::chrono::seconds(kNow + 60)));
  stores_->flush_all();
  ASSERT_FALSE(store()->dirty());
  learn(kCasualRead, false);
  EXPECT_EQ(events_, 1);
  EXPECT_TRUE(store()->dirty());  // saved all the same
  // The entry still carries kNow times, so an identical profile is written again without bumping
  // updated_at.
  EXPECT_EQ(memory_->load().conversations.at(key_.id), first);

  // One more sample changes the profile, and its time.
  ConversationRead more = kCasualRead;
  more.messages.push_back(in("jsp"));
  learn(more, false);
  EXPECT_EQ(events_, 2);
  const ConversationEntry second = memory_->load().conversations.at(key_.id);
  EXPECT_EQ(second.tone->profile.samples, 4u);
  EXPECT_EQ(second.tone->updated_at, kNow + 60);
  EXPECT_EQ(second.updated_at, kNow + 60);
}

TEST_F(LearningTest, ToneUsesTheLastThirtyIncomingMessages) {
  remember();
  ConversationRead read;
  read.messages.push_back(in("Vous êtes très aimable."));  // the oldest, dropped
  read.messages.push_back(out("Salut"));
  // Thirty newer incoming messages push the formal one out of the window.
  for (int i = 0; i < 30; ++i) read.messages.push_back(in("tu viens"));
  learn(read, false);
  const ToneProfile p = memory_->load().conversations.at(key_.id).tone->profile;
  EXPECT_EQ(p.samples, 30u);
  EXPECT_EQ(p.address, Address::Familiar);
  EXPECT_FALSE(p.final_period);
}

TEST_F(LearningTest, TheProcessDetectorRecognisesAFrenchConversation) {
  ConversationRead read{{out("Hello!"), in("Salut, tu viens ce soir ? On se retrouve au café vers huit heures."),
                         in("Ouais, je serai là avec ma sœur, elle a hâte de te voir.")},
                        {}};
  // No scorer is passed here, so learn_from_conversation's default detector runs on the real text.
  EXPECT_EQ(learn_from_conversation(*memory_, key_, read, "en", true), "fr");
  EXPECT_EQ(memory_->load().conversations.at(key_.id).tone->profile.language, "fr");
}

}  // namespace
}  // namespace korva::crosslang
