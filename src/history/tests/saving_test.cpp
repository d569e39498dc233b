// Saving entries, the job updates of an entry, and the "history-update-payload"
// event each of them sends.
#include <stdlib.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "history_fixture.h"

namespace korva::history::testing {
namespace {

// The tests run with TZ set to UTC, so titles built from timestamps come out the same on every
// machine.
class Saving : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    // The caller's TZ is kept so it can be restored; if none was set, it is unset afterwards.
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    // The manager is opened only after TZ is changed, so everything it does in these tests runs
    // under UTC.
    open();
  }
  void TearDown() override {
    // TZ is restored, or unset if it was absent, so later tests in the process do not inherit UTC.
    if (old_tz_) ::setenv("TZ", old_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    HistoryTest::TearDown();
  }
  // Builds the exact payload text expected in an event. ordered_json keeps "action" before
  // "entry", which the string comparisons depend on.
  std::string event(std::string_view action, const HistoryEntry& e) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["action"] = action;
    j["entry"] = to_json(e);
    return j.dump();
  }
  std::optional<std::string> old_tz_;
};

TEST_F(Saving, SaveGivesIdAndTitleAndAnnouncesTheStoredEntry) {
  HistoryLog log;
  HistoryEntry in;
  // Both the id of 0 and the title "ignored" must be replaced by the save.
  in.id = 0;
  in.title = "ignored";
  in.file_name = "korva-1741187220.wav";
  in.timestamp = 1741187220;
  in.transcription_text = "hello there";
  in.post_processed_text = "Hello there.";
  in.post_process_prompt = "Tidy ${output}";
  in.post_process_requested = true;
  in.language = "en";
  in.language_source = LanguageSource::Detected;
  auto saved = manager_->save_transcription(in);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->id, 1);
  // 1741187220 is 54,420 seconds after midnight of 5 March 2025 in UTC, which is 15:07, hence
  // 3:07PM. The day and the hour are padded to two characters with a space.
  EXPECT_EQ(saved->title, "Recording March  5, 2025 -  3:07PM");
  HistoryEntry expected = in;
  expected.id = 1;
  expected.title = saved->title;
  EXPECT_EQ(*saved, expected);
  // Reading the row back must give exactly what the save returned.
  EXPECT_EQ(manager_->get_entry_by_id(1).value(), expected) << "the row holds what was returned";
  // Exactly one "added" event is sent, and it carries the stored entry with its new id and title.
  EXPECT_EQ(services_.take_events(), std::vector<std::string>{event("added", expected)});
  EXPECT_TRUE(log.has("DEBUG Saved history entry with id 1"));

  // Ids are never reused after a deletion.
  auto second = manager_->save_transcription(in);
  // The second save gets id 2 and is deleted. The next save must get id 3, not reuse id 2.
  ASSERT_TRUE(manager_->delete_entry(second->id));
  EXPECT_EQ(manager_->save_transcription(in)->id, 3);
}

TEST_F(Saving, AbsentLanguageIsStoredAndSentAsNull) {
  HistoryEntry e = save("a.wav", 1741133100);
  // COALESCE turns each NULL into the text NULL, so one string shows both columns.
  EXPECT_EQ(query_one(db(), "SELECT COALESCE(language, 'NULL') || '/' || COALESCE(language_source, 'NULL') "
                            "FROM transcription_history"),
            "NULL/NULL");
  auto events = services_.take_events();
  ASSERT_EQ(events.size(), 1u);
  // The event is checked as raw text, so both language fields must appear as JSON null at the end
  // of the entry.
  EXPECT_NE(events[0].find(R"("language":null,"language_source":null})"), std::string::npos) << events[0];
  // 1741133100 is 300 seconds after midnight in UTC, which gives 12:05AM.
  EXPECT_EQ(e.title, "Recording March  5, 2025 - 12:05AM");
}

TEST_F(Saving, FailedEmissionIsLoggedAndTheSaveStands) {
  // Every emission fails from here on. The save must still be stored and returned, and the failure
  // only logged.
  services_.fail_emit = true;
  HistoryLog log;
  HistoryEntry e = save("a.wav", 100);
  EXPECT_EQ(e.id, 1);
  EXPECT_EQ(query_one(db(), "SELECT COUNT(*) FROM transcription_history"), "1");
  EXPECT_TRUE(log.has("ERROR Failed to emit history-updated event: the window is gone"));
}

