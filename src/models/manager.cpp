/*
 * Keeps the registry of speech models, seeded from the catalog and from scans of the models folder
 * and the hub cache, and answers lookups, path requests, deletions and downloads against it. One
 * mutex guards the registry map, another the table of cancel tokens that marks running downloads,
 * and a third serialises language-detector downloads through a single busy flag. While the models
 * folder cannot be read, operations give that reason instead of treating files as absent and set
 * folder_view_stale_; the next lookup after the folder becomes readable rescans and merges new
 * models. Changes are announced through the emit service, whose failures are swallowed.
 */
#include "models/manager.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/debug_form.h"
#include "base/log.h"
#include "base/number_text.h"
#include "base/text.h"
#include "catalog/model_state.h"
#include "models/hf_cache.h"
#include "models/log_targets.h"
#include "settings/language_codes.h"

namespace korva::models {

namespace fs = std::filesystem;

namespace {

// A status error yields an unknown status, for which exists is false, so errors and dangling links
// both count as absent.
bool exists_following(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec)) && !ec;
}

std::string fs_error_text(const std::error_code& ec) { return catalog::io_error_text(ec); }

// Formats the source as "Kind { field: value }" text for the debug log; Local carries no fields
// and is written as its bare name.
std::string debug_source(const ModelSource& s) {
  switch (s.kind) {
    case ModelSource::Kind::HuggingFace:
      return fmt::format("HuggingFace {{ repo_id: {}, revision: {} }}", debug_quote(s.repo_id),
                         debug_quote(s.revision));
    case ModelSource::Kind::Url:
      return fmt::format("Url {{ url: {}, sha256: {} }}", debug_quote(s.url), debug_optional(s.sha256));
    case ModelSource::Kind::Local: break;
  }
  return "Local";
}

std::string debug_model_info(const ModelInfo& m) {
  std::vector<std::string> langs;
  for (const std::string& l : m.supported_languages) langs.push_back(debug_quote(l));
  return fmt::format(
      "ModelInfo {{ id: {}, name: {}, description: {}, filename: {}, source: {}, size_mb: {}, "
      "is_downloaded: {}, is_downloading: {}, partial_size: {}, accuracy_score: {}, speed_score: {}, "
      "supports_translation: {}, is_recommended: {}, supported_languages: [{}], "
      "supports_language_selection: {}, is_custom: {}, supports_streaming: {}, "
      "supports_language_detection: {} }}",
      debug_quote(m.id), debug_quote(m.name), debug_quote(m.description), debug_quote(m.filename),
      debug_source(m.source), m.size_mb, m.is_downloaded, m.is_downloading, m.partial_size,
      format_f32(m.accuracy_score), format_f32(m.speed_score), m.supports_translation, m.is_recommended,
      fmt::join(langs, ", "), m.supports_language_selection, m.is_custom, m.supports_streaming,
      m.supports_language_detection);
}

// Removes a file; false when there was none.
std::expected<bool, std::string> remove_file_if_exists(const fs::path& p) {
  // fs::remove returns false with no error when nothing was there, and a not-found error is
  // treated the same way, so only other failures are reported.
  std::error_code ec;
  if (fs::remove(p, ec)) return true;
  if (!ec || ec == std::errc::no_such_file_or_directory) return false;
  return std::unexpected(fmt::format("couldn't remove {}: {}", p.string(), fs_error_text(ec)));
}

// The nearest of `p` and its ancestors named "models--…".
std::optional<fs::path> repository_dir(const fs::path& p) {
  // Stops at an empty path or at the root, which is its own parent; names that are not UTF-8 never
  // match.
  for (fs::path cur = p; !cur.empty(); cur = cur.parent_path()) {
    std::string name = cur.filename().string();
    if (text::is_valid_utf8(name) && name.starts_with("models--")) return cur;
    if (cur == cur.parent_path()) break;
  }
  return std::nullopt;
}

// Whether a link under `dir` other than `own` resolves to `blob`.
std::expected<bool, std::string> blob_referenced_elsewhere(const fs::path& dir, const fs::path& blob,
                                                           const std::set<fs::path>& own) {
  // Recurses into subfolders; links in own are skipped, so links being deleted together cannot
  // keep each other's blob. Any listing or status error ends the search with an error rather than
  // an answer.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fs_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fs_error_text(ec));
    const fs::path q = dir / it->path().filename();
    if (own.contains(q)) continue;
    std::error_code sec;
    auto st = fs::symlink_status(q, sec);
    if (sec) return std::unexpected(fs_error_text(sec));
    if (fs::is_symlink(st)) {
      std::error_code cec;
      fs::path target = fs::canonical(q, cec);
      // A dangling link points at no blob and cannot keep this one.
      if (cec == std::errc::no_such_file_or_directory) continue;
      if (cec) return std::unexpected(fs_error_text(cec));
      if (target == blob) return true;
    } else if (fs::is_directory(st)) {
      auto inner = blob_referenced_elsewhere(q, blob, own);
      if (!inner || *inner) return inner;
    }
  }
  return false;
}

