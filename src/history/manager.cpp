/*
 * Implements the history store over one SQLite database and a recordings folder, both under the
 * data directory that the services resolve. create prepares the folder and the schema before a
 * manager is handed out. After that, every operation opens its own connection, runs its statements
 * and closes the connection on return. Each successful write sends a history-updated event through
 * the services, and a failed send is only logged. Deleting an entry also removes its recording,
 * but only after checking that the stored name is plain.
 */
#include "history/manager.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/debug_form.h"
#include "base/log.h"
#include "history/file_names.h"
#include "history/schema.h"
#include "history/title.h"

namespace korva::history {

namespace {

// Formats an errno value as its message followed by "(os error N)".
std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Whether the file information of `path` can be read (following links).
bool info_readable(const std::filesystem::path& path) {
  // The error_code overload keeps status from throwing; the result is false whenever status
  // reports an error.
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  return !ec;
}

// The statement of one page: which arguments are present decides it.
std::string page_query(bool with_cursor, bool with_limit) {
  // A cursor is honoured only together with a limit. The limit is ?2 when a cursor is present and
  // ?1 otherwise, and the caller binds to match.
  if (with_limit && with_cursor)
    return fmt::format("SELECT {} FROM transcription_history WHERE id < ?1 ORDER BY id DESC LIMIT ?2", kEntryColumns);
  if (with_limit) return fmt::format("SELECT {} FROM transcription_history ORDER BY id DESC LIMIT ?1", kEntryColumns);
  return fmt::format("SELECT {} FROM transcription_history ORDER BY id DESC", kEntryColumns);
}

// The row of `id` on `c`; none when there is none.
HistoryResult<std::optional<HistoryEntry>> read_entry(Connection& c, std::int64_t id) {
  auto s = c.prepare(fmt::format("SELECT {} FROM transcription_history WHERE id = ?1", kEntryColumns));
  if (!s) return std::unexpected(s.error());
  if (auto b = s->bind(1, id); !b) return std::unexpected(b.error());
  // Columns are resolved before stepping, since a prepared statement already knows its result
  // columns.
  auto columns = EntryColumns::of(*s);
  if (!columns) return std::unexpected(columns.error());
  auto row = s->step();
  if (!row) return std::unexpected(row.error());
  // A first step that ends the query means there is no such id, which yields none rather than an
  // error.
  if (!*row) return std::optional<HistoryEntry>();
  auto entry = columns->read(*s);
  if (!entry) return std::unexpected(entry.error());
  return std::optional<HistoryEntry>(std::move(*entry));
}

}  // namespace

nlohmann::ordered_json to_json(const PaginatedHistory& page) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const HistoryEntry& e : page.entries) entries.push_back(to_json(e));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["entries"] = std::move(entries);
  j["has_more"] = page.has_more;
  return j;
}

// ---- Creation ----------------------------------------------------------------------

HistoryResult<std::shared_ptr<HistoryManager>> HistoryManager::create(HistoryServices services) {
  // With data directory D, recordings go in D/recordings and the database is D/history.db.
  auto data_dir = services.resolve_data_dir();
  if (!data_dir) return std::unexpected(HistoryError{data_dir.error()});
  std::filesystem::path recordings = *data_dir / "recordings";
  std::filesystem::path db = *data_dir / "history.db";

  // The folder is created only when its information cannot be read, and create_directories also
  // makes any missing parents.
  if (!info_readable(recordings)) {
    std::error_code ec;
    std::filesystem::create_directories(recordings, ec);
    if (ec) {
      return std::unexpected(HistoryError{
          fmt::format("Failed to create recordings directory {}: {}", debug_quote(recordings.string()),
                      os_error(ec.value()))});
    }
    log::debug(kLogTarget, "Created recordings directory: {}", debug_quote(recordings.string()));
  }
  // A missing clock falls back to the real clock.
  if (!services.clock) services.clock = real_clock();
  std::shared_ptr<HistoryManager> manager(new HistoryManager(std::move(services), recordings, db));

  log::info(kLogTarget, "Initializing database at {}", debug_quote(db.string()));
  auto connection = manager->open_connection();
  if (!connection) return std::unexpected(connection.error());
  // The manager is returned only after the schema is prepared; on failure it is dropped and
  // nothing is handed out.
  if (auto r = prepare_schema(*connection); !r) return std::unexpected(r.error());
  return manager;
}

HistoryResult<Connection> HistoryManager::open_connection() const { return Connection::open(db_path_); }

