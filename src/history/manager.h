// The history of transcriptions: the database "history.db" and the folder
// "recordings" of WAV files, both in the application data folder. The manager
// is immutable after creation and holds no connection: every operation opens
// its own and closes it before returning, so it may be used from any thread;
// SQLite's file locking and the busy timeout serialise writers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "history/database.h"
#include "history/entry.h"
#include "history/payload.h"
#include "settings/app_settings.h"

namespace korva::history {

// What the manager needs of the rest of the application.
struct HistoryServices {
  // The application data folder, or the failure's text.
  std::function<std::expected<std::filesystem::path, std::string>()> resolve_data_dir;
  std::function<settings::AppSettings()> get_settings;
  // Reads, changes and stores the settings as one step.
  std::function<void(const std::function<void(settings::AppSettings&)>&)> update_settings;
  // Whether the limit and period in the settings are the person's: not while
  // they are defaults that a reset of unreadable settings put in place. Until
  // then the clean-up deletes nothing. Unset: they are.
  std::function<bool()> retention_chosen;
  // Stores the person's choice of limit or period as update_settings does,
  // and from then on the retention acts on it. Unset: update_settings.
  std::function<void(const std::function<void(settings::AppSettings&)>&)> choose_retention;
  // Sends a "history-update-payload" event to every window; the failure's text.
  std::function<std::expected<void, std::string>(const nlohmann::ordered_json& payload)> emit_update;
  std::shared_ptr<Clock> clock;  // none: the real clock (the retention cut-off)
};

// How a background transcription chose its language: the code (none when the
// transcription gave none) and the source.
struct LanguageOutcome {
  std::optional<std::string> code;
  LanguageSource source = LanguageSource::Model;
};

// One page of entries, highest id first; has_more tells that entries exist
// below the last one.
struct PaginatedHistory {
  std::vector<HistoryEntry> entries;
  bool has_more = false;
};
// {"entries": [...], "has_more": bool}, in that order.
nlohmann::ordered_json to_json(const PaginatedHistory& page);

// A row the retention clean-up removes: its id and its recording's file name.
struct Candidate {
  std::int64_t id = 0;
  std::string file_name;
};

// At most this many entries in a page whenever a limit is given.
inline constexpr std::uint64_t kMaxPageSize = 100;

class HistoryManager {
 public:
  // Creates the recordings folder when missing, opens the database and brings
  // it to the current schema. Fails with the underlying text.
  static HistoryResult<std::shared_ptr<HistoryManager>> create(HistoryServices services);

  const std::filesystem::path& recordings_dir() const { return recordings_dir_; }
  const std::filesystem::path& db_path() const { return db_path_; }
  // A fresh connection with the history's settings.
  HistoryResult<Connection> open_connection() const;

  // Stores a new entry (its id and title are ignored and replaced), announces
  // it as `added` and returns it with its id and title.
  HistoryResult<HistoryEntry> save_transcription(HistoryEntry entry) const;

  // The entry of `id`; none when no row has it.
  HistoryResult<std::optional<HistoryEntry>> get_entry_by_id(std::int64_t id) const;

  // Stores the outcome of a background transcription in the row of `id` (no
  // language outcome writes NULL to both language columns), reads the row back
  // and announces it as `updated`. A missing id fails with "History entry {}
  // not found".
  HistoryResult<HistoryEntry> update_transcription(std::int64_t id, const std::string& text,
                                                   const std::optional<std::string>& post_processed_text,
                                                   const std::optional<std::string>& post_process_prompt,
                                                   const std::optional<LanguageOutcome>& language) const;

  // A page below `cursor` (every id when none) of at most min(limit, 100)
  // entries; without a limit every entry and the cursor is not used.
  HistoryResult<PaginatedHistory> get_history_entries(std::optional<std::int64_t> cursor,
                                                      std::optional<std::uint64_t> limit) const;

  // Flips the keep flag of `id` and announces `toggled`; "Query returned no
  // rows" when there is no such row.
  HistoryResult<void> toggle_saved_status(std::int64_t id) const;

  // Removes the recording of `id` (when its name is a plain file name and it
  // exists) and the row, and announces `deleted`; a missing id is no failure.
  HistoryResult<void> delete_entry(std::int64_t id) const;

  // Removes the unkept dictations beyond the retention settings, rows and
  // recordings together. Emits nothing.
  HistoryResult<void> cleanup_old_entries() const;
  // The unkept dictations that the retention of `settings` removes from what
  // the history holds now, whether or not the retention was chosen.
  HistoryResult<std::vector<Candidate>> retention_candidates(const settings::AppSettings& settings) const;
  // Deletes the rows of `candidates` in order, each followed by its recording;
  // returns how many recordings were removed. A failed DELETE ends the run.
  HistoryResult<std::uint64_t> delete_entries(const std::vector<Candidate>& candidates) const;

  settings::AppSettings read_settings() const { return services_.get_settings(); }
  void update_settings(const std::function<void(settings::AppSettings&)>& change) const {
    services_.update_settings(change);
  }
  // The person chose a limit or period: see HistoryServices::choose_retention.
  void choose_retention(const std::function<void(settings::AppSettings&)>& change) const {
    if (services_.choose_retention) services_.choose_retention(change);
    else services_.update_settings(change);
  }

 private:
  HistoryManager(HistoryServices services, std::filesystem::path recordings_dir, std::filesystem::path db_path)
      : services_(std::move(services)), recordings_dir_(std::move(recordings_dir)), db_path_(std::move(db_path)) {}
  void emit(const HistoryUpdatePayload& payload) const;
  enum class Removal { Command, Retention };
  // Removes the recording `file_name` of row `id` when it is a plain name and
  // the file exists; true when a file was removed. A name that is not plain is
  // skipped and logged, a failure to remove is logged in the wording of `why`.
  bool remove_recording(const std::string& file_name, std::int64_t id, Removal why) const;

  HistoryServices services_;
  std::filesystem::path recordings_dir_;
  std::filesystem::path db_path_;
};

}  // namespace korva::history
