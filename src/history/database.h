// The history's access to SQLite: one connection per operation with the
// connection settings every operation shares, prepared statements with
// numbered parameters, strict column reads, and the mapping of a result row to
// a HistoryEntry. Failures carry SQLite's own text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "history/entry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korva::history {

// A failure of a history operation; its text is what callers report.
struct HistoryError {
  std::string message;
  const std::string& display() const { return message; }
  friend bool operator==(const HistoryError&, const HistoryError&) = default;
};
template <class T>
using HistoryResult = std::expected<T, HistoryError>;

// "Query returned no rows": a lookup that needs a row found none.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// How long a statement retries a database locked by another connection.
inline constexpr int kBusyTimeoutMs = 5000;

class Statement;

// One open connection; closed when the object goes.
class Connection {
 public:
  // Opens (creating when missing) the database at `path`, read-write, with
  // extended result codes and the busy timeout.
  static HistoryResult<Connection> open(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements without results.
  HistoryResult<void> execute(std::string_view sql);
  HistoryResult<Statement> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // The connection's last error text.
  HistoryError last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A prepared statement; finalized when the object goes. Parameters are
// numbered from 1, columns from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  HistoryResult<void> bind(int index, std::int64_t value);
  HistoryResult<void> bind(int index, std::string_view value);
  HistoryResult<void> bind(int index, const std::optional<std::string>& value);  // none binds NULL
  HistoryResult<void> bind_null(int index);

  // Advances to the next row: true on a row, false when done.
  HistoryResult<bool> step();
  // Clears the bindings and rewinds, for another run.
  void reset();

  // The column of `name` in the result, or the SQL layer's "Invalid column name: {}".
  HistoryResult<int> column_index(std::string_view name) const;
  // Strict reads: the value must have the storage class asked for (NULL only
  // where the read is optional); anything else is "Invalid column type {} at
  // index: {}, name: {}".
  HistoryResult<std::int64_t> integer(int column) const;
  HistoryResult<bool> boolean(int column) const;  // an integer; 0 is false
  HistoryResult<std::string> text(int column) const;
  HistoryResult<std::optional<std::string>> optional_text(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  HistoryError type_error(int column) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// The column list of every statement that reads whole rows, in table order.
inline constexpr std::string_view kEntryColumns =
    "id, file_name, timestamp, saved, title, transcription_text, post_processed_text, post_process_prompt, "
    "post_process_requested, source_name, language, language_source";

// The positions of the 12 entry columns in one statement's result, looked up
// by name once so that a row's fields are read by name whatever the order.
class EntryColumns {
 public:
  static HistoryResult<EntryColumns> of(const Statement& statement);
  // Maps the current row. The first column that fails ends the mapping. An
  // unknown language-source text reads as none.
  HistoryResult<HistoryEntry> read(const Statement& statement) const;

 private:
  int index_[12] = {};
};

}  // namespace korva::history
