// The six history commands through the dispatcher: paging by id cursor, the
// keep flag, deletion with its job cancellation and recording, recording
// paths, and the two retention settings.
#include <map>

#include <gtest/gtest.h>

#include "history/commands.h"
#include "history_fixture.h"
#include "invoke_wait.h"

namespace korva::history::testing {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;
using ipc::testing::Answer;
using Lines = std::vector<std::string>;

// Remembers every cancellation and whether the entry's row was still there.
class RecordingCanceller final : public EntryJobCanceller {
 public:
  explicit RecordingCanceller(std::shared_ptr<HistoryManager> manager) : manager_(std::move(manager)) {}
  // Looks the row up while cancelling, so each recorded pair shows whether cancellation came
  // before the row was deleted.
  void cancel(std::int64_t id) override {
    auto entry = manager_->get_entry_by_id(id);
    calls.push_back({id, entry && entry->has_value()});
  }
  std::vector<std::pair<std::int64_t, bool>> calls;

 private:
  std::shared_ptr<HistoryManager> manager_;
};

// Registers the history commands in a fresh registry, installs it on app_ and hands manager_ to
// the app, so every call goes through the dispatcher as the front end's would.
class Commands : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    open();
    auto reg = std::make_shared<ipc::Registry>();
    register_history_commands(*reg);
    ipc::Registry::install(app_, reg);
    ASSERT_TRUE(app_.manage(manager_));
  }
  void TearDown() override {
    app_.shutdown();
    HistoryTest::TearDown();
  }
  Answer call(const std::string& cmd, J body = J::object()) {
    // Blocks for at most ten seconds waiting for the dispatcher's answer.
    return ipc::testing::invoke_and_wait(app_, cmd, std::move(body), 10s);
  }
  J value(const std::string& cmd, J body) {
    // An error answer records a test failure, but its text is still parsed so the test can go on.
    Answer a = call(cmd, std::move(body));
    EXPECT_TRUE(a.ok) << a.text;
    return J::parse(a.text);
  }
  // Rows 1..n, straight into the table.
  void fill(int n) {
    // Bypasses the manager, so no events are emitted. Each row's timestamp equals its index, so
    // time order and id order agree.
    run_sql(db(), fmt::format("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {}) "
                              "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                              "SELECT 'r' || i || '.wav', i, 'Recording ' || i, 'text ' || i FROM k",
                              n));
  }
  // Error answers carry their text as a JSON string, so expectations compare against the dumped,
  // quoted form.
  static std::string quoted(std::string_view text) { return J(text).dump(); }

  shell::App app_ = shell::App::create();
};

std::vector<std::int64_t> ids_of(const J& page) {
  std::vector<std::int64_t> out;
  for (const J& e : page["entries"]) out.push_back(e["id"].get<std::int64_t>());
  return out;
}
// Inclusive and counting down: range_down(10, 1) is 10, 9, …, 1.
std::vector<std::int64_t> range_down(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = from; i >= to; --i) out.push_back(i);
  return out;
}

// With 150 rows, a limit of 150 is cut to 100, giving 150..51 with rows below. Limit 0 without a
// cursor returns nothing, yet has_more is true because rows exist. A cursor of 12 with limit 10
// gives 11..2, and has_more is true because id 1 remains. A cursor of 1 or -1 leaves nothing
// below.
TEST_F(Commands, PagesGoDownFromTheCursorAndAskOneRowMoreForHasMore) {
  fill(150);
  struct Case {
    J body;
    std::vector<std::int64_t> ids;
    bool has_more;
  };
  const Case cases[] = {
      {J{{"limit", 150}}, range_down(150, 51), true},  // never more than 100
      {J{{"limit", 100}}, range_down(150, 51), true},
      {J{{"limit", 0}}, {}, true},
      {J{{"limit", 0}, {"cursor", 1}}, {}, false},
      {J{{"cursor", 1}, {"limit", 10}}, {}, false},
      {J{{"cursor", -1}, {"limit", 10}}, {}, false},
      {J{{"cursor", 11}, {"limit", 10}}, range_down(10, 1), false},  // exactly the page
      {J{{"cursor", 12}, {"limit", 10}}, range_down(11, 2), true},   // one more
      {J{{"cursor", 51}, {"limit", 100}}, range_down(50, 1), false},
      {J{{"cursor", 50}}, range_down(150, 1), false},  // no limit: every entry, cursor unused
      {J::object(), range_down(150, 1), false},
      {J{{"cursor", nullptr}, {"limit", nullptr}}, range_down(150, 1), false},
  };
  for (const Case& c : cases) {
    // Prints the request body with any failure inside the loop, so the failing case can be told
    // apart.
    SCOPED_TRACE(c.body.dump());
    J page = value("get_history_entries", c.body);
    EXPECT_EQ(ids_of(page), c.ids);
    EXPECT_EQ(page["has_more"], c.has_more);
  }
}

