// The history through the korva-ipc harness, as the pages use it, with the
// database it leaves checked by the sqlite3 program.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/process.h"
#include "harness_run.h"
#include "history_fixture.h"

namespace korva::history::testing {
namespace {

using J = nlohmann::json;
using OJ = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

// Runs the sqlite3 program on `db` with `sql` as its input; its output.
std::string sqlite3(const fs::path& db, const std::string& sql) {
  // The sqlite3 program opens the database named as its argument and reads SQL from stdin; stderr
  // is not piped.
  SpawnOptions o;
  o.program = "sqlite3";
  o.args = {db.string()};
  o.pipe_stderr = false;
  auto child = spawn(o);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  if (!child) return {};
  // Closing stdin after writing all the SQL ends sqlite3's input, so it runs the statements and
  // exits; without it the read loop below would not end.
  write_all(child->stdin_fd(), sql.data(), sql.size());
  child->close_stdin();
  std::string out;
  char buf[4096];
  int fd = child->take_stdout();
  // Stdout is drained to end of file before wait(), so a large result cannot fill the pipe and
  // stall the child.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // A failing exit is recorded as a test failure, but whatever output was read is still returned.
  EXPECT_TRUE(child->wait().success()) << sql;
  return out;
}

class HarnessHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The caller's TZ is kept so TearDown can restore it, or unset it when there was none.
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    ::setenv("TZ", "UTC", 1);  // the harness inherits it
    // The data and config folders both live under root_, so TearDown's remove_all clears
    // everything the harness wrote.
    root_ = scratch_dir("harness");
    data_ = root_ / "data";
    fs::create_directories(data_);
  }
  void TearDown() override {
    if (old_tz_) ::setenv("TZ", old_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    fs::remove_all(root_);
  }
  fs::path db() const { return data_ / "history.db"; }
  fs::path recordings() const { return data_ / "recordings"; }

  // One run over `lines`; answers by id (ordered, as printed) and events in order.
  struct Run {
    // Answers are keyed by request id, so they can be looked up whatever order they were printed
    // in.
    std::map<int, OJ> answers;
    std::vector<OJ> events;
    std::string err;
  };
  // All lines go to one harness process as newline-ended input. Each output line is parsed as
  // JSON: a line with "event" counts only if it is a history-update-payload, and every other line
  // is filed as an answer under its id.
  Run run(const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    auto r = ipc::testing::run_harness(KORVA_IPC_BIN, data_, root_ / "config", input);
    // The harness must exit successfully even when commands fail, because those failures arrive as
    // error answers.
    EXPECT_TRUE(r.status.success()) << r.status.display() << "\n" << r.err;
    Run out;
    out.err = r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      // ordered_json keeps the printed member order, so tests can check key order and compare
      // exact dumps.
      OJ j = OJ::parse(line);
      if (j.contains("event")) {
        if (j["event"] == "history-update-payload") out.events.push_back(j["payload"]);
      } else {
        out.answers[j["id"].get<int>()] = j;
      }
    }
    return out;
  }
  // call() sends a command under "cmd", while verb() sends under "sim".
  static std::string call(int id, std::string_view cmd, const J& args) {
    return J{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
  }
  static std::string verb(int id, std::string_view name, const J& args) {
    return J{{"id", id}, {"sim", name}, {"args", args}}.dump();
  }

  std::optional<std::string> old_tz_;
  fs::path root_;
  fs::path data_;
};

// The twelve column names in table order, one per line, the way sqlite3 prints a single-column
// result.
constexpr std::string_view kColumns =
    "id\nfile_name\ntimestamp\nsaved\ntitle\ntranscription_text\npost_processed_text\npost_process_prompt\n"
    "post_process_requested\nsource_name\nlanguage\nlanguage_source\n";

// Under UTC, 1741187220 is March 5, 2025 at 15:07 and 1741133100 is 00:05 that same day. The
// titles show the space-padded day and hour ("March  5", " 3:07PM") and midnight written as
// 12:05AM.
TEST_F(HarnessHistory, FreshDataFolderAndTitlesUnderUtc) {
  Run r = run({verb(1, "history_save", J{{"file_name", "a.wav"}, {"timestamp", 1741187220}}),
               verb(2, "history_save", J{{"file_name", "b.wav"}, {"timestamp", 1741133100}})});
  // The run leaves the recordings folder and a database at user_version 4 with all twelve columns.
  EXPECT_TRUE(fs::is_directory(recordings()));
  EXPECT_EQ(sqlite3(db(), "PRAGMA user_version;"), "4\n");
  EXPECT_EQ(sqlite3(db(), "SELECT name FROM pragma_table_info('transcription_history');"), kColumns);
  EXPECT_EQ(sqlite3(db(), "SELECT id || '|' || title FROM transcription_history ORDER BY id;"),
            "1|Recording March  5, 2025 -  3:07PM\n2|Recording March  5, 2025 - 12:05AM\n");
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0]["action"], "added");
  // The "added" event carries the same entry JSON as the answer to save request 1.
  EXPECT_EQ(r.events[0]["entry"], r.answers[1]["value"]) << "the event's entry is the stored one";
}

