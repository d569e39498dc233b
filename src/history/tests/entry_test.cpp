// The entry record: its JSON form, and the mapping of stored rows (by column
// name, with strict storage classes) that every reader shares.
#include <gtest/gtest.h>

#include "history/database.h"
#include "history/entry.h"
#include "history_fixture.h"

namespace korva::history::testing {
namespace {

// The expected dump fixes the JSON members to the record's field order and shows that every unset
// optional field is written as null rather than left out, while the unset flags saved and
// post_process_requested come out as false.
TEST(EntryJson, TwelveKeysInFieldOrderWithNulls) {
  HistoryEntry dictation;
  dictation.id = 7;
  dictation.file_name = "korva-1.wav";
  dictation.timestamp = 1741187220;
  dictation.title = "Recording March  5, 2025 -  3:07PM";
  dictation.transcription_text = "hello";
  EXPECT_EQ(to_json(dictation).dump(),
            R"({"id":7,"file_name":"korva-1.wav","timestamp":1741187220,"saved":false,)"
            R"("title":"Recording March  5, 2025 -  3:07PM","transcription_text":"hello","post_processed_text":null,)"
            R"("post_process_prompt":null,"post_process_requested":false,"source_name":null,"language":null,)"
            R"("language_source":null})");

  // Copying the first entry keeps id, file name, timestamp, title and text equal, so the two dumps
  // differ only in the fields set below.
  HistoryEntry file = dictation;
  file.saved = true;
  file.post_processed_text = "Hello.";
  file.post_process_prompt = "Fix it";
  file.post_process_requested = true;
  file.source_name = "talk.mp3";
  file.language = "de";
  // Fallback is expected in the JSON as the lowercase text "fallback", the same text stored_text
  // gives it.
  file.language_source = LanguageSource::Fallback;
  EXPECT_EQ(to_json(file).dump(),
            R"({"id":7,"file_name":"korva-1.wav","timestamp":1741187220,"saved":true,)"
            R"("title":"Recording March  5, 2025 -  3:07PM","transcription_text":"hello","post_processed_text":"Hello.",)"
            R"("post_process_prompt":"Fix it","post_process_requested":true,"source_name":"talk.mp3","language":"de",)"
            R"("language_source":"fallback"})");
}

// Each of the four values must survive stored_text followed by language_source_from_text, and only
// those exact texts are accepted: other casing, an empty string, an unknown word or trailing space
// all give nullopt.
TEST(EntryJson, LanguageSourceTextsMatchExactly) {
  for (auto s : {LanguageSource::Selected, LanguageSource::Model, LanguageSource::Detected, LanguageSource::Fallback})
    EXPECT_EQ(language_source_from_text(stored_text(s)), s);
  for (std::string_view other : {"Detected", "MODEL", "", "auto", "selected "})
    EXPECT_EQ(language_source_from_text(other), std::nullopt) << other;
}

// A database whose table has no constraints and its columns in another order,
// so rows can hold what the program never writes.
class RowMapping : public HistoryTest {
 protected:
  // Setting user_version to 4 before open() lets the manager start on this hand-made table. Its
  // columns have no types and no NOT NULL, so the UPDATE in row() can store nulls, text, reals and
  // blobs in any column.
  void SetUp() override {
    HistoryTest::SetUp();
    fs::create_directories(data_);
    // The column order here differs from the record's field order. The expected errors below
    // report record indexes (saved 3, title 4), not table positions, which shows the reader looks
    // columns up by name.
    run_sql(db(),
            "CREATE TABLE transcription_history (language_source, title, id INTEGER PRIMARY KEY, saved, "
            "file_name, source_name, timestamp, transcription_text, post_processed_text, post_process_prompt, "
            "post_process_requested, language);"
            "PRAGMA user_version = 4;");
    open();
  }
  // Inserts a row (values as SQL literals keyed by column) and reads it back.
  HistoryResult<std::optional<HistoryEntry>> row(std::int64_t id, std::string_view overrides) {
    // The INSERT gives valid values for every required field, then the UPDATE applies the case's
    // SET clause, so each case changes only the columns it names.
    run_sql(db(), fmt::format("INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
                              "transcription_text, post_process_requested) VALUES ({}, 'a.wav', 100, 0, 't', 'x', 0);"
                              "UPDATE transcription_history SET {} WHERE id = {};",
                              id, overrides, id));
    // The result is an error, an empty optional for a missing row, or the mapped entry.
    return manager_->get_entry_by_id(id);
  }
};

TEST_F(RowMapping, ColumnsAreReadByNameAndOddValuesAreToleratedOrRefused) {
  struct Case {
    std::string set;
    std::string error;  // empty: reads
    std::function<void(const HistoryEntry&)> check;
  };
  // Tolerated values still give an entry: unknown or differently cased language_source text
  // becomes nullopt, and any nonzero integer in saved or post_process_requested reads as true. A
  // wrong storage class for a field fails, naming the class, the field and its record index.
  const Case cases[] = {
      {"language_source = 'detected', language = 'fi'", "",
       [](const HistoryEntry& e) {
         EXPECT_EQ(e.language_source, LanguageSource::Detected);
         EXPECT_EQ(e.language, "fi");
         EXPECT_EQ(e.file_name, "a.wav");
         EXPECT_EQ(e.timestamp, 100);
         EXPECT_EQ(e.title, "t");
       }},
      {"language_source = 'Detected'", "", [](const HistoryEntry& e) { EXPECT_EQ(e.language_source, std::nullopt); }},
      {"language_source = 'whatever'", "", [](const HistoryEntry& e) { EXPECT_EQ(e.language_source, std::nullopt); }},
      {"language_source = ''", "", [](const HistoryEntry& e) { EXPECT_EQ(e.language_source, std::nullopt); }},
      {"post_processed_text = NULL", "",
       [](const HistoryEntry& e) { EXPECT_EQ(e.post_processed_text, std::nullopt); }},
      {"saved = 2, post_process_requested = -1", "",
       [](const HistoryEntry& e) {
         EXPECT_TRUE(e.saved);
         EXPECT_TRUE(e.post_process_requested);
       }},
      {"title = NULL", "Invalid column type Null at index: 4, name: title", nullptr},
      {"transcription_text = NULL", "Invalid column type Null at index: 5, name: transcription_text", nullptr},
      {"saved = 'yes'", "Invalid column type Text at index: 3, name: saved", nullptr},
      {"timestamp = 1.5", "Invalid column type Real at index: 2, name: timestamp", nullptr},
      {"file_name = x'00'", "Invalid column type Blob at index: 1, name: file_name", nullptr},
      {"language_source = 1", "Invalid column type Integer at index: 11, name: language_source", nullptr},
      // The first failing field in record order is the one reported.
      {"title = NULL, saved = 'no'", "Invalid column type Text at index: 3, name: saved", nullptr},
  };
  // Each case inserts under a new id, so earlier rows never clash with the INSERT's primary key.
  std::int64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    auto r = row(id, c.set);
    // Comparing the full error text, with an empty string for success, lets one expectation cover
    // both readable and refused cases.
    EXPECT_EQ(r ? std::string() : r.error().display(), c.error);
    if (r) {
      // A successful read must find the row that was just inserted under this id.
      ASSERT_TRUE(*r);
      EXPECT_EQ((*r)->id, id);
      c.check(**r);
    }
    ++id;
  }
  // An id that is not there is no entry and no error.
  auto none = manager_->get_entry_by_id(999);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

}  // namespace
}  // namespace korva::history::testing