// Compares the whole answer as text, which fixes the key order of the page and of every entry
// field, with null for unset optional columns.
TEST_F(Commands, PageAnswerKeepsKeyOrder) {
  fill(2);
  Answer a = call("get_history_entries", J{{"limit", 1}});
  EXPECT_EQ(a, (Answer{true,
                       R"({"entries":[{"id":2,"file_name":"r2.wav","timestamp":2,"saved":false,"title":"Recording 2",)"
                       R"("transcription_text":"text 2","post_processed_text":null,"post_process_prompt":null,)"
                       R"("post_process_requested":false,"source_name":null,"language":null,"language_source":null}],)"
                       R"("has_more":true})"}));
}

// Each wrongly typed or missing argument is refused with its key and a detail. get_audio_file_path
// expects the key fileName, so file_name counts as missing. The final check shows the rejected
// update_history_limit calls left the limit at 5, so no body ran.
TEST_F(Commands, ArgumentsOfTheWrongKindAreRefusedBeforeTheBody) {
  struct Case {
    std::string cmd;
    J body;
    std::string key;
    std::string detail;
  };
  const Case cases[] = {
      {"get_history_entries", J{{"limit", -1}}, "limit", "invalid value: integer `-1`, expected usize"},
      {"get_history_entries", J{{"limit", 1.5}}, "limit", "invalid type: floating point `1.5`, expected usize"},
      {"get_history_entries", J{{"cursor", "5"}}, "cursor", "invalid type: string \"5\", expected i64"},
      {"update_history_limit", J{{"limit", -1}}, "limit", "invalid value: integer `-1`, expected usize"},
      {"update_history_limit", J::object(), "limit", "command update_history_limit missing required key limit"},
      {"toggle_history_entry_saved", J{{"id", true}}, "id", "invalid type: boolean `true`, expected i64"},
      {"get_audio_file_path", J{{"file_name", "a.wav"}}, "fileName",
       "command get_audio_file_path missing required key fileName"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(call(c.cmd, c.body),
              (Answer{false, quoted(fmt::format("invalid args `{}` for command `{}`: {}", c.key, c.cmd, c.detail))}));
  }
  EXPECT_EQ(services_.settings.history_limit, 5u);
}

TEST_F(Commands, ToggleFlipsAndAnnouncesOrFailsOnAMissingRow) {
  HistoryEntry e = save("a.wav", 1);
  // Drops the event from save, so only the toggle events are compared below.
  services_.take_events();
  HistoryLog log;
  EXPECT_EQ(call("toggle_history_entry_saved", J{{"id", e.id}}), (Answer{true, "null"}));
  EXPECT_EQ(query_one(db(), "SELECT saved FROM transcription_history"), "1");
  EXPECT_TRUE(log.has("DEBUG Toggled saved status for entry 1: true"));
  EXPECT_EQ(call("toggle_history_entry_saved", J{{"id", e.id}}), (Answer{true, "null"}));
  EXPECT_EQ(query_one(db(), "SELECT saved FROM transcription_history"), "0");
  EXPECT_TRUE(log.has("DEBUG Toggled saved status for entry 1: false"));
  EXPECT_EQ(services_.take_events(), (Lines{R"({"action":"toggled","id":1})", R"({"action":"toggled","id":1})"}));

  // A missing id fails with the no-rows text and emits nothing, unlike delete.
  EXPECT_EQ(call("toggle_history_entry_saved", J{{"id", 999999}}), (Answer{false, quoted("Query returned no rows")}));
  EXPECT_TRUE(services_.take_events().empty());
}

// Ids 1 and 2 are cancelled while their rows still exist, so cancellation runs before the row
// goes. Id 999999 has no row, yet it is still cancelled, logged and announced as deleted, and the
// command succeeds.
TEST_F(Commands, DeleteCancelsTheJobFirstThenRemovesRecordingAndRow) {
  auto jobs = std::make_shared<RecordingCanceller>(manager_);
  ASSERT_TRUE(app_.manage<EntryJobCanceller>(jobs));
  write_file(recordings() / "a.wav");
  HistoryEntry e = save("a.wav", 1);
  // b.wav was never written, so deleting its entry must not fail over the missing file.
  save("b.wav", 2);  // its recording is already gone
  services_.take_events();
  HistoryLog log;

  EXPECT_EQ(call("delete_history_entry", J{{"id", e.id}}), (Answer{true, "null"}));
  EXPECT_FALSE(fs::exists(recordings() / "a.wav"));
  EXPECT_EQ(call("delete_history_entry", J{{"id", 2}}), (Answer{true, "null"}));
  EXPECT_EQ(call("delete_history_entry", J{{"id", 999999}}), (Answer{true, "null"}));
  EXPECT_EQ(query_one(db(), "SELECT COUNT(*) FROM transcription_history"), "0");
  EXPECT_EQ(jobs->calls, (std::vector<std::pair<std::int64_t, bool>>{{1, true}, {2, true}, {999999, false}}));
  EXPECT_EQ(services_.take_events(), (Lines{R"({"action":"deleted","id":1})", R"({"action":"deleted","id":2})",
                                            R"({"action":"deleted","id":999999})"}));
  EXPECT_EQ(log.lines(), (Lines{"DEBUG Deleted history entry with id: 1", "DEBUG Deleted history entry with id: 2",
                                "DEBUG Deleted history entry with id: 999999"}));
}

// A name with a path part is refused before touching the file system. A directory named like a
// recording fails to be removed. In both cases the row is still deleted and the command succeeds.
TEST_F(Commands, DeleteTouchesOnlyAPlainRecordingInsideTheFolder) {
  write_file(data_ / "outside.wav");
  save("../outside.wav", 1);
  // A directory with content inside, so removing it as a file fails.
  fs::create_directories(recordings() / "busy.wav" / "inner");
  save("busy.wav", 2);
  HistoryLog log;
  EXPECT_EQ(call("delete_history_entry", J{{"id", 1}}), (Answer{true, "null"}));
  EXPECT_EQ(call("delete_history_entry", J{{"id", 2}}), (Answer{true, "null"}));
  EXPECT_TRUE(fs::exists(data_ / "outside.wav"));
  EXPECT_TRUE(fs::exists(recordings() / "busy.wav" / "inner"));
  EXPECT_EQ(query_one(db(), "SELECT COUNT(*) FROM transcription_history"), "0") << "the rows go all the same";
  EXPECT_TRUE(log.has(
      "WARN Not deleting the recording of history entry 1: \"../outside.wav\" is not a plain file name"));
  EXPECT_TRUE(log.has("ERROR Failed to delete audio file busy.wav: Is a directory (os error 21)"));
}

TEST_F(Commands, AudioPathIsAPlainNameJoinedToTheRecordings) {
  // Plain names pass whether or not the file exists, including a name that starts with two dots
  // and one with spaces.
  for (std::string name : {"a.wav", "missing.wav", "..wav", "korva 2025-03-05.wav"}) {
    EXPECT_EQ(call("get_audio_file_path", J{{"fileName", name}}),
              (Answer{true, quoted((recordings() / name).string())}))
        << name;
  }
  // Refused: parent references, absolute paths, either separator, a drive prefix, the dot names,
  // the empty name and an embedded NUL.
  const std::string refused[] = {"../x.wav", "/etc/passwd", "sub/a.wav", "sub\\a.wav", "C:a.wav", "..", ".", "",
                                 std::string("a\0b.wav", 7)};
  for (const std::string& name : refused) {
    EXPECT_EQ(call("get_audio_file_path", J{{"fileName", name}}), (Answer{false, quoted("Invalid file path")}))
        << name;
  }
}

// Each accepted period runs a clean-up at once. By the end, the row stamped 1 and its recording
// are gone, while the row stamped 1,750,000,000 remains.
TEST_F(Commands, RetentionPeriodTakesTheFiveExactTextsAndCleansUpAtOnce) {
  write_file(recordings() / "old.wav");
  save("old.wav", 1);
  save("new.wav", 1'750'000'000);
  const std::pair<std::string, settings::RecordingRetentionPeriod> accepted[] = {
      {"never", settings::RecordingRetentionPeriod::Never},
      {"preserve_limit", settings::RecordingRetentionPeriod::PreserveLimit},
      {"weeks2", settings::RecordingRetentionPeriod::Weeks2},
      {"months3", settings::RecordingRetentionPeriod::Months3},
      {"days3", settings::RecordingRetentionPeriod::Days3},
  };
  for (const auto& [text, period] : accepted) {
    EXPECT_EQ(call("update_recording_retention_period", J{{"period", text}}), (Answer{true, "null"})) << text;
    EXPECT_EQ(services_.settings.recording_retention_period, period);
  }
  EXPECT_EQ(query_column(db(), "SELECT file_name FROM transcription_history"), Lines{"new.wav"});
  EXPECT_FALSE(fs::exists(recordings() / "old.wav"));

  // Only the five exact lowercase texts are accepted. Other casing, spacing or separators are
  // refused, and the setting stays at days3, the last accepted value.
  for (std::string text : {"days_3", "Days3", "NEVER", "", " never"}) {
    EXPECT_EQ(call("update_recording_retention_period", J{{"period", text}}),
              (Answer{false, quoted("Invalid retention period: " + text)}));
    EXPECT_EQ(services_.settings.recording_retention_period, settings::RecordingRetentionPeriod::Days3);
  }
}

TEST_F(Commands, HistoryLimitIsStoredAsGivenAndApplied) {
  for (int i = 1; i <= 3; ++i) save(fmt::format("d{}.wav", i), i);
  // Saved with the keep flag and the oldest timestamp of all, yet it outlives every limit.
  save("kept.wav", 0, true);
  // With limit 1, the two oldest unkept dictations d1 and d2 go, while the newest one and the kept
  // entry stay.
  EXPECT_EQ(call("update_history_limit", J{{"limit", 1}}), (Answer{true, "null"}));
  EXPECT_EQ(query_column(db(), "SELECT file_name FROM transcription_history ORDER BY id"),
            (Lines{"d3.wav", "kept.wav"}));
  // Limit 0 is stored as given and removes every unkept entry.
  EXPECT_EQ(call("update_history_limit", J{{"limit", 0}}), (Answer{true, "null"}));
  EXPECT_EQ(services_.settings.history_limit, 0u);
  EXPECT_EQ(query_column(db(), "SELECT file_name FROM transcription_history"), Lines{"kept.wav"});
}

TEST_F(Commands, FailedCleanUpFailsTheCommandButKeepsTheSetting) {
  // With the table renamed, the clean-up fails after the setting is stored. So the answer is
  // SQLite's error while the new value remains, and paging fails the same way.
  run_sql(db(), "ALTER TABLE transcription_history RENAME TO elsewhere");
  EXPECT_EQ(call("update_history_limit", J{{"limit", 3}}),
            (Answer{false, quoted("no such table: transcription_history")}));
  EXPECT_EQ(services_.settings.history_limit, 3u);
  EXPECT_EQ(call("update_recording_retention_period", J{{"period", "weeks2"}}),
            (Answer{false, quoted("no such table: transcription_history")}));
  EXPECT_EQ(services_.settings.recording_retention_period, settings::RecordingRetentionPeriod::Weeks2);
  EXPECT_EQ(call("get_history_entries", J::object()), (Answer{false, quoted("no such table: transcription_history")}));
}

// What the page bindings are generated from: argument names and types, and the
// page type that refers to the event's entry type.
TEST(HistoryCommandDescriptors, ArgumentsAndResultTypes) {
  ipc::Registry reg;
  register_history_commands(reg);
  ipc::TypeRegistry types;
  std::map<std::string, std::string> args;
  for (const auto& d : reg.command_metadata(types)) {
    std::string text;
    for (const auto& a : d.arguments) {
      const ipc::SchemaType& t = a.type;
      // A nullable argument is written with ? before its inner type, as in cursor:?int64.
      bool nullable = t.kind == ipc::SchemaType::Kind::Nullable;
      const ipc::SchemaType& inner = nullable ? *t.items.front() : t;
      text += fmt::format("{}:{}{} ", a.name, nullable ? "?" : "", ipc::name(inner.primitive));
    }
    args[d.name] = text;
  }
  EXPECT_EQ(args, (std::map<std::string, std::string>{
                      {"get_history_entries", "cursor:?int64 limit:?size "},
                      {"toggle_history_entry_saved", "id:int64 "},
                      {"delete_history_entry", "id:int64 "},
                      {"get_audio_file_path", "file_name:string "},
                      {"update_history_limit", "limit:size "},
                      {"update_recording_retention_period", "period:string "},
                  }));
  // The page type is looked up by its module path and name. Its two fields must come in the order
  // entries, has_more, matching to_json.
  const ipc::NamedType* page = types.find(ipc::TypeIdentity::of("src/managers/history", "PaginatedHistory"));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->definition.fields.size(), 2u);
  EXPECT_EQ(page->definition.fields[0].name, "entries");
  EXPECT_EQ(page->definition.fields[1].name, "has_more");
  EXPECT_NE(types.find(ipc::TypeIdentity::of("src/managers/history", "HistoryEntry")), nullptr);
}

}  // namespace
}  // namespace korva::history::testing