// Undoes the announcement of a download on every way out but success.
class DownloadGuard {
 public:
  // The undo function runs in the destructor unless disarm was called; destructors are noexcept,
  // so a throw from it would terminate the program.
  DownloadGuard(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~DownloadGuard() {
    if (!disarmed_) undo_();
  }
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;
  void disarm() { disarmed_ = true; }

 private:
  std::function<void()> undo_;
  bool disarmed_ = false;
};

}  // namespace

std::string model_not_found_error(std::string_view id) { return fmt::format("Model not found: {}", id); }

std::string already_downloading_error(std::string_view id) {
  return fmt::format("Model is already downloading: {}", id);
}

// ---- Construction ----------------------------------------------------------------

std::expected<std::shared_ptr<ModelManager>, std::string> ModelManager::create(ManagerServices services) {
  // init runs once the shared_ptr exists, and on failure the manager is dropped, so a caller never
  // receives one that failed to initialise.
  std::shared_ptr<ModelManager> m(new ModelManager(std::move(services)));
  if (auto r = m->init(); !r) return std::unexpected(r.error());
  return m;
}

// Order matters: the folder must exist before it is scanned, the registry is filled from catalog,
// folder and hub cache before bundled models are copied, and download status and auto-selection
// run last over the full registry.
std::expected<void, std::string> ModelManager::init() {
  auto data_dir = services_.resolve_data_dir();
  if (!data_dir) return std::unexpected(fmt::format("Failed to get app data dir: {}", data_dir.error()));
  models_dir_ = *data_dir / "models";
  std::error_code ec;
  (void)fs::status(models_dir_, ec);
  // A status error also counts as missing, so creation is tried and its error, not the status
  // error, is what gets reported.
  if (ec || !fs::exists(models_dir_)) {
    std::error_code cec;
    fs::create_directories(models_dir_, cec);
    if (cec) return std::unexpected(fs_error_text(cec));
  }

  RegistryMap map;
  std::size_t seeded = 0;
  for (const CatalogEntry& entry : catalog_entries()) {
    // The first catalog entry with a given id wins; later duplicates are skipped and not counted.
    if (map.contains(entry.id)) continue;
    map.emplace(entry.id, model_info_from_catalog(entry, entry.default_file(), DownloadState{}));
    ++seeded;
  }
  log::info(kManagerLogTarget, "Seeded {} catalog model(s) into the registry", seeded);
  // A failed folder scan is not fatal: the catalog entries stay, and the stale flag makes a later
  // lookup retry the scan.
  if (auto r = models::scan_models_dir(models_dir_, map); !r) {
    log::warn(kManagerLogTarget, "Failed to discover custom models: {}", r.error());
    folder_view_stale_ = true;
  }
  models::scan_hf_cache(hub_dirs(), map);
  available_models_ = std::move(map);

  // Each bundled legacy model is copied once: skipped when the resource is absent or when
  // anything, even a dangling link, already has that name in the models folder. A copy failure
  // stops init.
  for (std::string_view name : kLegacyResourceModels) {
    // The resource_dir service may be unset, in which case no model is migrated.
    std::optional<fs::path> resources = services_.resource_dir ? services_.resource_dir() : std::nullopt;
    if (!resources) continue;
    fs::path source = *resources / "resources" / "models" / std::string(name);
    std::error_code sec;
    if (!fs::exists(fs::symlink_status(source, sec)) || sec) continue;
    fs::path dest = models_dir_ / std::string(name);
    std::error_code dec;
    if (fs::exists(fs::symlink_status(dest, dec))) continue;
    log::info(kManagerLogTarget, "Migrating bundled model {} to user directory", name);
    std::error_code cec;
    fs::copy_file(source, dest, cec);
    if (cec) return std::unexpected(fs_error_text(cec));
    log::info(kManagerLogTarget, "Successfully migrated {}", name);
  }

  update_download_status();
  auto_select_model();
  return {};
}

std::vector<fs::path> ModelManager::hub_dirs() const {
  // An injected hub_dirs service takes precedence over the process-wide hub folder list.
  return services_.hub_dirs ? services_.hub_dirs() : hf_hub_dirs();
}

std::vector<std::string> ModelManager::bases() const {
  return services_.mirror_list ? mirror_bases(*services_.mirror_list) : mirror_bases();
}

void ModelManager::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  if (!services_.emit) return;
  // Failures are swallowed so that a broken listener cannot turn a finished operation into an
  // error for its caller.
  try {
    services_.emit(event, payload);
  } catch (...) {
    // A failed emit is ignored.
  }
}

std::optional<fs::path> ModelManager::find_in_cache(const ModelInfo& info) const {
  // Only hub-sourced models have a cache copy; URL and local models are found in the models folder
  // alone.
  if (info.source.kind != ModelSource::Kind::HuggingFace) return std::nullopt;
  return find_in_hf_cache(hub_dirs(), info.source.repo_id, info.source.revision, info.filename);
}

// ---- Lookups ---------------------------------------------------------------------

