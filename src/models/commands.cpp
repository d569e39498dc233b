/*
 * Model commands exposed over IPC. ManagerHost forwards each operation to a TranscriptionAccess
 * callback when one is set. Otherwise it falls back to its own atomic loading flag, an error from
 * load_model, no current model, or a log line for load failures. download_model_command and
 * delete_model_command hold the command logic. register_model_commands binds them, together with
 * manager queries, to names, takes the ModelManager from state "model_manager", and turns failures
 * into Fallible<Unit>.
 */
#include "models/commands.h"

#include <fmt/format.h>

#include "base/log.h"
#include "models/log_targets.h"

namespace korva::models {

// ---- Host ---------------------------------------------------------------------

bool ManagerHost::file_transcribing() const {
  // False when there is no TranscriptionAccess or no callback.
  return transcription_ && transcription_->file_transcribing && transcription_->file_transcribing();
}
bool ManagerHost::try_begin_loading() {
  if (transcription_ && transcription_->try_begin_loading) return transcription_->try_begin_loading();
  // exchange returns the previous value, so only the caller that turns false into true gets true;
  // later callers get false until end_loading.
  return !loading_.exchange(true);
}
void ManagerHost::end_loading() {
  if (transcription_ && transcription_->end_loading) return transcription_->end_loading();
  loading_.store(false);
}
std::expected<void, std::string> ManagerHost::load_model(const std::string& id) {
  if (transcription_ && transcription_->load_model) return transcription_->load_model(id);
  return std::unexpected(std::string("No speech engine in this process"));
}
std::optional<std::string> ManagerHost::current_model() const {
  if (transcription_ && transcription_->current_model) return transcription_->current_model();
  return std::nullopt;
}
void ManagerHost::raise_model_load_failed(const std::string& id, const std::string& error) {
  if (transcription_ && transcription_->raise_model_load_failed) return transcription_->raise_model_load_failed(id, error);
  log::error(kCommandsLogTarget, "Model load failed for {}: {}", id, error);
}
void ManagerHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // Events go out through the manager.
  manager_->emit(event, payload);
}

// ---- Command bodies ----------------------------------------------------------------

std::expected<void, std::string> download_model_command(ModelManager& manager, const std::string& id) {
  auto r = manager.download_model(id);
  if (r) return {};
  log::error(kCommandsLogTarget, "Model download failed for {}: {}", id, r.error());
  // The running download goes on: its page must not see it fail.
  if (r.error() == already_downloading_error(id)) return std::unexpected(r.error());
  // In every other case, a failure event carrying the error and model_id is emitted, and the error
  // is also returned to the caller.
  nlohmann::ordered_json payload;
  payload["error"] = r.error();
  payload["model_id"] = id;
  manager.emit("model-download-failed", payload);
  return std::unexpected(r.error());
}

std::expected<void, std::string> delete_model_command(ModelManager& manager, TranscriptionAccess* transcription,
                                                      const std::string& id) {
  // Only deleting the selected model needs these steps: refuse during a file transcription,
  // unload, then clear the selection.
  if (manager.read_settings().selected_model == id) {
    if (transcription != nullptr && transcription->file_transcribing && transcription->file_transcribing()) {
      return std::unexpected(std::string("The model can't change while a file is transcribing"));
    }
    if (transcription != nullptr && transcription->unload_model) {
      auto unloaded = transcription->unload_model();
      // An unload failure returns before anything is deleted, so the selection is kept.
      if (!unloaded) return std::unexpected(fmt::format("Failed to unload model: {}", unloaded.error()));
    }
    // Cleared only while it still names the deleted model: a selection made
    // during the unload stays.
    manager.update_settings([&](settings::AppSettings& s) {
      if (s.selected_model == id) s.selected_model.clear();
    });
  }
  // Runs after the selection is cleared, so a failed delete leaves the selection cleared.
  auto r = manager.delete_model(id);
  if (!r) {
    log::error(kCommandsLogTarget, "Model delete failed for {}: {}", id, r.error());
    return std::unexpected(r.error());
  }
  return {};
}

// ---- Registration --------------------------------------------------------------------

void register_model_commands(ipc::Registry& reg) {
  using ipc::Fallible;
  using ipc::Kind;
  using ipc::Unit;

  // Downloading and deleting are registered as Async; the queries below are Sync.
  reg.add({"download_model", Kind::Async, ""},
          ipc::params(ipc::state<ModelManager>("model_manager"), ipc::arg<std::string>("model_id")),
          [](std::shared_ptr<ModelManager> m, std::string id) -> Fallible<Unit> {
            auto r = download_model_command(*m, id);
            if (!r) return std::unexpected(r.error());
            return Unit{};
          });
  reg.add({"download_language_detector", Kind::Async, ""},
          ipc::params(ipc::state<ModelManager>("model_manager")),
          [](std::shared_ptr<ModelManager> m) -> Fallible<Unit> {
            auto r = m->download_language_detector_command();
            if (!r) return std::unexpected(r.error());
            return Unit{};
          });
  reg.add({"is_language_detector_downloaded", Kind::Sync, ""},
          ipc::params(ipc::state<ModelManager>("model_manager")),
          [](std::shared_ptr<ModelManager> m) -> bool { return m->language_detector_path().has_value(); });
  reg.add({"get_models_folder_problem", Kind::Sync, ""}, ipc::params(ipc::state<ModelManager>("model_manager")),
          [](std::shared_ptr<ModelManager> m) -> std::optional<std::string> { return m->models_folder_problem(); });
  reg.add({"delete_model", Kind::Async, ""},
          ipc::params(ipc::app(), ipc::state<ModelManager>("model_manager"), ipc::arg<std::string>("model_id")),
          [](shell::App app, std::shared_ptr<ModelManager> m, std::string id) -> Fallible<Unit> {
            auto transcription = app.try_state<TranscriptionAccess>();
            // delete_model_command accepts a null pointer and then skips the transcription checks.
            auto r = delete_model_command(*m, transcription.get(), id);
            if (!r) return std::unexpected(r.error());
            return Unit{};
          });
}

}  // namespace korva::models
