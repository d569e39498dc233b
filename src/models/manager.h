// The model manager: the registry of every speech model the system can offer,
// with its models folder, the cancellation tokens of running downloads, the
// rescan flag and the lock that serialises language-detector downloads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "catalog/catalog.h"
#include "catalog/download.h"
#include "catalog/model_state.h"
#include "models/catalog_entries.h"
#include "models/discovery.h"
#include "models/downloads.h"
#include "settings/app_settings.h"

namespace korva::models {

inline constexpr std::string_view kLanguageDetectorId = "language-detector";
inline constexpr std::string_view kLegacyResourceModels[] = {"ggml-small.bin"};

// "Model not found: {}"
std::string model_not_found_error(std::string_view id);
// "Model is already downloading: {}": a second download of a model whose
// download runs is refused rather than writing the same ".partial" file.
std::string already_downloading_error(std::string_view id);

// What the manager needs of the rest of the application.
struct ManagerServices {
  // The application data folder, or the failure's text.
  std::function<std::expected<std::filesystem::path, std::string>()> resolve_data_dir;
  // The application's resource folder; none when it cannot be resolved.
  std::function<std::optional<std::filesystem::path>()> resource_dir;
  std::function<settings::AppSettings()> get_settings;
  // Reads, changes and stores the settings as one step under the settings
  // lock, so a change made elsewhere meanwhile is kept.
  std::function<void(const std::function<void(settings::AppSettings&)>&)> update_settings;
  // An event to every window; failures are the emitter's to ignore.
  EmitFn emit;

  // Hub folders; hf_hub_dirs() when empty.
  std::function<std::vector<std::filesystem::path>()> hub_dirs;
  // The mirror list text; the compiled-in one when not set.
  std::optional<std::string> mirror_list;
  // The language detector; the catalog's when not set (an inner none means
  // "the catalog names none").
  std::optional<std::optional<catalog::LanguageDetectorModel>> detector;
  catalog::DownloadOptions download_options;
};

// How long a deletion waits for a cancelled download of the same model to let
// go of its files.
inline constexpr std::chrono::seconds kDeleteCancelWait{30};

enum class DetectorOutcome { OnDisk, Cancelled };

class ModelManager : public std::enable_shared_from_this<ModelManager> {
 public:
  static std::expected<std::shared_ptr<ModelManager>, std::string> create(ManagerServices services);

  const std::filesystem::path& models_dir() const { return models_dir_; }
  // The lookups first scan the models folder again when it was unreadable at
  // its last scan and can be read now (see rescan_if_folder_readable_again).
  std::vector<ModelInfo> get_available_models();
  std::optional<ModelInfo> get_model_info(const std::string& id);
  std::expected<std::filesystem::path, std::string> get_model_path(const std::string& id);
  void mark_unavailable(const std::string& id);
  // What the engine reported for a loaded model replaces the registry's
  // capability flags; the languages (already normalised) only when the engine
  // named any. An id the registry does not hold changes nothing.
  void apply_engine_capabilities(const std::string& id, bool supports_streaming, bool supports_translation,
                                 bool supports_language_detection, const std::vector<std::string>& languages);
  void update_download_status();
  // Keeps the `selected_model` setting naming a model on disk; a selection it
  // makes or clears is announced as "model-state-changed" ("selection_changed").
  void auto_select_model();
  // Why the models folder cannot be read, or none when it can. While it
  // cannot, its files look absent without being so.
  std::optional<std::string> models_folder_problem() const;
  // When the registry's view of the models folder was taken while the folder
  // could not be read, and it can be read now: scans it as the rescan command
  // does, so that a folder given its permissions back shows its models again
  // without the person asking for a rescan. Does nothing otherwise (one
  // atomic read when nothing is amiss).
  void rescan_if_folder_readable_again();

  // Registry access for the rescan and cancel commands.
  RegistryMap copy_registry() const;
  std::size_t merge_new_models(RegistryMap models);
  std::atomic<bool>& rescan_in_progress() { return rescan_in_progress_; }
  bool cancel_registered_download(const std::string& id);
  void clear_downloading(const std::string& id);
  std::expected<void, std::string> scan_models_dir(RegistryMap& map) const;
  void scan_hf_cache(RegistryMap& map) const;

  std::expected<void, std::string> delete_model(const std::string& id);
  std::expected<void, std::string> download_model(const std::string& id);
  std::expected<DetectorOutcome, std::string> download_language_detector(const ProgressScope& scope,
                                                                        const CancelToken& token);
  // The standalone detector download of the command, under "language-detector".
  std::expected<void, std::string> download_language_detector_command();

  // The detector file on disk (hub cache copy first), or none.
  std::optional<std::filesystem::path> language_detector_path() const;
  // The detector record in use; none when the catalog names none.
  std::optional<catalog::LanguageDetectorModel> language_detector() const;

  std::vector<std::filesystem::path> hub_dirs() const;
  bool has_running_download(const std::string& id) const;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

  settings::AppSettings read_settings() const { return services_.get_settings(); }
  void update_settings(const std::function<void(settings::AppSettings&)>& change) const {
    services_.update_settings(change);
  }

 private:
  void announce_selection(const catalog::ModelStatePayload& payload) const;
  explicit ModelManager(ManagerServices services) : services_(std::move(services)) {}
  std::expected<void, std::string> init();
  std::optional<std::filesystem::path> find_in_cache(const ModelInfo& info) const;
  void end_download(const std::string& id, bool clear_flag);
  std::vector<std::string> bases() const;

  ManagerServices services_;
  std::filesystem::path models_dir_;

  mutable std::mutex models_mu_;
  RegistryMap available_models_;

  mutable std::mutex tokens_mu_;
  std::condition_variable tokens_cv_;  // a token was removed
  std::map<std::string, CancelToken> cancel_tokens_;

  std::atomic<bool> rescan_in_progress_{false};

  // Set whenever the folder was found unreadable while the registry was
  // filled or its download states were taken, so that what looked absent
  // then is looked for again; cleared by the rescan that follows. The mutex
  // makes a lookup that comes during that rescan wait for its outcome.
  mutable std::atomic<bool> folder_view_stale_{false};
  std::mutex folder_rescan_mu_;

  // One permit, waited for together with a cancellation token.
  std::mutex detector_mu_;
  std::condition_variable detector_cv_;
  bool detector_busy_ = false;
};

}  // namespace korva::models