std::vector<ModelInfo> ModelManager::get_available_models() {
  rescan_if_folder_readable_again();
  std::vector<ModelInfo> out;
  {
    // The lock is held only for the copy; sorting happens after it is released.
    std::lock_guard lock(models_mu_);
    out.reserve(available_models_.size());
    for (const auto& [id, info] : available_models_) out.push_back(info);
  }
  sort_models(out);
  return out;
}

std::optional<ModelInfo> ModelManager::get_model_info(const std::string& id) {
  rescan_if_folder_readable_again();
  std::lock_guard lock(models_mu_);
  auto it = available_models_.find(id);
  if (it == available_models_.end()) return std::nullopt;
  return it->second;
}

RegistryMap ModelManager::copy_registry() const {
  std::lock_guard lock(models_mu_);
  return available_models_;
}

// emplace leaves an id already present untouched, so a merge adds models but never replaces
// existing state such as is_downloading; the result counts only the new ids.
std::size_t ModelManager::merge_new_models(RegistryMap models) {
  std::lock_guard lock(models_mu_);
  std::size_t added = 0;
  for (auto& [id, info] : models) {
    if (available_models_.emplace(id, std::move(info)).second) ++added;
  }
  return added;
}

std::expected<void, std::string> ModelManager::scan_models_dir(RegistryMap& map) const {
  auto scanned = models::scan_models_dir(models_dir_, map);
  // A failed scan marks the folder view stale so that the next lookup retries it.
  if (!scanned) folder_view_stale_ = true;
  return scanned;
}

void ModelManager::scan_hf_cache(RegistryMap& map) const { models::scan_hf_cache(hub_dirs(), map); }

std::expected<fs::path, std::string> ModelManager::get_model_path(const std::string& id) {
  // While the models folder cannot be read its files only look absent: the
  // folder's reason is the answer, and no model is marked unavailable for it.
  auto absent = [&](std::string text) { return std::unexpected(models_folder_problem().value_or(std::move(text))); };
  // Order for hub models: a cache copy first, then the file in the models folder, beside which a
  // leftover .partial is removed since the complete file exists. For other models a .partial
  // beside the file means the file is incomplete and it is refused.
  std::optional<ModelInfo> info = get_model_info(id);
  if (!info) return absent(model_not_found_error(id));
  if (!info->is_downloaded) return absent(fmt::format("Model not available: {}", id));
  // A model can be both downloaded and downloading; it is refused while a download runs.
  if (info->is_downloading) return std::unexpected(fmt::format("Model is currently downloading: {}", id));
  const fs::path path = models_dir_ / info->filename;
  const fs::path partial = models_dir_ / (info->filename + ".partial");
  std::error_code ec;
  if (info->source.kind == ModelSource::Kind::HuggingFace) {
    if (auto cached = find_in_cache(*info)) return *cached;
    (void)fs::status(path, ec);
    // Any status error, not only not-found, counts as the file being absent, unless the folder
    // itself is what cannot be read.
    if (ec) {
      if (auto problem = models_folder_problem()) return std::unexpected(*problem);
      // Discovered entries are erased outright here and other entries only lose is_downloaded.
      mark_unavailable(id);
      return std::unexpected(fmt::format("Complete model file not found in HF cache or models dir: {}", id));
    }
    std::error_code pec;
    (void)fs::status(partial, pec);
    // A removal error is ignored; the complete file is returned either way.
    if (!pec) fs::remove(partial, pec);
    return path;
  }
  (void)fs::status(path, ec);
  if (ec) {
    if (auto problem = models_folder_problem()) return std::unexpected(*problem);
    mark_unavailable(id);
    return std::unexpected(fmt::format("Complete model file not found: {}", id));
  }
  std::error_code pec;
  (void)fs::status(partial, pec);
  if (!pec) return std::unexpected(fmt::format("Model file is incomplete: {}", id));
  return path;
}

void ModelManager::apply_engine_capabilities(const std::string& id, bool supports_streaming,
                                             bool supports_translation, bool supports_language_detection,
                                             const std::vector<std::string>& languages) {
  std::lock_guard lock(models_mu_);
  auto it = available_models_.find(id);
  if (it == available_models_.end()) return;
  ModelInfo& info = it->second;
  info.supports_streaming = supports_streaming;
  info.supports_translation = supports_translation;
  info.supports_language_detection = supports_language_detection;
  // An empty list keeps the registry's languages; language selection is offered only when two or
  // more languages are listed.
  if (!languages.empty()) {
    info.supported_languages = languages;
    info.supports_language_selection = languages.size() > 1;
  }
}

void ModelManager::mark_unavailable(const std::string& id) {
  bool removed = false;
  {
    std::lock_guard lock(models_mu_);
    auto it = available_models_.find(id);
    if (it == available_models_.end()) return;
    // A discovered entry exists only because its file was found, so a vanished one is erased;
    // other entries stay listed as not downloaded. Logging and the event come after the lock is
    // released.
    if (is_discovered(it->second)) {
      available_models_.erase(it);
      removed = true;
    } else {
      it->second.is_downloaded = false;
    }
  }
  if (removed) log::info(kManagerLogTarget, "Removing vanished discovered model '{}'", id);
  else log::info(kManagerLogTarget, "Marking model '{}' as unavailable on disk", id);
  emit("models-updated", nullptr);
}

