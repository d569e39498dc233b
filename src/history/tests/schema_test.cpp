// Creation of the history: the recordings folder, the numbered migrations, the
// conversion of the older migration tracking, the repaired columns, and the
// failures that stop start-up.
#include <gtest/gtest.h>

#include "base/debug_form.h"
#include "history_fixture.h"

namespace korva::history::testing {
namespace {

using Lines = std::vector<std::string>;

const Lines kAllColumns = {"id",
                           "file_name",
                           "timestamp",
                           "saved",
                           "title",
                           "transcription_text",
                           "post_processed_text",
                           "post_process_prompt",
                           "post_process_requested",
                           "source_name",
                           "language",
                           "language_source"};

constexpr std::string_view kColumnsQuery = "SELECT name FROM pragma_table_info('transcription_history')";

// The table as migrations 1 and 2 left it.
constexpr std::string_view kVersion2Table =
    "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
    "transcription_text TEXT NOT NULL, post_processed_text TEXT);";
// The table as all four migrations left it.
constexpr std::string_view kVersion4Table =
    "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
    "transcription_text TEXT NOT NULL, post_processed_text TEXT, post_process_prompt TEXT, "
    "post_process_requested BOOLEAN NOT NULL DEFAULT 0);";
// The older tracking table holds one row per migration with a success flag. The conversion reads
// these rows instead of user_version.
constexpr std::string_view kLegacyTable =
    "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
    "success BOOLEAN NOT NULL);";

// No setup opens a manager; each test builds its folder or database first and opens it itself.
class Creation : public HistoryTest {};

TEST_F(Creation, FreshFolderGetsRecordingsAndTheWholeTableAtVersionFour) {
  // The outer folder is kept so the whole tree, including "nested", can be removed at the end.
  fs::path root = data_;
  // Two missing levels of folders must both be created when the manager opens.
  data_ = root / "nested" / "deeper";  // missing parents too
  HistoryLog log;
  open();
  EXPECT_TRUE(fs::is_directory(recordings()));
  EXPECT_EQ(query_column(db(), kColumnsQuery), kAllColumns);
  EXPECT_EQ(query_one(db(), "PRAGMA user_version"), "4");
  // On a fresh database, the four numbered migrations run from version 0. The three columns
  // missing from the version-4 table are then added one at a time.
  EXPECT_EQ(log.lines(), (Lines{
                             "DEBUG Created recordings directory: " + debug_quote(recordings().string()),
                             "INFO Initializing database at " + debug_quote(db().string()),
                             "DEBUG Database version before migration: 0",
                             "INFO Added the source_name column to transcription history",
                             "INFO Added the language column to transcription history",
                             "INFO Added the language_source column to transcription history",
                             "INFO Database migrated from version 0 to 4",
                         }));

  // Opened again: the folder stays, nothing migrates.
  log.clear();
  // A file left in the recordings folder shows that opening the manager again does not recreate or
  // clear that folder.
  write_file(recordings() / "kept.wav");
  open();
  EXPECT_TRUE(fs::exists(recordings() / "kept.wav"));
  EXPECT_EQ(log.lines(), (Lines{
                             "INFO Initializing database at " + debug_quote(db().string()),
                             "DEBUG Database version before migration: 4",
                             "DEBUG Database already at latest version 4",
                         }));
  fs::remove_all(root);
}

// Databases written by earlier (or later) versions of the program.
TEST_F(Creation, OlderAndNewerDatabasesAreBroughtToTheCurrentSchema) {
  struct Case {
    std::string name;
    std::string fixture;
    std::string version_after;
    Lines columns_after;
    Lines expected_lines;  // each must be logged
    std::string absent;    // must not appear in any line
  };
  // For the older-tracking case, the highest successful row is 4 and the failed row 5 is ignored,
  // so user_version becomes 4.
  const Case cases[] = {
      {"version 2: migrations 3 and 4, then the repaired columns",
       std::string(kVersion2Table) + "INSERT INTO transcription_history VALUES (1, 'a.wav', 5, 1, 't', 'x', 'p');"
                                     "PRAGMA user_version = 2;",
       "4",
       kAllColumns,
       {"DEBUG Database version before migration: 2", "INFO Added the source_name column to transcription history",
        "INFO Added the language column to transcription history",
        "INFO Added the language_source column to transcription history",
        "INFO Database migrated from version 2 to 4"},
       "WARN"},
      {"older tracking at 4 with user_version 0: converted, nothing migrates",
       std::string(kVersion4Table) + std::string(kLegacyTable) +
           "INSERT INTO schema_migrations VALUES (1, 'create', 1), (2, 'pp', 1), (3, 'prompt', 1), (4, 'req', 1),"
           " (5, 'failed', 0);",
       "4",
       kAllColumns,
       {"INFO Migration tracking converted: user_version set to 4", "DEBUG Database version before migration: 4",
        "DEBUG Database already at latest version 4"},
       "migrated from"},
      {"version 7: used without migrating, still repaired",
       std::string(kVersion4Table) +
           "ALTER TABLE transcription_history ADD COLUMN source_name TEXT;"
           "ALTER TABLE transcription_history ADD COLUMN language TEXT;"
           "ALTER TABLE transcription_history ADD COLUMN from_the_future TEXT;"
           "PRAGMA user_version = 7;",
       "7",
       {"id", "file_name", "timestamp", "saved", "title", "transcription_text", "post_processed_text",
        "post_process_prompt", "post_process_requested", "source_name", "language", "from_the_future",
        "language_source"},
       {"WARN history.db is from a newer version of korva; opening it without migrating",
        "INFO Added the language_source column to transcription history",
        "DEBUG Database already at latest version 7"},
       "Added the language column"},
      {"language without language_source at version 4",
       std::string(kVersion4Table) + "ALTER TABLE transcription_history ADD COLUMN language TEXT;"
                                     "PRAGMA user_version = 4;",
       "4",
       {"id", "file_name", "timestamp", "saved", "title", "transcription_text", "post_processed_text",
        "post_process_prompt", "post_process_requested", "language", "source_name", "language_source"},
       {"INFO Added the source_name column to transcription history",
        "INFO Added the language_source column to transcription history"},
       "Added the language column"},
  };
  // Each case starts from an empty folder holding only the database its SQL creates.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    // The fixture SQL creates the database file before the manager ever opens it.
    run_sql(db(), c.fixture);
    HistoryLog log;
    open();
    // Version 7 stays 7: a database newer than the program is neither migrated nor downgraded.
    EXPECT_EQ(query_one(db(), "PRAGMA user_version"), c.version_after);
    // In the version-7 case, language_source is added after from_the_future, while the columns
    // already present keep their places.
    EXPECT_EQ(query_column(db(), kColumnsQuery), c.columns_after);
    for (const std::string& line : c.expected_lines) EXPECT_TRUE(log.has(line)) << line;
    // The check fails if this text appears in any logged line.
    EXPECT_FALSE(log.mentions(c.absent)) << c.absent;
  }
  // A row of a version-2 database survives its migrations and reads whole.
  fs::remove_all(data_);
  fs::create_directories(data_);
  run_sql(db(), std::string(kVersion2Table) +
                    "INSERT INTO transcription_history VALUES (1, 'a.wav', 5, 1, 't', 'x', 'p');"
                    "PRAGMA user_version = 2;");
  // The version-2 row had no post_process_requested column. After migration it reads as false from
  // the column default, and its language reads as absent.
  auto entry = open().get_entry_by_id(1);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->post_processed_text, "p");
  EXPECT_FALSE((*entry)->post_process_requested);
  EXPECT_EQ((*entry)->language, std::nullopt);
}

