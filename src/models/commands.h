// The model manager's commands of the pages (download, deletion, the language
// detector) and the host through which the catalog's model commands reach it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "catalog/model_commands.h"
#include "ipc/registry.h"
#include "models/manager.h"

namespace korva::models {

// What the model commands use of the transcription manager. Managed state; a
// process without one (the headless harness) has no model loaded and no file
// transcription running.
struct TranscriptionAccess {
  std::function<bool()> file_transcribing;
  // Unloads the model from the engine; the failure's text.
  std::function<std::expected<void, std::string>()> unload_model;
  // The model switch's side of the manager: its loading flag (taken when
  // free, given back by end_loading), the load itself with its events, the
  // loaded model's id, and the ModelLoadFailed notice of the switch.
  std::function<bool()> try_begin_loading;
  std::function<void()> end_loading;
  std::function<std::expected<void, std::string>(const std::string& id)> load_model;
  std::function<std::optional<std::string>()> current_model;
  std::function<void(const std::string& id, const std::string& error)> raise_model_load_failed;
};

// The model manager seen through the commands' host interface. Its
// transcription-side members answer from a TranscriptionAccess when there is
// one.
class ManagerHost : public catalog::ModelHost {
 public:
  ManagerHost(std::shared_ptr<ModelManager> manager, std::shared_ptr<TranscriptionAccess> transcription)
      : manager_(std::move(manager)), transcription_(std::move(transcription)) {}

  bool file_transcribing() const override;
  bool try_begin_loading() override;
  void end_loading() override;
  std::expected<void, std::string> load_model(const std::string& id) override;
  std::optional<std::string> current_model() const override;
  void raise_model_load_failed(const std::string& id, const std::string& error) override;
  settings::AppSettings get_settings() override { return manager_->read_settings(); }
  void update_settings(const std::function<void(settings::AppSettings&)>& change) override {
    manager_->update_settings(change);
  }
  std::optional<ModelInfo> get_model_info(const std::string& id) const override { return manager_->get_model_info(id); }
  std::vector<ModelInfo> get_available_models() const override { return manager_->get_available_models(); }
  std::filesystem::path models_dir() const override { return manager_->models_dir(); }
  bool cancel_registered_download(const std::string& id) override { return manager_->cancel_registered_download(id); }
  void clear_downloading(const std::string& id) override { manager_->clear_downloading(id); }
  void update_download_status() override { manager_->update_download_status(); }
  void auto_select_model() override { manager_->auto_select_model(); }
  std::atomic<bool>& rescan_in_progress() override { return manager_->rescan_in_progress(); }
  catalog::Registry copy_registry() const override { return manager_->copy_registry(); }
  std::expected<void, std::string> scan_models_dir(catalog::Registry& models) override {
    return manager_->scan_models_dir(models);
  }
  void scan_hf_cache(catalog::Registry& models) override { manager_->scan_hf_cache(models); }
  std::size_t merge_new_models(catalog::Registry models) override {
    return manager_->merge_new_models(std::move(models));
  }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  std::shared_ptr<ModelManager> manager_;
  std::shared_ptr<TranscriptionAccess> transcription_;
  std::atomic<bool> loading_{false};
};

// The command bodies (also callable without the IPC layer).
std::expected<void, std::string> download_model_command(ModelManager& manager, const std::string& id);
std::expected<void, std::string> delete_model_command(ModelManager& manager, TranscriptionAccess* transcription,
                                                      const std::string& id);

// Registers download_model, download_language_detector,
// is_language_detector_downloaded, get_models_folder_problem and delete_model.
// The listing, selection, cancel and rescan commands are the catalog's
// (catalog/model_ipc.h), over the ModelHost the application manages (a
// ManagerHost here).
void register_model_commands(ipc::Registry& registry);

}  // namespace korva::models