void ModelManager::update_download_status() {
  // Taken now, the states of an unreadable folder's files say "absent".
  if (models_folder_problem()) folder_view_stale_ = true;
  // Running ids are copied under tokens_mu_, which is released before models_mu_ is taken, so the
  // two are never held together here.
  std::set<std::string> running;
  {
    std::lock_guard lock(tokens_mu_);
    for (const auto& [id, token] : cancel_tokens_) running.insert(id);
  }
  std::lock_guard lock(models_mu_);
  std::vector<std::string> gone;
  for (auto& [id, info] : available_models_) {
    // Downloaded means a cache copy exists or the models folder file has a readable status;
    // partial_size is the .partial size, 0 when it is absent or unreadable.
    info.is_downloaded = find_in_cache(info).has_value() || [&] {
      std::error_code ec;
      (void)fs::status(models_dir_ / info.filename, ec);
      return !ec;
    }();
    // Reset for every entry, including ones with a registered token; running only decides which
    // discovered entries survive.
    info.is_downloading = false;
    std::error_code ec;
    auto size = fs::file_size(models_dir_ / (info.filename + ".partial"), ec);
    info.partial_size = ec ? 0 : size;
    if (!info.is_downloaded && !running.contains(id) && is_discovered(info)) gone.push_back(id);
  }
  // Erased after the loop, since erasing inside it would invalidate the loop's iterator.
  for (const std::string& id : gone) available_models_.erase(id);
}

void ModelManager::auto_select_model() {
  // Decided on a read, so that a call with nothing to change stores nothing.
  // Each change then touches the selection alone, and only while it is still
  // the one decided on: a selection made meanwhile, and every other setting,
  // stay as stored.
  settings::AppSettings s = services_.get_settings();
  bool cleared = false;
  // A missing or undownloaded selection is kept while the folder cannot be read; otherwise it is
  // cleared, but only if settings still name that same model when update_settings runs.
  if (!s.selected_model.empty()) {
    std::optional<ModelInfo> info = get_model_info(s.selected_model);
    std::optional<std::string> unreadable;
    if (!info || !info->is_downloaded) unreadable = models_folder_problem();
    if (unreadable) {
      // Not knowing is not absence: the person's choice outlives a folder
      // that is unreadable for a while.
      log::warn(kManagerLogTarget, "Keeping the selected model '{}': {}", s.selected_model, *unreadable);
    } else if (!info || !info->is_downloaded) {
      log::info(kManagerLogTarget, "Selected model '{}' is not available on disk; clearing selection",
                s.selected_model);
      const std::string missing = s.selected_model;
      services_.update_settings([&](settings::AppSettings& now) {
        if (now.selected_model != missing) return;
        now.selected_model.clear();
        cleared = true;
      });
      // The local copy is cleared too, so the auto-selection below treats the selection as empty.
      s.selected_model.clear();
    }
  }
  const auto announce_cleared = [&] {
    if (cleared) announce_selection({"selection_changed", std::nullopt, std::nullopt, std::nullopt});
  };
  // Before onboarding nothing is chosen, but a clearing done above is still announced.
  if (!s.onboarding_completed) {
    log::debug(kManagerLogTarget, "Skipping model auto-selection until onboarding is complete");
    return announce_cleared();
  }
  if (!s.selected_model.empty()) return;
  // The list is sorted, so the first downloaded model in that order is chosen; if a selection
  // appeared meanwhile, nothing is stored and only a clearing is announced.
  for (const ModelInfo& m : get_available_models()) {
    if (!m.is_downloaded) continue;
    log::info(kManagerLogTarget, "Auto-selecting model: {} ({})", m.id, m.name);
    bool selected = false;
    services_.update_settings([&](settings::AppSettings& now) {
      if (!now.selected_model.empty()) return;
      now.selected_model = m.id;
      selected = true;
    });
    if (!selected) return announce_cleared();
    log::info(kManagerLogTarget, "Successfully auto-selected model: {}", m.id);
    return announce_selection({"selection_changed", m.id, m.name, std::nullopt});
  }
  announce_cleared();
}

void ModelManager::announce_selection(const catalog::ModelStatePayload& payload) const {
  // A settings change alone reaches neither the pages nor the tray: without
  // this they go on showing no model, or the one that is gone, until a model
  // next loads.
  emit("model-state-changed", catalog::model_state_payload_json(payload));
}

std::optional<std::string> ModelManager::models_folder_problem() const {
  // Listing needs the right to read the folder, and looking at its files
  // the right to search it.
  if (::access(models_dir_.c_str(), R_OK | X_OK) == 0) return std::nullopt;
  // errno is saved at once, before the formatting below can change it; any other error, such as a
  // denied permission, gives the message.
  const int error = errno;
  // A folder that is not there holds no models: that is absence, not doubt.
  if (error == ENOENT || error == ENOTDIR) return std::nullopt;
  const std::error_code ec(error, std::generic_category());
  return fmt::format("The models folder {} cannot be read: {}", models_dir_.string(), fs_error_text(ec));
}