// After the first start converts the older tracking, user_version is 4. A later row in
// schema_migrations must then change nothing.
TEST_F(Creation, ConvertedTrackingIsLeftAloneOnTheNextStart) {
  fs::create_directories(data_);
  run_sql(db(), std::string(kVersion4Table) + std::string(kLegacyTable) +
                    "INSERT INTO schema_migrations VALUES (1, 'a', 1), (2, 'b', 1), (3, 'c', 1), (4, 'd', 1);");
  open();
  HistoryLog log;
  // A later start would run the conversion again only if it looked past user_version.
  run_sql(db(), "INSERT INTO schema_migrations VALUES (9, 'later', 1);");
  open();
  // On failure, the first logged line is shown to help find the cause.
  EXPECT_FALSE(log.mentions("older migration")) << log.lines().front();
  EXPECT_FALSE(log.mentions("Migration tracking converted"));
  EXPECT_EQ(query_one(db(), "PRAGMA user_version"), "4");
  // The older table is kept: the four converted rows plus the one added later.
  EXPECT_EQ(query_one(db(), "SELECT COUNT(*) FROM schema_migrations"), "5");
}

// Each case must fail to open and leave user_version and the columns exactly as its fixture made
// them.
TEST_F(Creation, FailuresStopCreationAndLeaveTheDatabaseAsItWas) {
  struct Case {
    std::string name;
    std::string fixture;  // empty: no database file
    std::string error;
    std::string version_after;
    Lines columns_after;
  };
  const Case cases[] = {
      {"negative user_version", std::string(kVersion4Table) + "PRAGMA user_version = -1;",
       "Invalid database schema version -1", "-1",
       {"id", "file_name", "timestamp", "saved", "title", "transcription_text", "post_processed_text",
        "post_process_prompt", "post_process_requested"}},
      // No successful row: migrations run from 1, and 2 meets the column it adds.
      {"older tracking without a successful row",
       std::string(kVersion2Table) + std::string(kLegacyTable) +
           "INSERT INTO schema_migrations VALUES (1, 'a', 0), (2, 'b', 0);",
       "duplicate column name: post_processed_text", "0",
       {"id", "file_name", "timestamp", "saved", "title", "transcription_text", "post_processed_text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    run_sql(db(), c.fixture);
    // Creation is called directly with new services, because open() in these tests expects
    // success.
    auto m = HistoryManager::create(services_.make(data_));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().display(), c.error);
    // A negative version is refused before anything runs. A failed migration leaves version 0 and
    // the version-2 columns untouched.
    EXPECT_EQ(query_one(db(), "PRAGMA user_version"), c.version_after);
    EXPECT_EQ(query_column(db(), kColumnsQuery), c.columns_after);
  }
}

TEST_F(Creation, UnusableDataFolderFails) {
  // The data folder cannot be named.
  HistoryServices s = services_.make(data_);
  // The resolver's own error text is what the caller sees.
  s.resolve_data_dir = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("no home folder"));
  };
  auto m = HistoryManager::create(std::move(s));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().display(), "no home folder");

  // The data folder is a file: no recordings folder can be made in it.
  fs::create_directories(data_.parent_path());
  write_file(data_);
  m = HistoryManager::create(services_.make(data_));
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().display().find("Failed to create recordings directory"), std::string::npos)
      << m.error().display();
  // The file is removed so the next case can create data_ as a folder.
  fs::remove(data_);

  // The database path is a folder.
  fs::create_directories(data_ / "history.db");
  m = HistoryManager::create(services_.make(data_));
  ASSERT_FALSE(m);
  // SQLite cannot open a folder as a database, and its message is passed through unchanged.
  EXPECT_EQ(m.error().display(), "unable to open database file");
}

}  // namespace
}  // namespace korva::history::testing