TEST_F(Saving, FailedInsertStoresNothingAndSendsNothing) {
  // Dropping the table makes the insert fail before any event could be sent.
  run_sql(db(), "DROP TABLE transcription_history");
  HistoryEntry e;
  e.file_name = "a.wav";
  auto r = manager_->save_transcription(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no such table: transcription_history");
  EXPECT_TRUE(services_.take_events().empty());
}

// Writers on separate connections (saves, and clean-ups deleting) wait for
// each other instead of failing.
TEST_F(Saving, ConcurrentSavesAndCleanUpsAllSucceed) {
  // 6 threads × 20 saves give 120 saves in all. Each thread also runs a clean-up at i = 0, 5, 10
  // and 15, so there are 24 clean-ups.
  constexpr int kThreads = 6;
  constexpr int kEach = 20;
  std::atomic<int> failures{0};
  std::mutex mu;
  std::set<std::int64_t> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread index is captured by value; everything else is shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        HistoryEntry e;
        e.file_name = fmt::format("{}-{}.wav", t, i);
        e.timestamp = i;
        auto r = manager_->save_transcription(e);
        if (!r) {
          ++failures;
        } else {
          // std::set is not safe for concurrent inserts, so the mutex serialises them.
          std::lock_guard lock(mu);
          ids.insert(r->id);
        }
        // A clean-up that fails counts as a failure, just like a failed save.
        if (i % 5 == 0 && !manager_->cleanup_old_entries()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 120 distinct ids mean no two concurrent saves received the same id.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  // One event per save and none from the clean-ups.
  EXPECT_EQ(services_.take_events().size(), static_cast<std::size_t>(kThreads * kEach));
  ASSERT_TRUE(manager_->cleanup_old_entries());
  // After a final clean-up, the fixture's settings must leave five rows.
  EXPECT_EQ(query_one(db(), "SELECT COUNT(*) FROM transcription_history"), "5");
}

// Uses the Saving fixture, including its UTC setup, under a separate name for the job-update
// tests.
class JobUpdate : public Saving {};

TEST_F(JobUpdate, WritesTheOutcomeKeepsTheRestAndAnnouncesIt) {
  // The fields saved, source_name, post_process_requested, file name and timestamp are set so the
  // test can check that an update leaves them as they were.
  HistoryEntry placeholder;
  placeholder.file_name = "drop.wav";
  placeholder.timestamp = 1741187220;
  placeholder.saved = true;
  placeholder.post_process_requested = true;
  placeholder.source_name = "talk.mp3";
  placeholder.language = "de";
  placeholder.language_source = LanguageSource::Selected;
  HistoryEntry stored = manager_->save_transcription(placeholder).value();
  // The "added" event from the save is drained, so only the update's event is compared.
  services_.take_events();
  HistoryLog log;

  // An outcome with no language and a Fallback source must store NULL and "fallback", as the query
  // below checks.
  auto updated = manager_->update_transcription(stored.id, "hallo", "Hallo.", "Prompt", LanguageOutcome{std::nullopt, LanguageSource::Fallback});
  ASSERT_TRUE(updated) << updated.error().display();
  HistoryEntry expected = stored;
  expected.transcription_text = "hallo";
  expected.post_processed_text = "Hallo.";
  expected.post_process_prompt = "Prompt";
  expected.language = std::nullopt;
  expected.language_source = LanguageSource::Fallback;
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(services_.take_events(), std::vector<std::string>{event("updated", expected)});
  EXPECT_TRUE(log.has(fmt::format("DEBUG Updated transcription for history entry {}", stored.id)));
  EXPECT_EQ(query_one(db(), "SELECT COALESCE(language, 'NULL') || '/' || language_source FROM transcription_history"),
            "NULL/fallback");

  // No outcome clears both language columns.
  updated = manager_->update_transcription(stored.id, "again", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->language, std::nullopt);
  EXPECT_EQ(updated->language_source, std::nullopt);
  EXPECT_EQ(updated->post_processed_text, std::nullopt);
  EXPECT_EQ(query_one(db(), "SELECT COALESCE(language, 'NULL') || '/' || COALESCE(language_source, 'NULL') "
                            "FROM transcription_history"),
            "NULL/NULL");

  // The user interface is gone: the update stands and is returned.
  services_.fail_emit = true;
  updated = manager_->update_transcription(stored.id, "third", std::nullopt, std::nullopt,
                                           LanguageOutcome{"fi", LanguageSource::Detected});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->transcription_text, "third");
  EXPECT_EQ(updated->language, "fi");
  EXPECT_TRUE(log.has("ERROR Failed to emit history-updated event: the window is gone"));
}

TEST_F(JobUpdate, MissingIdFailsWithoutAnEvent) {
  // An id that matches no row fails with its own message and sends no event.
  auto r = manager_->update_transcription(999, "x", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "History entry 999 not found");
  EXPECT_TRUE(services_.take_events().empty());
}

}  // namespace
}  // namespace korva::history::testing