void ModelManager::rescan_if_folder_readable_again() {
  // The flag is read first without the mutex so the usual case costs nothing; the second check
  // under folder_rescan_mu_ lets only one of several waiting lookups rescan.
  if (!folder_view_stale_) return;
  std::unique_lock lock(folder_rescan_mu_);
  // Another lookup may have rescanned while this one waited.
  if (!folder_view_stale_ || models_folder_problem()) return;
  // The scan works on a copy outside models_mu_, and only new ids are merged back, so entries
  // changed during the scan are not overwritten.
  RegistryMap copy = copy_registry();
  if (auto scanned = models::scan_models_dir(models_dir_, copy); !scanned) {
    // Quiet: every lookup tries again while the listing keeps failing.
    log::debug(kManagerLogTarget, "Rescan of the models folder failed: {}", scanned.error());
    return;
  }
  models::scan_hf_cache(hub_dirs(), copy);
  const std::size_t added = merge_new_models(std::move(copy));
  // Cleared before the states are taken, which set it again should the
  // folder have gone unreadable meanwhile.
  folder_view_stale_ = false;
  update_download_status();
  // Released before auto_select_model, which reaches this method again through get_model_info and
  // get_available_models; with the flag cleared those calls return at once.
  lock.unlock();
  log::info(kManagerLogTarget, "The models folder can be read again; rescanned it ({} new model(s))", added);
  auto_select_model();
  emit("models-updated", nullptr);
}

// ---- Running downloads -------------------------------------------------------------

bool ModelManager::cancel_registered_download(const std::string& id) {
  std::lock_guard lock(tokens_mu_);
  auto it = cancel_tokens_.find(id);
  if (it == cancel_tokens_.end()) return false;
  // Only signals the token; the download itself ends and unregisters later through end_download.
  it->second.cancel();
  return true;
}

void ModelManager::clear_downloading(const std::string& id) {
  std::lock_guard lock(models_mu_);
  if (auto it = available_models_.find(id); it != available_models_.end()) it->second.is_downloading = false;
}

bool ModelManager::has_running_download(const std::string& id) const {
  std::lock_guard lock(tokens_mu_);
  return cancel_tokens_.contains(id);
}

void ModelManager::end_download(const std::string& id, bool clear_flag) {
  // Erasing and notifying under tokens_mu_ is what wakes delete_model's wait; clear_flag is false
  // when the caller has already set the final state itself.
  if (clear_flag) clear_downloading(id);
  std::lock_guard lock(tokens_mu_);
  cancel_tokens_.erase(id);
  tokens_cv_.notify_all();
}

// ---- Deletion ----------------------------------------------------------------------

