/*
 * Wraps SQLite's C interface in two move-only owners: Connection holds an open database handle and
 * Statement holds a prepared statement. Each releases its handle in its destructor and leaves a
 * moved-from object empty. A failure becomes a HistoryError carrying SQLite's message for the
 * connection, or a fixed text where no handle exists. Column reads check the storage class before
 * converting. EntryColumns resolves the twelve entry columns by name once per statement, so that
 * read can map each stepped row into a HistoryEntry.
 */
#include "history/database.h"

#include <sqlite3.h>

#include <array>
#include <climits>
#include <utility>

#include <fmt/format.h>

namespace korva::history {

namespace {

// sqlite3_open_v2 can fail without allocating a handle; a null handle is reported as out of
// memory.
HistoryError error_of(sqlite3* db) { return {db != nullptr ? sqlite3_errmsg(db) : "out of memory"}; }

// Names SQLite's storage class for error texts. Any code not listed, SQLITE_BLOB among them, reads
// as "Blob".
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

// SQLite takes lengths as int, so a view longer than INT_MAX yields -1, which the text bind turns
// into an error.
int length_of(std::string_view text) {
  return text.size() > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(text.size());
}

}  // namespace

// ---- Connection ------------------------------------------------------------------

HistoryResult<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_EXRESCODE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Even on failure SQLite may hand back a handle holding the message, so the message is read
    // before that handle is closed.
    HistoryError e = error_of(db);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  // From here the Connection owns the handle, so an early return on a busy-timeout failure closes
  // it through the destructor.
  Connection c(db);
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) return std::unexpected(c.last_error());
  return c;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle being replaced is closed first. Because the source is left null, no handle is
    // closed twice.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

HistoryResult<void> Connection::execute(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // sqlite3_exec fills message on a failure and it must be released with sqlite3_free. When there
  // is no message, the generic text of the result code is used.
  HistoryError e{message != nullptr ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return std::unexpected(std::move(e));
}

HistoryResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), length_of(sql), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_prepare_v2 leaves stmt null on failure, so finalizing it here is a no-op.
    sqlite3_finalize(stmt);
    return std::unexpected(last_error());
  }
  // The statement keeps the raw connection handle only to read error messages, so it must not
  // outlive its Connection.
  return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
HistoryError Connection::last_error() const { return error_of(db_); }

// ---- Statement ---------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

HistoryResult<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error_of(db_));
  return {};
}

HistoryResult<void> Statement::bind(int index, std::string_view value) {
  int n = length_of(value);
  if (n < 0) return std::unexpected(HistoryError{"string or blob too big"});
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may go away right after the bind.
  if (sqlite3_bind_text(stmt_, index, value.data(), n, SQLITE_TRANSIENT) != SQLITE_OK)
    return std::unexpected(error_of(db_));
  return {};
}

HistoryResult<void> Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

HistoryResult<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error_of(db_));
  return {};
}

HistoryResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any code other than a row or done is an error carrying the connection's message, for example
  // SQLITE_BUSY once the busy timeout has run out.
  return std::unexpected(error_of(db_));
}

void Statement::reset() {
  // Reset rewinds without clearing values; clear_bindings then sets every parameter back to NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

HistoryResult<int> Statement::column_index(std::string_view name) const {
  int n = sqlite3_column_count(stmt_);
  // The search is linear, exact and case-sensitive; with duplicate column names the first one
  // wins.
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c != nullptr && name == c) return i;
  }
  return std::unexpected(HistoryError{fmt::format("Invalid column name: {}", name)});
}

HistoryError Statement::type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  // For example, a NULL in column 6 named post_processed_text that is read as text gives "Invalid
  // column type Null at index: 6, name: post_processed_text".
  return {fmt::format("Invalid column type {} at index: {}, name: {}",
                      storage_class_name(sqlite3_column_type(stmt_, column)), column,
                      name != nullptr ? name : "")};
}

HistoryResult<std::int64_t> Statement::integer(int column) const {
  // No conversion is done: a REAL or a numeric TEXT in an integer column fails rather than being
  // cast.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(type_error(column));
  return sqlite3_column_int64(stmt_, column);
}

HistoryResult<bool> Statement::boolean(int column) const {
  auto v = integer(column);
  if (!v) return std::unexpected(v.error());
  return *v != 0;
}

HistoryResult<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(type_error(column));
  // column_text is called before column_bytes so that the byte count is that of the text form, and
  // the explicit length keeps embedded NUL bytes.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return std::string(bytes != nullptr ? bytes : "", static_cast<std::size_t>(n));
}

HistoryResult<std::optional<std::string>> Statement::optional_text(int column) const {
  // Only NULL reads as none; any other non-text class fails as it would in text.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto v = text(column);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

// ---- Row mapping -------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 12> kEntryColumnNames = {
    "id",          "file_name",           "timestamp",          "saved",
    "title",       "transcription_text",  "post_processed_text", "post_process_prompt",
    "post_process_requested", "source_name", "language",           "language_source"};

}  // namespace

HistoryResult<EntryColumns> EntryColumns::of(const Statement& statement) {
  EntryColumns out;
  // This fails on the first name missing from the result, so a statement must select all twelve
  // columns, though in any order.
  for (std::size_t i = 0; i < kEntryColumnNames.size(); ++i) {
    auto index = statement.column_index(kEntryColumnNames[i]);
    if (!index) return std::unexpected(index.error());
    out.index_[i] = *index;
  }
  return out;
}

HistoryResult<HistoryEntry> EntryColumns::read(const Statement& s) const {
  HistoryEntry e;
  // Fields in declaration order: the first failing column is the one reported.
#define KORVA_READ(field, reader, i)                 \
  {                                                  \
    auto v = s.reader(index_[i]);                    \
    if (!v) return std::unexpected(std::move(v.error())); \
    e.field = std::move(*v);                         \
  }
  // Each read uses the index found for its name, not the field's position in the SELECT.
  KORVA_READ(id, integer, 0)
  KORVA_READ(file_name, text, 1)
  KORVA_READ(timestamp, integer, 2)
  KORVA_READ(saved, boolean, 3)
  KORVA_READ(title, text, 4)
  KORVA_READ(transcription_text, text, 5)
  KORVA_READ(post_processed_text, optional_text, 6)
  KORVA_READ(post_process_prompt, optional_text, 7)
  KORVA_READ(post_process_requested, boolean, 8)
  KORVA_READ(source_name, optional_text, 9)
  KORVA_READ(language, optional_text, 10)
#undef KORVA_READ
  auto source = s.optional_text(index_[11]);
  // language_source is read outside the macro because its text must be converted to the enum.
  if (!source) return std::unexpected(std::move(source.error()));
  if (*source) e.language_source = language_source_from_text(**source);
  return e;
}

}  // namespace korva::history
