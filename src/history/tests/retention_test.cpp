// The retention clean-up: unkept dictations only, by count (newest kept) or by
// age, rows and recordings together.
#include <gtest/gtest.h>

#include "history/commands.h"
#include "history_fixture.h"

namespace korva::history::testing {
namespace {

using P = settings::RecordingRetentionPeriod;
using Lines = std::vector<std::string>;

constexpr std::int64_t kNow = 1'750'000'000;

class Retention : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    open();
  }
  void set(P period, std::uint64_t limit = 5) {
    services_.settings.recording_retention_period = period;
    services_.settings.history_limit = limit;
  }
  // A row with its recording on disk.
  HistoryEntry dictation(std::string name, std::int64_t timestamp, bool saved = false,
                         std::optional<std::string> source = std::nullopt) {
    write_file(recordings() / name);
    return save(std::move(name), timestamp, saved, std::move(source));
  }
  Lines files() const {
    Lines out;
    for (const auto& e : fs::directory_iterator(recordings())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Lines rows() const { return query_column(db(), "SELECT file_name FROM transcription_history ORDER BY file_name"); }
};

TEST_F(Retention, ByCountRemovesTheOldestUnkeptDictationsOnly) {
  // Timestamps out of id order: age decides, not insertion.
  const std::int64_t unkept[] = {50, 10, 80, 20, 70, 30, 60, 40};
  for (std::int64_t ts : unkept) dictation(fmt::format("d{}.wav", ts), ts);
  dictation("kept1.wav", 1, true);
  dictation("kept2.wav", 2, true);
  for (int i = 0; i < 3; ++i) dictation(fmt::format("file{}.wav", i), 3 + i, false, fmt::format("talk{}.mp3", i));
  set(P::PreserveLimit, 5);
  HistoryLog log;
  ASSERT_TRUE(manager_->cleanup_old_entries());
  const Lines remaining = {"d40.wav", "d50.wav", "d60.wav", "d70.wav", "d80.wav", "file0.wav",
                           "file1.wav", "file2.wav", "kept1.wav", "kept2.wav"};
  EXPECT_EQ(rows(), remaining);
  EXPECT_EQ(files(), remaining);
  EXPECT_TRUE(log.has("DEBUG Cleaned up 3 old history entries by count"));
  EXPECT_TRUE(log.has("DEBUG Deleted old WAV file: d10.wav"));
  EXPECT_TRUE(services_.take_events().size() == 13u) << "saves only: the clean-up announces nothing";

  // Exactly the limit left: nothing more goes, nothing is said.
  log.clear();
  ASSERT_TRUE(manager_->cleanup_old_entries());
  EXPECT_EQ(rows(), remaining);
  EXPECT_FALSE(log.mentions("Cleaned up"));

  // A limit of 0 takes every unkept dictation.
  set(P::PreserveLimit, 0);
  ASSERT_TRUE(manager_->cleanup_old_entries());
  const Lines kept = {"file0.wav", "file1.wav", "file2.wav", "kept1.wav", "kept2.wav"};
  EXPECT_EQ(rows(), kept);
  EXPECT_EQ(files(), kept);
}

TEST_F(Retention, ByAgeKeepsTheCutOffSecondItself) {
  struct Case {
    P period;
    std::int64_t age;
  };
  for (const Case& c : {Case{P::Days3, 259200}, Case{P::Weeks2, 1209600}, Case{P::Months3, 7776000}}) {
    SCOPED_TRACE(c.age);
    run_sql(db(), "DELETE FROM transcription_history");
    std::int64_t cutoff = kNow - c.age;
    dictation("at.wav", cutoff);
    dictation("older.wav", cutoff - 1);
    dictation("kept.wav", 0, true);
    dictation("file.wav", 0, false, "talk.mp3");
    set(c.period);
    HistoryLog log;
    ASSERT_TRUE(manager_->cleanup_old_entries());
    EXPECT_EQ(rows(), (Lines{"at.wav", "file.wav", "kept.wav"}));
    EXPECT_FALSE(fs::exists(recordings() / "older.wav"));
    EXPECT_TRUE(log.has("DEBUG Cleaned up 1 old history entries based on retention period"));
  }
}

// Defaults that a reset of unreadable settings put in place are not the
// person's: nothing goes until the person chooses a limit or a period, by
// either command, and from then on the choice counts.
TEST_F(Retention, SettingsThePersonNeverChoseDeleteNothingUntilALimitOrPeriodIsChosen) {
  struct Case {
    const char* choice;
    std::function<std::expected<void, std::string>(const HistoryManager&)> choose;
    Lines left;
  };
  const Case cases[] = {
      {"limit", [](const HistoryManager& m) { return update_history_limit(m, 2); }, {"d3.wav", "d4.wav"}},
      // The stored limit, 0, counts once the period is chosen.
      {"period", [](const HistoryManager& m) { return update_recording_retention_period(m, "preserve_limit"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    run_sql(db(), "DELETE FROM transcription_history");
    for (const auto& e : fs::directory_iterator(recordings())) fs::remove(e.path());
    for (int i = 0; i < 5; ++i) dictation(fmt::format("d{}.wav", i), kNow - 10 + i);
    set(P::PreserveLimit, 0);
    services_.retention_chosen = false;
    const Lines all = {"d0.wav", "d1.wav", "d2.wav", "d3.wav", "d4.wav"};
    ASSERT_TRUE(manager_->cleanup_old_entries());
    EXPECT_EQ(rows(), all);
    EXPECT_EQ(files(), all);
    // What a start asks of the held history: everything would go, nothing goes.
    auto would_go = manager_->retention_candidates(services_.settings);
    ASSERT_TRUE(would_go);
    EXPECT_EQ(would_go->size(), 5u);
    EXPECT_EQ(would_go->front().file_name, "d4.wav");
    EXPECT_EQ(rows(), all);

    ASSERT_TRUE(c.choose(*manager_));
    EXPECT_TRUE(services_.retention_chosen);
    EXPECT_EQ(rows(), c.left);
    EXPECT_EQ(files(), c.left);
  }
}

TEST_F(Retention, NeverDoesNotEvenOpenTheDatabase) {
  dictation("old.wav", 0);
  run_sql(db(), "ALTER TABLE transcription_history RENAME TO elsewhere");
  set(P::Never, 0);
  EXPECT_TRUE(manager_->cleanup_old_entries());
  set(P::PreserveLimit, 0);
  auto r = manager_->cleanup_old_entries();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no such table: transcription_history");
}

TEST_F(Retention, RecordingsThatAreMissingSharedOrUnsafeAreHandledPerRow) {
  save("gone.wav", 1);                       // its file was never there
  dictation("shared.wav", 2);
  save("shared.wav", 3);                     // a second row naming the same file
  write_file(data_ / "outside.wav");
  save("../outside.wav", 4);                 // names a file outside the recordings
  save("", 5);                               // names the folder itself
  fs::create_directories(recordings() / "busy.wav" / "inner");
  save("busy.wav", 6);                       // cannot be removed
  dictation("newest.wav", 100);
  set(P::PreserveLimit, 1);
  HistoryLog log;
  ASSERT_TRUE(manager_->cleanup_old_entries());
  EXPECT_EQ(rows(), (Lines{"newest.wav"}));
  EXPECT_TRUE(fs::exists(data_ / "outside.wav"));
  EXPECT_TRUE(fs::is_directory(recordings()));
  EXPECT_TRUE(fs::exists(recordings() / "busy.wav"));
  EXPECT_EQ(files(), (Lines{"busy.wav", "newest.wav"}));
  EXPECT_TRUE(log.has("DEBUG Cleaned up 1 old history entries by count")) << "one file actually removed";
  EXPECT_TRUE(log.has("ERROR Failed to delete WAV file busy.wav: Is a directory (os error 21)"));
  EXPECT_TRUE(log.mentions("\"../outside.wav\" is not a plain file name"));
  EXPECT_TRUE(log.mentions("\"\" is not a plain file name"));
  EXPECT_FALSE(log.mentions("gone.wav")) << "a missing file is not worth a line";

  // Only missing files: rows go, and no "Cleaned up" line.
  save("never1.wav", 1);
  save("never2.wav", 2);
  log.clear();
  ASSERT_TRUE(manager_->cleanup_old_entries());
  EXPECT_EQ(rows(), (Lines{"newest.wav"}));
  EXPECT_FALSE(log.mentions("Cleaned up"));
}

TEST_F(Retention, FailedDeleteStopsTheRunWhereItIs) {
  for (int i = 1; i <= 5; ++i) dictation(fmt::format("c{}.wav", i), i);
  run_sql(db(), "CREATE TRIGGER refuse BEFORE DELETE ON transcription_history WHEN old.id = 3 "
                "BEGIN SELECT RAISE(ABORT, 'row 3 is held'); END;");
  std::vector<Candidate> candidates;
  for (int i = 1; i <= 5; ++i) candidates.push_back({i, fmt::format("c{}.wav", i)});
  auto r = manager_->delete_entries(candidates);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "row 3 is held");
  EXPECT_EQ(rows(), (Lines{"c3.wav", "c4.wav", "c5.wav"}));
  EXPECT_EQ(files(), (Lines{"c3.wav", "c4.wav", "c5.wav"}));

  EXPECT_EQ(manager_->delete_entries({}).value(), 0u);
}

}  // namespace
}  // namespace korva::history::testing