void HistoryManager::emit(const HistoryUpdatePayload& payload) const {
  // Without an emitter the update is dropped. A send failure is logged and never reaches the
  // caller of the write.
  if (!services_.emit_update) return;
  auto r = services_.emit_update(payload.to_json());
  if (!r) log::error(kLogTarget, "Failed to emit history-updated event: {}", r.error());
}

// ---- Saving ------------------------------------------------------------------------

HistoryResult<HistoryEntry> HistoryManager::save_transcription(HistoryEntry entry) const {
  // The title is always derived from the timestamp, replacing whatever the caller put in.
  entry.title = entry_title(entry.timestamp);
  auto c = open_connection();
  if (!c) return std::unexpected(c.error());
  auto s = c->prepare(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
      "post_processed_text, post_process_prompt, post_process_requested, source_name, language, language_source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!s) return std::unexpected(s.error());
  std::optional<std::string> source;
  if (entry.language_source) source = std::string(stored_text(*entry.language_source));
  // The list is built left to right, so all eleven binds run before any is checked, and the first
  // failure found is returned. Booleans are stored as 0 or 1.
  for (auto r : {s->bind(1, std::string_view(entry.file_name)), s->bind(2, entry.timestamp),
                 s->bind(3, std::int64_t{entry.saved}), s->bind(4, std::string_view(entry.title)),
                 s->bind(5, std::string_view(entry.transcription_text)), s->bind(6, entry.post_processed_text),
                 s->bind(7, entry.post_process_prompt), s->bind(8, std::int64_t{entry.post_process_requested}),
                 s->bind(9, entry.source_name), s->bind(10, entry.language), s->bind(11, source)}) {
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = s->step(); !r) return std::unexpected(r.error());
  // The id comes from this connection's last insert, so the returned and emitted entry carries the
  // stored id.
  entry.id = c->last_insert_rowid();
  log::debug(kLogTarget, "Saved history entry with id {}", entry.id);
  emit(HistoryUpdatePayload::added(entry));
  return entry;
}

// ---- Lookups and job updates --------------------------------------------------------

HistoryResult<std::optional<HistoryEntry>> HistoryManager::get_entry_by_id(std::int64_t id) const {
  auto c = open_connection();
  if (!c) return std::unexpected(c.error());
  return read_entry(*c, id);
}

HistoryResult<HistoryEntry> HistoryManager::update_transcription(
    std::int64_t id, const std::string& text, const std::optional<std::string>& post_processed_text,
    const std::optional<std::string>& post_process_prompt, const std::optional<LanguageOutcome>& language) const {
  std::optional<std::string> code;
  std::optional<std::string> source;
  // Without a language outcome, both language columns are set to NULL.
  if (language) {
    code = language->code;
    source = std::string(stored_text(language->source));
  }
  auto c = open_connection();
  if (!c) return std::unexpected(c.error());
  auto s = c->prepare(
      "UPDATE transcription_history SET transcription_text = ?1, post_processed_text = ?2, "
      "post_process_prompt = ?3, language = ?4, language_source = ?5 WHERE id = ?6");
  if (!s) return std::unexpected(s.error());
  for (auto r : {s->bind(1, std::string_view(text)), s->bind(2, post_processed_text), s->bind(3, post_process_prompt),
                 s->bind(4, code), s->bind(5, source), s->bind(6, id)}) {
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = s->step(); !r) return std::unexpected(r.error());
  // No changed row means there is no row with this id. The read-back that follows uses the same
  // connection.
  if (c->changes() == 0) return std::unexpected(HistoryError{fmt::format("History entry {} not found", id)});
  auto entry = read_entry(*c, id);
  if (!entry) return std::unexpected(entry.error());
  // Deleted by another connection between the update and the read-back.
  if (!*entry) return std::unexpected(HistoryError{std::string(kNoRows)});
  log::debug(kLogTarget, "Updated transcription for history entry {}", id);
  emit(HistoryUpdatePayload::updated(**entry));
  return std::move(**entry);
}

// ---- Paging, keep flag, deletion ----------------------------------------------------

HistoryResult<PaginatedHistory> HistoryManager::get_history_entries(std::optional<std::int64_t> cursor,
                                                                    std::optional<std::uint64_t> limit) const {
  std::optional<std::uint64_t> effective;
  // Limits above kMaxPageSize are clamped; no limit means the whole history in one page.
  if (limit) effective = std::min(*limit, kMaxPageSize);
  auto c = open_connection();
  if (!c) return std::unexpected(c.error());
  // A cursor without a limit is ignored, which matches page_query.
  bool with_cursor = cursor.has_value() && effective.has_value();
  auto s = c->prepare(page_query(with_cursor, effective.has_value()));
  if (!s) return std::unexpected(s.error());
  if (effective) {
    // One row beyond the page tells whether more follow.
    auto fetch = static_cast<std::int64_t>(*effective + 1);
    // The fetch count binds to whichever position page_query gave the limit.
    auto r = s->bind(with_cursor ? 2 : 1, fetch);
    if (r && with_cursor) r = s->bind(1, *cursor);
    if (!r) return std::unexpected(r.error());
  }
  auto columns = EntryColumns::of(*s);
  if (!columns) return std::unexpected(columns.error());
  PaginatedHistory page;
  if (effective) page.entries.reserve(static_cast<std::size_t>(*effective) + 1);
  for (;;) {
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto entry = columns->read(*s);
    if (!entry) return std::unexpected(entry.error());
    page.entries.push_back(std::move(*entry));
  }
  // With limit 20 and 21 rows returned, the 21st row is dropped and has_more is set; 20 or fewer
  // rows leave has_more false. A limit of 0 fetches one row only to tell whether any rows exist.
  if (effective && page.entries.size() > *effective) {
    page.entries.pop_back();
    page.has_more = true;
  }
  return page;
}

HistoryResult<void> HistoryManager::toggle_saved_status(std::int64_t id) const {
  auto c = open_connection();
  if (!c) return std::unexpected(c.error());
  // saved ends up as the negation of the stored flag. The read statement's block ends before the
  // update is prepared.
  bool saved = false;
  {
    auto s = c->prepare("SELECT saved FROM transcription_history WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    if (auto b = s->bind(1, id); !b) return std::unexpected(b.error());
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    // A missing id fails with kNoRows before any write.
    if (!*row) return std::unexpected(HistoryError{std::string(kNoRows)});
    auto v = s->boolean(0);
    if (!v) return std::unexpected(v.error());
    saved = !*v;
  }
  auto s = c->prepare("UPDATE transcription_history SET saved = ?1 WHERE id = ?2");
  if (!s) return std::unexpected(s.error());
  for (auto r : {s->bind(1, std::int64_t{saved}), s->bind(2, id)}) {
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = s->step(); !r) return std::unexpected(r.error());
  log::debug(kLogTarget, "Toggled saved status for entry {}: {}", id, saved);
  // The toggled event carries only the id, not the new flag.
  emit(HistoryUpdatePayload::toggled(id));
  return {};
}

HistoryResult<void> HistoryManager::delete_entry(std::int64_t id) const {
  auto c = open_connection();
  if (!c) return std::unexpected(c.error());
  // The entry is read through a second connection of its own.
  auto entry = get_entry_by_id(id);
  if (!entry) return std::unexpected(entry.error());
  // The recording goes before the row, and its removal result is not checked, so the row is
  // deleted even when the file stays. A missing id removes no file but still runs the DELETE and
  // emits the deleted event.
  if (*entry) remove_recording((*entry)->file_name, id, Removal::Command);
  auto s = c->prepare("DELETE FROM transcription_history WHERE id = ?1");
  if (!s) return std::unexpected(s.error());
  if (auto b = s->bind(1, id); !b) return std::unexpected(b.error());
  if (auto r = s->step(); !r) return std::unexpected(r.error());
  log::debug(kLogTarget, "Deleted history entry with id: {}", id);
  emit(HistoryUpdatePayload::deleted(id));
  return {};
}

bool HistoryManager::remove_recording(const std::string& file_name, std::int64_t id, Removal why) const {
  // The stored name is checked the same way as a name from the page, so a row naming ../x never
  // reaches unlink.
  if (!is_plain_file_name(file_name)) {
    log::warn(kLogTarget, "Not deleting the recording of history entry {}: {} is not a plain file name", id,
              debug_quote(file_name));
    return false;
  }
  std::filesystem::path path = recordings_dir_ / file_name;
  if (!info_readable(path)) return false;  // no such file: nothing to remove
  // unlink, not remove: a row never names a folder, and a folder must stay.
  if (::unlink(path.c_str()) != 0) {
    std::string error = os_error(errno);
    // The reason only picks the log text: command deletions speak of the audio file, retention
    // ones of the WAV file.
    if (why == Removal::Command) {
      log::error(kLogTarget, "Failed to delete audio file {}: {}", file_name, error);
    } else {
      log::error(kLogTarget, "Failed to delete WAV file {}: {}", file_name, error);
    }
    return false;
  }
  // The result is true only when the file existed and was unlinked, and only retention removals
  // log the success.
  if (why == Removal::Retention) log::debug(kLogTarget, "Deleted old WAV file: {}", file_name);
  return true;
}

}  // namespace korva::history