std::expected<void, std::string> ModelManager::delete_model(const std::string& id) {
  log::debug(kManagerLogTarget, "ModelManager: delete_model called for: {}", id);
  std::optional<ModelInfo> found = get_model_info(id);
  if (!found) return std::unexpected(model_not_found_error(id));
  const ModelInfo& info = *found;
  log::debug(kManagerLogTarget, "ModelManager: Found model info: {}", debug_model_info(info));

  // A running download of this model would keep writing its ".partial" file
  // after it was deleted: stop it first and wait until it has let go.
  if (cancel_registered_download(id)) {
    std::unique_lock lock(tokens_mu_);
    // The wait is bounded by kDeleteCancelWait; if it runs out, deletion goes ahead while the
    // download may still hold its files.
    tokens_cv_.wait_for(lock, kDeleteCancelWait, [&] { return !cancel_tokens_.contains(id); });
  }

  const fs::path model_path = models_dir_ / info.filename;
  const fs::path partial_path = models_dir_ / (info.filename + ".partial");

  // Hub models: every snapshot copy of the file is removed, together with the blob it links to
  // when that blob lies in the repository's blobs folder and no other snapshot link points at it;
  // then the file and .partial in the models folder go too.
  if (info.source.kind == ModelSource::Kind::HuggingFace) {
    std::vector<fs::path> snapshots =
        find_hf_snapshot_file(hub_dirs(), info.source.repo_id, info.source.revision, info.filename);
    // The set of links about to be deleted, so that two of them sharing one blob do not keep that
    // blob alive.
    std::set<fs::path> own(snapshots.begin(), snapshots.end());
    bool removed_any = false;
    for (const fs::path& p : snapshots) {
      std::optional<fs::path> repo = repository_dir(p);
      std::optional<fs::path> blob_to_delete;
      std::optional<std::string> keep_error;
      std::error_code lec;
      // Only a link inside a models--… folder can share a blob; a plain file is simply removed
      // below.
      bool is_link = fs::is_symlink(fs::symlink_status(p, lec)) && !lec;
      if (repo && is_link) {
        std::error_code cec;
        fs::path blob = fs::canonical(p, cec);
        if (cec == std::errc::no_such_file_or_directory) {
          // dangling: nothing to decide
        } else if (cec) {
          keep_error = fs_error_text(cec);
        } else {
          std::error_code bec;
          fs::path blobs = fs::canonical(*repo / "blobs", bec);
          if (bec) {
            keep_error = fs_error_text(bec);
          } else if (blob.has_parent_path() && blob.parent_path() == blobs) {
            auto elsewhere = blob_referenced_elsewhere(*repo / "snapshots", blob, own);
            if (!elsewhere) keep_error = elsewhere.error();
            else if (!*elsewhere) blob_to_delete = blob;
          }
        }
      }
      // A blob whose sharing cannot be decided is kept with a warning, but the link itself is
      // still removed below.
      if (keep_error) {
        log::warn(kManagerLogTarget, "Keeping HF cache blob for {}: {}", p.string(), *keep_error);
      } else if (blob_to_delete) {
        log::info(kManagerLogTarget, "Deleting HF cache blob at: {}", blob_to_delete->string());
        auto r = remove_file_if_exists(*blob_to_delete);
        // If removing the blob fails, the method returns with the link still in place.
        if (!r) return std::unexpected(r.error());
        removed_any = removed_any || *r;
      }
      log::info(kManagerLogTarget, "Deleting HF cache file at: {}", p.string());
      auto r = remove_file_if_exists(p);
      if (!r) return std::unexpected(r.error());
      removed_any = removed_any || *r;
    }
    for (const fs::path& p : {model_path, partial_path}) {
      // exists_following skips dangling links here, and any removal error stops the deletion.
      if (!exists_following(p)) continue;
      log::info(kManagerLogTarget, "Deleting model file at: {}", p.string());
      std::error_code ec;
      fs::remove(p, ec);
      if (ec) return std::unexpected(fs_error_text(ec));
      removed_any = true;
    }
    if (!removed_any) {
      log::debug(kManagerLogTarget,
                 "ModelManager: no HF cache/model files found on disk for {}; clearing stale entry", id);
    }
    // Entries for which is_discovered_catalog_quant holds are erased; the rest stay and get their
    // flags recomputed by update_download_status.
    if (is_discovered_catalog_quant(info.source.repo_id, info.filename)) {
      std::lock_guard lock(models_mu_);
      available_models_.erase(id);
    }
    update_download_status();
    emit("model-deleted", id);
    return {};
  }

  log::debug(kManagerLogTarget, "ModelManager: Model path: {}", model_path.string());
  log::debug(kManagerLogTarget, "ModelManager: Partial path: {}", partial_path.string());
  bool model_existed = exists_following(model_path);
  if (model_existed) {
    log::info(kManagerLogTarget, "Deleting model file at: {}", model_path.string());
    std::error_code ec;
    fs::remove(model_path, ec);
    if (ec) return std::unexpected(fs_error_text(ec));
    log::info(kManagerLogTarget, "Model file deleted successfully");
  }
  bool partial_existed = exists_following(partial_path);
  if (partial_existed) {
    log::info(kManagerLogTarget, "Deleting partial file at: {}", partial_path.string());
    std::error_code ec;
    fs::remove(partial_path, ec);
    if (ec) return std::unexpected(fs_error_text(ec));
    log::info(kManagerLogTarget, "Partial file deleted successfully");
  }
  if (!model_existed && !partial_existed) {
    log::debug(kManagerLogTarget, "ModelManager: no files found on disk for {}; clearing stale entry", id);
  }
  // A custom model is erased since nothing is left to list; others stay and have their flags
  // recomputed.
  if (info.is_custom) {
    std::lock_guard lock(models_mu_);
    available_models_.erase(id);
    log::debug(kManagerLogTarget, "ModelManager: removed custom model from available models");
  } else {
    update_download_status();
    log::debug(kManagerLogTarget, "ModelManager: download status updated");
  }
  emit("model-deleted", id);
  return {};
}

// ---- Language detector ----------------------------------------------------------------

