/*
 * Connects the history page's commands to the HistoryManager held as managed state under
 * "history_manager". Each handler unwraps its arguments, calls a plain function or manager method,
 * and turns a failure into its display text. The two retention commands store the new setting
 * through the manager's retention chooser and then run the clean-up within the same call. Deletion
 * cancels any background job of the entry before removing the row and its recording.
 */
#include "history/commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "history/file_names.h"
#include "ipc/events.h"
#include "settings/enums.h"

namespace korva::ipc {

// The page type is defined once under its identity, and its entries field reuses the HistoryEntry
// schema through the same registry.
SchemaType Wire<history::PaginatedHistory>::schema(TypeRegistry& types) {
  constexpr std::string_view kModule = "src/managers/history";
  auto id = TypeIdentity::of(kModule, "PaginatedHistory");
  return types.define(id, "", [&](TypeRegistry& r) {
    return structure(id, {field("entries", SchemaType::list(Wire<history::HistoryEntry>::schema(r))),
                          field("has_more", SchemaType::prim(PrimitiveKind::Bool))});
  });
}

SchemaType Wire<history::HistoryEntry>::schema(TypeRegistry& types) { return history_entry_schema(types); }

}  // namespace korva::ipc

namespace korva::history {

std::expected<std::string, std::string> get_audio_file_path(const HistoryManager& manager,
                                                            const std::string& file_name) {
  // The name is checked before it is joined: "../x" or "a/b" fails, while "take.wav" becomes
  // recordings_dir()/take.wav, whether or not that file exists.
  if (!is_plain_file_name(file_name)) return std::unexpected(std::string(kInvalidFilePath));
  return (manager.recordings_dir() / file_name).string();
}

std::expected<void, std::string> update_recording_retention_period(const HistoryManager& manager,
                                                                   const std::string& period) {
  using Period = settings::RecordingRetentionPeriod;
  // The enum value is the index of the matching stored name, so the stored names must be in the
  // enum's order. The comparison is exact, so a differently cased text matches nothing.
  const auto& names = settings::EnumNames<Period>::stored;
  std::optional<Period> chosen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == period) chosen = static_cast<Period>(i);
  }
  // An unknown period returns here, before choose_retention, so nothing is stored.
  if (!chosen) return std::unexpected(fmt::format("Invalid retention period: {}", period));
  manager.choose_retention([&](settings::AppSettings& s) { s.recording_retention_period = *chosen; });
  // The clean-up runs after the setting is stored, so it applies the new value. If the clean-up
  // fails, the setting stays stored and only the clean-up error is returned.
  auto r = manager.cleanup_old_entries();
  if (!r) return std::unexpected(r.error().display());
  return {};
}

std::expected<void, std::string> update_history_limit(const HistoryManager& manager, std::uint64_t limit) {
  manager.choose_retention([&](settings::AppSettings& s) { s.history_limit = limit; });
  auto r = manager.cleanup_old_entries();
  if (!r) return std::unexpected(r.error().display());
  return {};
}

std::expected<void, std::string> delete_history_entry(const HistoryManager& manager, EntryJobCanceller* jobs,
                                                      std::int64_t id) {
  // The job is cancelled before the row is deleted; a null canceller skips this step.
  if (jobs != nullptr) jobs->cancel(id);
  auto r = manager.delete_entry(id);
  if (!r) return std::unexpected(r.error().display());
  return {};
}

void register_history_commands(ipc::Registry& reg) {
  using ipc::Fallible;
  using ipc::Kind;
  using ipc::Unit;
  using Manager = std::shared_ptr<HistoryManager>;
  // Builds a fresh parameter for each registration, and that parameter fetches the manager from
  // managed state.
  auto manager = [] { return ipc::state<HistoryManager>("history_manager"); };
  // Collapses the plain functions' void results into the IPC layer's Unit and passes the error
  // text through unchanged.
  auto unit = [](std::expected<void, std::string> r) -> Fallible<Unit> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Unit{};
  };

  reg.add({"get_history_entries", Kind::Async, ""},
          ipc::params(manager(), ipc::arg<std::optional<std::int64_t>>("cursor"),
                      ipc::arg<std::optional<ipc::Size>>("limit")),
          [](Manager m, std::optional<std::int64_t> cursor,
             std::optional<ipc::Size> limit) -> Fallible<ipc::Prewritten<PaginatedHistory>> {
            std::optional<std::uint64_t> n;
            // ipc::Size is unwrapped to its count. A missing limit stays missing, which the
            // manager reads as the whole history.
            if (limit) n = limit->value;
            auto page = m->get_history_entries(cursor, n);
            if (!page) return std::unexpected(page.error().display());
            // The page is serialised here to compact JSON. The replace handler swaps invalid UTF-8
            // in stored text for the replacement character instead of throwing.
            return ipc::Prewritten<PaginatedHistory>{
                to_json(*page).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
          });
  reg.add({"toggle_history_entry_saved", Kind::Async, ""}, ipc::params(manager(), ipc::arg<std::int64_t>("id")),
          [](Manager m, std::int64_t id) -> Fallible<Unit> {
            auto r = m->toggle_saved_status(id);
            if (!r) return std::unexpected(r.error().display());
            return Unit{};
          });
  reg.add({"get_audio_file_path", Kind::Async, ""}, ipc::params(manager(), ipc::arg<std::string>("file_name")),
          [](Manager m, std::string file_name) -> Fallible<std::string> {
            return get_audio_file_path(*m, file_name);
          });
  reg.add({"delete_history_entry", Kind::Async, ""},
          ipc::params(ipc::app(), manager(), ipc::arg<std::int64_t>("id")),
          [unit](shell::App app, Manager m, std::int64_t id) -> Fallible<Unit> {
            // try_state yields no object while no canceller is in place, so jobs.get() is then
            // null.
            auto jobs = app.try_state<EntryJobCanceller>();
            return unit(delete_history_entry(*m, jobs.get(), id));
          });
  reg.add({"update_history_limit", Kind::Async, ""}, ipc::params(manager(), ipc::arg<ipc::Size>("limit")),
          [unit](Manager m, ipc::Size limit) -> Fallible<Unit> { return unit(update_history_limit(*m, limit.value)); });
  reg.add({"update_recording_retention_period", Kind::Async, ""},
          ipc::params(manager(), ipc::arg<std::string>("period")),
          [unit](Manager m, std::string period) -> Fallible<Unit> {
            return unit(update_recording_retention_period(*m, period));
          });
}

}  // namespace korva::history
