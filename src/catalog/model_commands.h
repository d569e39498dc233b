// The model selection, maintenance and listing commands of the user interface.
//
// The commands stand between the pages and managers of other subsystems: the
// model manager (registry, models folder, running downloads), the
// transcription manager (the loaded model and the loading flag), the settings
// store, events and notices. They reach them through `ModelHost`, which the
// application implements over the real managers and tests over a fake. The
// functions here carry the commands' own logic, texts and logs.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "catalog/model_info.h"
#include "catalog/model_state.h"
#include "settings/app_settings.h"

namespace korva::catalog {

inline constexpr std::string_view kCommandsLogTarget = "korva_app_lib::commands::models";
inline constexpr std::string_view kManagerLogTarget = "korva_app_lib::managers::model";


using Registry = std::map<std::string, ModelInfo>;

class ModelHost {
 public:
  virtual ~ModelHost() = default;

  // -- Transcription manager
  // True while a background transcription job runs or waits.
  virtual bool file_transcribing() const = 0;
  // Takes the model-loading flag when it is free (true), else false. Whoever
  // took it gives it back with end_loading(), which wakes waiting
  // transcriptions.
  virtual bool try_begin_loading() = 0;
  virtual void end_loading() = 0;
  // Loads a model into the engine, emitting the loading events itself.
  virtual std::expected<void, std::string> load_model(const std::string& id) = 0;
  // The id of the model loaded in the engine; none when none is (also while a
  // load runs).
  virtual std::optional<std::string> current_model() const = 0;
  // Raises the ModelLoadFailed notice of source `model` for a failed load.
  virtual void raise_model_load_failed(const std::string& id, const std::string& error) = 0;

  // -- Settings store
  virtual settings::AppSettings get_settings() = 0;
  // Reads the stored record, lets `change` alter it and stores it, as one step
  // under the settings lock, so a change made elsewhere meanwhile is kept.
  virtual void update_settings(const std::function<void(settings::AppSettings&)>& change) = 0;

  // -- Model manager
  virtual std::optional<ModelInfo> get_model_info(const std::string& id) const = 0;
  virtual std::vector<ModelInfo> get_available_models() const = 0;
  virtual std::filesystem::path models_dir() const = 0;
  // Fires the cancellation token registered for the id's download (leaving it
  // registered); false when none is registered.
  virtual bool cancel_registered_download(const std::string& id) = 0;
  // Sets is_downloading false when the registry holds the id.
  virtual void clear_downloading(const std::string& id) = 0;
  virtual void update_download_status() = 0;
  virtual void auto_select_model() = 0;
  virtual std::atomic<bool>& rescan_in_progress() = 0;
  // A copy of the registry, taken under its lock.
  virtual Registry copy_registry() const = 0;
  // Adds the models found in the models folder to `models`; the error when the
  // folder is missing or cannot be listed.
  virtual std::expected<void, std::string> scan_models_dir(Registry& models) = 0;
  // Adds the catalog quantizations found complete in the shared hub cache.
  virtual void scan_hf_cache(Registry& models) = 0;
  // Under the registry lock, inserts every entry whose id the registry does not
  // hold; returns how many were new.
  virtual std::size_t merge_new_models(Registry models) = 0;

  // -- Events to every window; a failed emit is ignored
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// ---- Model selection and maintenance -----------------------------------------

// Switches the active model: refused while a file is transcribing or a load
// runs; stores the selection before loading; restores the previous selection
// when the load fails. Shared by `set_active_model` and the tray menu.
std::expected<void, std::string> switch_active_model(ModelHost& host, const std::string& id);

// Fires the id's download cancellation; always succeeds.
void cancel_download(ModelHost& host, const std::string& id);

// One rescan of the local model sources; a second concurrent request returns
// at once.
void rescan_local_models_blocking(ModelHost& host);
// The command: the rescan, with a failure of its task as
// "rescan task panicked: {}".
std::expected<void, std::string> rescan_local_models(ModelHost& host);

bool is_model_loading(const ModelHost& host);
std::optional<std::string> get_transcription_model_status(const ModelHost& host);
std::string get_current_model(ModelHost& host);

// ---- Retired models -------------------------------------------------------------

struct RetiredModel {
  std::string id;
  std::string name;
  std::uint64_t size_mb = 0;
  std::string replacement_repo;
  friend bool operator==(const RetiredModel&, const RetiredModel&) = default;
};
nlohmann::ordered_json retired_model_json(const RetiredModel& model);

struct RetiredModelEntry {
  std::string_view id;
  std::string_view name;
  std::vector<std::string_view> files;
  std::string_view replacement_repo;
  std::uint64_t size_mb;
};

// The retired-model table of this build (empty).
const std::vector<RetiredModelEntry>& retired_model_table();

// The table's entries that have a file in `models_dir`, in table order.
std::vector<RetiredModel> retired_models(const std::filesystem::path& models_dir,
                                         const std::vector<RetiredModelEntry>& table);
std::vector<RetiredModel> get_retired_models(const ModelHost& host);

std::expected<void, std::string> delete_retired_model(const ModelHost& host, const std::string& id);

// ---- Model listing --------------------------------------------------------------

// Every registry model in the model manager's order.
nlohmann::ordered_json get_available_models(const ModelHost& host);
// The model's record, or null when the id is not in the registry.
nlohmann::ordered_json get_model_info(const ModelHost& host, const std::string& id);

}  // namespace korva::catalog