TEST_F(HarnessHistory, OlderNewerAndBrokenDatabasesAtStart) {
  // This version 4 table has only the first nine columns and lacks source_name, language and
  // language_source.
  const std::string v4_table =
      "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
      "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
      "transcription_text TEXT NOT NULL, post_processed_text TEXT, post_process_prompt TEXT, "
      "post_process_requested BOOLEAN NOT NULL DEFAULT 0);";
  struct Case {
    std::string name;
    std::string fixture;
    std::string version;
    std::string columns;
    std::string stderr_part;
  };
  // Version 0 with a tracking table, and version 2, both end at 4 with all twelve columns. Version
  // 7 keeps its version, yet all twelve columns are expected although its fixture adds only
  // source_name and language. Version -1 is refused and its nine columns are left as they were.
  const Case cases[] = {
      {"version 0 with the older tracking table at 4",
       v4_table + "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, description TEXT, success BOOLEAN);"
                  "INSERT INTO schema_migrations VALUES (1,'',1),(2,'',1),(3,'',1),(4,'',1);",
       "4", std::string(kColumns), "Migration tracking converted: user_version set to 4"},
      {"version 2",
       "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
       "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
       "transcription_text TEXT NOT NULL, post_processed_text TEXT); PRAGMA user_version = 2;",
       "4", std::string(kColumns), "Database migrated from version 2 to 4"},
      {"version 7",
       v4_table + "ALTER TABLE transcription_history ADD COLUMN source_name TEXT;"
                  "ALTER TABLE transcription_history ADD COLUMN language TEXT; PRAGMA user_version = 7;",
       "7", std::string(kColumns), "history.db is from a newer version of korva; opening it without migrating"},
      {"version -1", v4_table + "PRAGMA user_version = -1;", "-1",
       "id\nfile_name\ntimestamp\nsaved\ntitle\ntranscription_text\npost_processed_text\npost_process_prompt\n"
       "post_process_requested\n",
       "korva-ipc: Failed to initialize history manager: Invalid database schema version -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty data folder, so no database from an earlier case carries
    // over.
    fs::remove_all(data_);
    fs::create_directories(data_);
    // The fixture is written before the harness starts, so the manager meets it at startup.
    sqlite3(db(), c.fixture);
    Run r = run({call(1, "get_history_entries", J::object())});
    EXPECT_EQ(sqlite3(db(), "PRAGMA user_version;"), c.version + "\n");
    EXPECT_EQ(sqlite3(db(), "SELECT name FROM pragma_table_info('transcription_history');"), c.columns);
    EXPECT_NE(r.err.find(c.stderr_part), std::string::npos) << r.err;
    // When the manager failed to initialize, the command gets a state error instead of an empty
    // page.
    if (c.version == "-1") {
      EXPECT_EQ(r.answers[1]["error"],
                "state not managed for field `historyManager` on command `get_history_entries`. You must call "
                "`.manage()` before using this command");
    } else {
      EXPECT_EQ(r.answers[1]["value"].dump(), R"({"entries":[],"has_more":false})");
    }
  }
}

TEST_F(HarnessHistory, PagingOverOneHundredFiftyRows) {
  // A run with no input only starts the harness, which creates the database the bulk insert needs.
  run({});  // creates the database
  // The recursive CTE inserts 150 rows whose timestamps rise with i; saved and
  // post_process_requested take their column defaults.
  sqlite3(db(), "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 150) "
                "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                "SELECT 'r' || i || '.wav', 1741187220 + i, 'Recording ' || i, 'text ' || i FROM k;");
  std::string lowest = sqlite3(db(), "SELECT MIN(id) FROM transcription_history;");
  // Drops sqlite3's trailing newline before stoll parses the id.
  lowest.pop_back();
  // Limit 150 is capped at 100 entries. Limit 0 returns none, yet has_more is true. A cursor at
  // the lowest id gives nothing and has_more false, so entries come from below the cursor. Limit
  // -1 is refused when the arguments are decoded.
  Run r = run({call(1, "get_history_entries", J{{"limit", 150}}), call(2, "get_history_entries", J{{"limit", 0}}),
               call(3, "get_history_entries", J{{"cursor", std::stoll(lowest)}, {"limit", 10}}),
               call(4, "get_history_entries", J{{"limit", -1}})});
  const OJ& page = r.answers[1]["value"];
  ASSERT_EQ(page["entries"].size(), 100u);
  EXPECT_EQ(page["entries"][0]["id"], 150);
  // Entries run newest id first: from 150 down to 51 for the first hundred.
  EXPECT_EQ(page["entries"][99]["id"], 51);
  EXPECT_EQ(page["has_more"], true);
  Lines keys;
  for (const auto& [k, v] : page["entries"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (Lines{"id", "file_name", "timestamp", "saved", "title", "transcription_text", "post_processed_text",
                         "post_process_prompt", "post_process_requested", "source_name", "language",
                         "language_source"}));
  EXPECT_TRUE(page["entries"][0]["post_processed_text"].is_null());
  EXPECT_TRUE(page["entries"][0]["language_source"].is_null());
  EXPECT_EQ(r.answers[2]["value"].dump(), R"({"entries":[],"has_more":true})");
  EXPECT_EQ(r.answers[3]["value"].dump(), R"({"entries":[],"has_more":false})");
  EXPECT_EQ(r.answers[4]["error"],
            "invalid args `limit` for command `get_history_entries`: invalid value: integer `-1`, expected usize");
}

TEST_F(HarnessHistory, HistoryLimitPrunesUnkeptDictationsWithTheirRecordings) {
  std::vector<std::string> lines;
  int id = 1;
  // Eight unsaved dictations get timestamps 1000 to 1007. The two saved rows and the three with a
  // source_name use timestamps 0 to 2, older than every dictation.
  for (int i = 0; i < 8; ++i) {
    std::string name = fmt::format("d{}.wav", i);
    lines.push_back(verb(id++, "history_save", J{{"file_name", name}, {"timestamp", 1000 + i}}));
  }
  for (int i = 0; i < 2; ++i)
    lines.push_back(verb(id++, "history_save", J{{"file_name", fmt::format("kept{}.wav", i)}, {"timestamp", i},
                                                 {"saved", true}}));
  for (int i = 0; i < 3; ++i)
    lines.push_back(verb(id++, "history_save", J{{"file_name", fmt::format("file{}.wav", i)}, {"timestamp", i},
                                                 {"source_name", fmt::format("talk{}.mp3", i)}}));
  fs::create_directories(recordings());
  // Only the dictations get recording files, so the removal of the pruned ones can be seen on
  // disk.
  for (int i = 0; i < 8; ++i) write_file(recordings() / fmt::format("d{}.wav", i));
  // Limit 5 prunes the three oldest unsaved dictations, d0 to d2, and their files: 13 rows minus 3
  // leaves 10. The saved rows and source rows stay even though their timestamps are older.
  lines.push_back(call(100, "update_history_limit", J{{"limit", 5}}));
  // days_3 is refused, so the stored period stays preserve_limit, as checked at the end.
  lines.push_back(call(101, "update_recording_retention_period", J{{"period", "days_3"}}));
  Run r = run(lines);
  EXPECT_EQ(r.answers[100]["value"], nullptr);
  EXPECT_EQ(r.answers[101]["error"], "Invalid retention period: days_3");
  EXPECT_EQ(sqlite3(db(), "SELECT COUNT(*) FROM transcription_history;"), "10\n");
  EXPECT_EQ(sqlite3(db(), "SELECT group_concat(file_name, ' ') FROM (SELECT file_name FROM transcription_history "
                          "WHERE saved = 0 AND source_name IS NULL ORDER BY timestamp);"),
            "d3.wav d4.wav d5.wav d6.wav d7.wav\n");
  Lines files;
  for (const auto& e : fs::directory_iterator(recordings())) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Lines{"d3.wav", "d4.wav", "d5.wav", "d6.wav", "d7.wav"}));
  // The stored settings: the new limit, the period unchanged.
  J store = J::parse(std::ifstream(data_ / "settings_store.json"));
  EXPECT_EQ(store["settings"]["history_limit"], 5);
  EXPECT_EQ(store["settings"]["recording_retention_period"], "preserve_limit");
}

TEST_F(HarnessHistory, ErrorAndEdgeAnswers) {
  // For an unknown id, toggle fails while delete answers null and still emits a deleted event. A
  // plain file name is joined to the recordings folder without creating the file, while a parent
  // step or an absolute path is refused.
  Run r = run({call(1, "toggle_history_entry_saved", J{{"id", 999999}}),
               call(2, "delete_history_entry", J{{"id", 999999}}),
               call(3, "get_audio_file_path", J{{"fileName", "a.wav"}}),
               call(4, "get_audio_file_path", J{{"fileName", "../x.wav"}}),
               call(5, "get_audio_file_path", J{{"fileName", (root_ / "x.wav").string()}})});
  EXPECT_EQ(r.answers[1]["error"], "Query returned no rows");
  EXPECT_EQ(r.answers[2]["value"], nullptr);
  EXPECT_EQ(r.answers[3]["value"], (recordings() / "a.wav").string());
  EXPECT_FALSE(fs::exists(recordings() / "a.wav"));
  EXPECT_EQ(r.answers[4]["error"], "Invalid file path");
  EXPECT_EQ(r.answers[5]["error"], "Invalid file path");
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].dump(), R"({"action":"deleted","id":999999})");
}

}  // namespace
}  // namespace korva::history::testing