std::optional<catalog::LanguageDetectorModel> ModelManager::language_detector() const {
  // An injected detector wins; otherwise the catalog's, with a throwing catalog read treated as
  // none.
  if (services_.detector) return *services_.detector;
  try {
    if (const catalog::LanguageDetectorModel* d = catalog::language_detector_model()) return *d;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<fs::path> ModelManager::language_detector_path() const {
  std::optional<catalog::LanguageDetectorModel> d = language_detector();
  if (!d) return std::nullopt;
  // A cache copy first, then a regular file of that name in the models folder.
  if (auto cached = find_in_hf_cache(hub_dirs(), d->repository, d->revision, d->filename)) return cached;
  fs::path local = models_dir_ / d->filename;
  std::error_code ec;
  if (fs::is_regular_file(fs::status(local, ec)) && !ec) return local;
  return std::nullopt;
}

std::expected<DetectorOutcome, std::string> ModelManager::download_language_detector(const ProgressScope& scope,
                                                                                   const CancelToken& token) {
  std::optional<catalog::LanguageDetectorModel> d = language_detector();
  if (!d) return std::unexpected(std::string("The catalog names no language detector"));

  // Wait for the one permit or for the token, whichever comes first.
  std::uint64_t callback = token.on_cancel([this] {
    // Notifying under detector_mu_ means a waiter between its predicate check and its sleep cannot
    // miss this wake-up.
    std::lock_guard lock(detector_mu_);
    detector_cv_.notify_all();
  });
  bool acquired = false;
  {
    std::unique_lock lock(detector_mu_);
    detector_cv_.wait(lock, [&] { return !detector_busy_ || token.is_cancelled(); });
    // A free permit is taken even if the token fired, so cancellation wins only while another
    // holder keeps the permit.
    if (!detector_busy_) {
      detector_busy_ = true;
      acquired = true;
    }
  }
  // The callback is removed whatever happened, and acquired alone decides the outcome.
  token.remove_callback(callback);
  if (!acquired) return DetectorOutcome::Cancelled;
  // Used as a scope exit: on every return, success included, the permit is freed and the next
  // waiter woken.
  DownloadGuard permit([this] {
    std::lock_guard lock(detector_mu_);
    detector_busy_ = false;
    detector_cv_.notify_all();
  });

  // Checked after taking the permit, so a detector fetched by the previous holder is found and not
  // fetched again.
  if (language_detector_path()) return DetectorOutcome::OnDisk;
  CandidateDownload job{scope,
                        download_candidates(bases(), d->id, d->repository, d->revision, d->filename, d->sha256,
                                            d->size),
                        "the language detector", d->filename};
  auto emit_fn = [this](std::string_view e, const nlohmann::json& p) { emit(e, p); };
  auto r = download_from_candidates(models_dir_, job, token, emit_fn, services_.download_options);
  if (!r) return std::unexpected(r.error());
  // Any outcome other than InPlace is reported as Cancelled.
  return *r == CandidateOutcome::InPlace ? DetectorOutcome::OnDisk : DetectorOutcome::Cancelled;
}

std::expected<void, std::string> ModelManager::download_language_detector_command() {
  const std::string id(kLanguageDetectorId);
  CancelToken token;
  {
    std::lock_guard lock(tokens_mu_);
    // Registering under the detector's id lets the usual cancel path stop this download;
    // insert_or_assign replaces any token already there.
    cancel_tokens_.insert_or_assign(id, token);
  }
  auto r = download_language_detector(ProgressScope{id, std::nullopt, 0}, token);
  {
    std::lock_guard lock(tokens_mu_);
    cancel_tokens_.erase(id);
    tokens_cv_.notify_all();
  }
  if (!r) {
    log::error(kCommandsLogTarget, "Language detector download failed: {}", r.error());
    nlohmann::ordered_json payload;
    payload["error"] = r.error();
    payload["model_id"] = id;
    emit("model-download-failed", payload);
    return std::unexpected(r.error());
  }
  // A cancelled download returns success with no event.
  if (*r == DetectorOutcome::OnDisk) emit("model-download-complete", id);
  return {};
}

// ---- Model download ---------------------------------------------------------------------

namespace {

// Whether the model needs the language detector fetched first (apart from
// whether the detector is on disk and named by the catalog).
bool wants_detector(const ModelInfo& m) {
  // True only when two listed languages give different primary_language_code values; a model that
  // detects language itself, or lists no languages, never wants the detector.
  if (m.supports_language_detection || m.supported_languages.empty()) return false;
  std::string first = settings::primary_language_code(m.supported_languages.front());
  for (std::size_t i = 1; i < m.supported_languages.size(); ++i) {
    if (settings::primary_language_code(m.supported_languages[i]) != first) return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> ModelManager::download_model(const std::string& id) {
  std::optional<ModelInfo> found = get_model_info(id);
  if (!found) return std::unexpected(model_not_found_error(id));
  const ModelInfo& info = *found;
  auto emit_fn = [this](std::string_view e, const nlohmann::json& p) { emit(e, p); };
  const fs::path final_path = models_dir_ / info.filename;
  const fs::path partial_path = models_dir_ / (info.filename + ".partial");

  // Announces the download; refuses a second one of the same model, which
  // would write the same ".partial" file.
  auto announce = [&](const CancelToken& token) -> std::expected<void, std::string> {
    {
      // The check and the insert happen under one lock, so two concurrent calls cannot both
      // register.
      std::lock_guard lock(tokens_mu_);
      if (cancel_tokens_.contains(id)) {
        return std::unexpected(already_downloading_error(id));
      }
      cancel_tokens_.insert_or_assign(id, token);
    }
    std::lock_guard lock(models_mu_);
    if (auto it = available_models_.find(id); it != available_models_.end()) it->second.is_downloading = true;
    return {};
  };

  if (info.source.kind == ModelSource::Kind::Local) {
    return std::unexpected(std::string("No download source for model"));
  }
  if (info.source.kind == ModelSource::Kind::Url) {
    // A finished file short-circuits: a stale .partial is removed and the flags refreshed, with no
    // event sent.
    if (exists_following(final_path)) {
      std::error_code ec;
      if (exists_following(partial_path)) fs::remove(partial_path, ec);
      update_download_status();
      return {};
    }
    CancelToken token;
    if (auto a = announce(token); !a) return a;
    // From here on every early return unregisters the token and clears is_downloading.
    DownloadGuard guard([this, id] { end_download(id, true); });
    ProgressScope scope{id, std::nullopt, 0};
    auto r = catalog::download_with_resume(
        scope, info.source.url, partial_path, std::nullopt, info.source.sha256, token,
        [&](const catalog::DownloadEvent& e) { forward_download_event(emit_fn, scope, e); },
        services_.download_options);
    if (!r) return std::unexpected(r.error().display());
    // A cancelled download leaves its .partial file in place; the guard clears the flags.
    if (r->cancelled) {
      log::info(kManagerLogTarget, "Download cancelled for: {}", id);
      return {};
    }
    std::error_code ec;
    fs::rename(partial_path, final_path, ec);
    if (ec) return std::unexpected(fs_error_text(ec));
    // Disarmed once the file is in place; the state below is set by hand, so end_download is told
    // not to clear it again.
    guard.disarm();
    {
      std::lock_guard lock(models_mu_);
      if (auto it = available_models_.find(id); it != available_models_.end()) {
        it->second.is_downloaded = true;
        it->second.is_downloading = false;
        it->second.partial_size = 0;
      }
    }
    end_download(id, false);
    emit("model-download-complete", id);
    log::info(kManagerLogTarget, "Successfully downloaded model {} to {}", id, final_path.string());
    return {};
  }

  // From the model hub.
  bool present = find_in_cache(info).has_value() || [&] {
    // symlink_status makes a dangling link in the models folder count as present.
    std::error_code ec;
    return fs::exists(fs::symlink_status(final_path, ec));
  }();
  std::optional<catalog::LanguageDetectorModel> detector;
  // The detector is fetched only when this model wants it, it is not on disk, and the catalog
  // names one.
  if (wants_detector(info) && !language_detector_path()) detector = language_detector();

  auto finish = [&]() -> std::expected<void, std::string> {
    update_download_status();
    end_download(id, false);
    emit("model-download-complete", id);
    log::info(kManagerLogTarget, "HF model {} downloaded", id);
    return {};
  };

  // Nothing to fetch: completion is reported without registering a download.
  if (!detector && present) {
    update_download_status();
    emit("model-download-complete", id);
    return {};
  }

  CancelToken token;
  if (auto a = announce(token); !a) return a;
  DownloadGuard guard([this, id] { end_download(id, true); });

  // The catalog model and file behind this id, if any.
  const catalog::CatalogModel* cat_model = nullptr;
  const catalog::CatalogFile* cat_file = nullptr;
  // Finds the file whose "repository/filename" equals the id, among asr models whose default file
  // sits at the repository's top level; a throw from the catalog leaves no match.
  try {
    for (const catalog::CatalogModel& m : catalog::catalog().models) {
      if (m.role != "asr") continue;
      const catalog::CatalogFile* def = m.default_file();
      if (def == nullptr || def->filename.find('/') != std::string::npos) continue;
      for (const auto& [quant, f] : m.files) {
        if (m.repository + "/" + f.filename == id) {
          cat_model = &m;
          cat_file = &f;
          break;
        }
      }
      if (cat_model != nullptr) break;
    }
  } catch (const std::exception&) {
    cat_model = nullptr;
  }

  std::uint64_t offset = 0;
  // One progress scope covers detector and model bytes; the model's bytes come from the matching
  // catalog entry file, else size_mb in MiB (142 gives 148897792), and are 0 when the model is
  // present.
  if (detector) {
    std::uint64_t model_bytes = 0;
    if (!present) {
      model_bytes = info.size_mb * 1048576;
      for (const CatalogEntry& e : catalog_entries()) {
        if (e.source.kind != ModelSource::Kind::HuggingFace || e.source.repo_id != info.source.repo_id) continue;
        auto f = std::find_if(e.files.begin(), e.files.end(),
                              [&](const CatalogEntryFile& cf) { return cf.filename == info.filename; });
        if (f != e.files.end()) {
          model_bytes = f->size;
          break;
        }
      }
    }
    auto r = download_language_detector(ProgressScope{id, model_bytes + detector->size, 0}, token);
    // A failed detector download does not stop the model download; offset then stays 0.
    if (!r) {
      log::warn(kManagerLogTarget, "Language detector download failed; continuing with {}: {}", id, r.error());
    } else if (*r == DetectorOutcome::Cancelled) {
      log::info(kManagerLogTarget, "Download cancelled for: {}", id);
      return {};
    } else {
      // The model's progress then starts after the detector's bytes.
      offset = detector->size;
    }
  }
  // The model is already present, so only the detector was needed.
  if (present) {
    guard.disarm();
    return finish();
  }

  std::vector<DownloadCandidate> candidates;
  // An id with no catalog match gets an empty candidate list.
  if (cat_model != nullptr) {
    candidates = download_candidates(bases(), cat_model->id, cat_model->repository, cat_model->revision,
                                     cat_file->filename, cat_file->sha256, cat_file->size);
  }
  CandidateDownload job{ProgressScope{id, std::nullopt, offset}, std::move(candidates), id, info.filename};
  auto r = download_from_candidates(models_dir_, job, token, emit_fn, services_.download_options);
  if (!r) return std::unexpected(r.error());
  // A cancelled download returns success; the guard then clears the flag and the token.
  if (*r == CandidateOutcome::Cancelled) return {};
  guard.disarm();
  return finish();
}

}  // namespace korva::models
