/*
 * Registers three page commands, each taking the TranscriptionJobs state named "jobs".
 * transcribe_file runs on the task pool: it adds the file as a History entry and answers with that
 * entry already written as JSON. Retry and cancel run synchronously and only forward the entry id.
 */
#include "transcription/job_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "history/entry.h"
#include "ipc/events.h"
#include "transcription/job_texts.h"
#include "transcription/jobs.h"

namespace korva::ipc {

// The entry answered by the import: written with its keys in field order.
template <>
struct Wire<history::HistoryEntry> {
  // The pages learn the answer's shape from history_entry_schema, while the value itself is sent
  // already written.
  static SchemaType schema(TypeRegistry& types) { return history_entry_schema(types); }
};

}  // namespace korva::ipc

namespace korva::transcription {

void register_job_commands(ipc::Registry& reg) {
  using ipc::Fallible;
  using ipc::Kind;
  using Jobs = std::shared_ptr<TranscriptionJobs>;
  auto jobs = [] { return ipc::state<TranscriptionJobs>("jobs"); };

  // Runs on the task pool: decoding, writing and the insert never hold up
  // the dispatcher.
  reg.add({"transcribe_file", Kind::Async, ""}, ipc::params(jobs(), ipc::arg<std::string>("path")),
          [](Jobs j, std::string path) -> Fallible<ipc::Prewritten<history::HistoryEntry>> {
            std::expected<history::HistoryEntry, std::string> added;
            // An exception from add_file becomes the kReadFileFailed text, so the command returns
            // an error instead of throwing out of the task.
            try {
              added = j->add_file(std::filesystem::path(path));
            } catch (const std::exception& e) {
              return std::unexpected(fmt::format(job_texts::kReadFileFailed, e.what()));
            }
            if (!added) return std::unexpected(std::move(added.error()));
            // The JSON is compact, keeps non-ASCII characters as they are, and replaces invalid
            // UTF-8 instead of throwing. A bad byte in the entry therefore cannot turn a
            // successful import into a failed reply.
            return ipc::Prewritten<history::HistoryEntry>{
                history::to_json(*added).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
          });
  reg.add({"retry_history_entry_transcription", Kind::Sync, ""}, ipc::params(jobs(), ipc::arg<std::int64_t>("id")),
          [](Jobs j, std::int64_t id) { j->enqueue(id, true); });
  reg.add({"cancel_history_entry_transcription", Kind::Sync, ""}, ipc::params(jobs(), ipc::arg<std::int64_t>("id")),
          [](Jobs j, std::int64_t id) { j->cancel(id); });
}

}  // namespace korva::transcription
