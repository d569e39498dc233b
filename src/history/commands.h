// The history page's commands: paging, the keep flag, deletion with the
// recording, the path of a recording, and the two retention settings (after
// which the clean-up runs at once). The bodies are callable without the IPC
// layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "history/manager.h"
#include "ipc/registry.h"

namespace korva::ipc {

// One page of the history: {"entries": [...], "has_more": bool}.
template <>
struct Wire<history::PaginatedHistory> {
  static SchemaType schema(TypeRegistry& types);
};

// One row of the history, the named type of the history event's entries. A
// result carries it prewritten from to_json(entry), which keeps the member order.
template <>
struct Wire<history::HistoryEntry> {
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc

namespace korva::history {

// Cancels the background transcription job of a history entry: a queued job
// leaves the queue and a running one is told to stop, without waiting for it.
// Managed state put in place by the background jobs; while there is none,
// deleting an entry cancels nothing.
class EntryJobCanceller {
 public:
  virtual ~EntryJobCanceller() = default;
  virtual void cancel(std::int64_t entry_id) = 0;
};

// "Invalid file path"
inline constexpr std::string_view kInvalidFilePath = "Invalid file path";

// The full path of recording `file_name`, which need not exist. Only one plain
// name is taken: a name that could lead out of the recordings folder fails with
// "Invalid file path".
std::expected<std::string, std::string> get_audio_file_path(const HistoryManager& manager,
                                                            const std::string& file_name);

// Stores the retention period of the exact text `period` ("never",
// "preserve_limit", "days3", "weeks2", "months3") and runs the clean-up; any
// other text fails with "Invalid retention period: {}" and stores nothing.
std::expected<void, std::string> update_recording_retention_period(const HistoryManager& manager,
                                                                   const std::string& period);
// Stores the history limit (any count, 0 included) and runs the clean-up.
std::expected<void, std::string> update_history_limit(const HistoryManager& manager, std::uint64_t limit);
// Cancels the entry's job (when there is a canceller), then deletes the entry.
std::expected<void, std::string> delete_history_entry(const HistoryManager& manager, EntryJobCanceller* jobs,
                                                      std::int64_t id);

// Registers get_history_entries, toggle_history_entry_saved,
// delete_history_entry, get_audio_file_path, update_recording_retention_period
// and update_history_limit over the managed HistoryManager.
void register_history_commands(ipc::Registry& registry);

}  // namespace korva::history
