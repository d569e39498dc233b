/*
 * Implements the model commands on top of ModelHost: switching the active model, cancelling a
 * download, rescanning local model sources, reporting load state, and listing and deleting retired
 * models, with their JSON forms. Two pieces of host state guard concurrency. The model-loading
 * flag is taken with try_begin_loading and released by LoadingGuard. The rescan flag is claimed
 * with exchange(true) and cleared by RescanGuard. Because both are released in destructors, every
 * early return and every exception gives the flag back.
 */
#include "catalog/model_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"

namespace korva::catalog {

namespace {

// An absent value becomes JSON null instead of a missing key, so every payload carries the same
// keys.
nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Gives the model-loading flag back on every way out.
class LoadingGuard {
 public:
  // Build this only after try_begin_loading returned true, so end_loading runs exactly once for a
  // flag this caller holds; copying is deleted for the same reason.
  explicit LoadingGuard(ModelHost& host) : host_(host) {}
  ~LoadingGuard() { host_.end_loading(); }
  LoadingGuard(const LoadingGuard&) = delete;
  LoadingGuard& operator=(const LoadingGuard&) = delete;

 private:
  ModelHost& host_;
};

// Sets the rescan flag back to false on every way out, a failure included.
class RescanGuard {
 public:
  // Build this only after exchange(true) returned false, so it clears only a flag this call set.
  explicit RescanGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~RescanGuard() { flag_.store(false); }
  RescanGuard(const RescanGuard&) = delete;
  RescanGuard& operator=(const RescanGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

// ordered_json keeps insertion order, so the keys always appear as event_type, model_id,
// model_name, error.
nlohmann::ordered_json model_state_payload_json(const ModelStatePayload& p) {
  nlohmann::ordered_json out;
  out["event_type"] = p.event_type;
  out["model_id"] = optional_text(p.model_id);
  out["model_name"] = optional_text(p.model_name);
  out["error"] = optional_text(p.error);
  return out;
}

std::expected<void, std::string> switch_active_model(ModelHost& host, const std::string& id) {
  // This check comes before the loading flag is taken, so a refusal here leaves the flag
  // untouched.
  if (host.file_transcribing()) {
    return std::unexpected(std::string("The model can't change while a file is transcribing"));
  }
  // A load already in progress is refused, not waited for.
  if (!host.try_begin_loading()) return std::unexpected(std::string("Model load already in progress"));
  LoadingGuard guard(host);

  // Lookups happen after the guard exists, so "not found" and "not downloaded" still release the
  // flag.
  std::optional<ModelInfo> info = host.get_model_info(id);
  if (!info) return std::unexpected(fmt::format("Model not found: {}", id));
  if (!info->is_downloaded) return std::unexpected(fmt::format("Model not downloaded: {}", id));

  // The selection is stored before any load, so that every reader of the
  // settings sees the new model while it loads.
  std::string previous;
  bool unload_immediately = false;
  // The old selection and the unload mode are read in the same locked step that writes the new id,
  // so `previous` is exactly the value replaced.
  host.update_settings([&](settings::AppSettings& s) {
    previous = s.selected_model;
    unload_immediately = s.model_unload_timeout == settings::ModelUnloadTimeout::Immediately;
    s.selected_model = id;
  });

  // With Immediately, nothing is loaded: a selection_changed event with a null error is emitted
  // and the call reports success.
  if (unload_immediately) {
    host.emit("model-state-changed",
              model_state_payload_json({"selection_changed", id, info->name, std::nullopt}));
    log::info(kCommandsLogTarget,
              "Model selection changed to {} (not loading \u2014 unload set to Immediately).", id);
    return {};
  }

  auto loaded = host.load_model(id);
  if (loaded) return {};

  const std::string& error = loaded.error();
  // The notice is raised before the selection is restored; load_model itself has already emitted
  // its own loading events.
  host.raise_model_load_failed(id, error);
  // Only the selection goes back, so changes others made meanwhile stay.
  host.update_settings([&](settings::AppSettings& s) { s.selected_model = previous; });
  return std::unexpected(error);
}

// The downloading mark is cleared and the cancelled event is emitted whether or not a token was
// registered, so the interface resets even when no download was running.
void cancel_download(ModelHost& host, const std::string& id) {
  log::debug(kManagerLogTarget, "ModelManager: cancel_download called for: {}", id);
  if (host.cancel_registered_download(id)) {
    log::info(kManagerLogTarget, "Cancellation token triggered for: {}", id);
  } else {
    log::warn(kManagerLogTarget, "No active download found for: {}", id);
  }
  host.clear_downloading(id);
  host.update_download_status();
  host.emit("model-download-cancelled", nlohmann::ordered_json(id));
  log::info(kManagerLogTarget, "Download cancellation initiated for: {}", id);
}

void rescan_local_models_blocking(ModelHost& host) {
  std::atomic<bool>& flag = host.rescan_in_progress();
  // exchange returns the old value; true means another rescan holds the flag, and this call
  // returns without touching it.
  if (flag.exchange(true)) {
    log::debug(kManagerLogTarget, "Model rescan already in progress; skipping");
    return;
  }
  RescanGuard guard(flag);

  // Scanning fills a copy, so the registry lock is held only for the merge. The merge inserts only
  // absent ids: if the registry holds A and the scans find A and C, one model is added.
  Registry copy = host.copy_registry();
  // A failed folder scan is only logged; the hub cache is still scanned and merged.
  if (auto scanned = host.scan_models_dir(copy); !scanned) {
    log::warn(kManagerLogTarget, "Rescan: failed to discover custom models: {}", scanned.error());
  }
  host.scan_hf_cache(copy);
  std::size_t added = host.merge_new_models(std::move(copy));
  host.update_download_status();
  host.auto_select_model();
  if (added > 0) log::info(kManagerLogTarget, "Model rescan discovered {} new model(s)", added);
  // Emitted even when no model was added.
  host.emit("models-updated", nullptr);
}

// Any exception becomes error text; RescanGuard has already cleared the flag during unwinding.
std::expected<void, std::string> rescan_local_models(ModelHost& host) {
  try {
    rescan_local_models_blocking(host);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("rescan task panicked: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("rescan task panicked: unknown failure"));
  }
  return {};
}

// current_model is none both while a load runs and when no model was ever loaded, so both cases
// report true.
bool is_model_loading(const ModelHost& host) { return !host.current_model().has_value(); }

std::optional<std::string> get_transcription_model_status(const ModelHost& host) {
  return host.current_model();
}

// Returns the stored selection, which can differ from the loaded model, for example under
// Immediately or during a load.
std::string get_current_model(ModelHost& host) { return host.get_settings().selected_model; }

// ---- Retired models -------------------------------------------------------------

nlohmann::ordered_json retired_model_json(const RetiredModel& m) {
  nlohmann::ordered_json out;
  out["id"] = m.id;
  out["name"] = m.name;
  out["size_mb"] = m.size_mb;
  out["replacement_repo"] = m.replacement_repo;
  return out;
}

const std::vector<RetiredModelEntry>& retired_model_table() {
  // kTable is default-constructed, so it holds no entries.
  static const std::vector<RetiredModelEntry> kTable;
  return kTable;
}

std::vector<RetiredModel> retired_models(const std::filesystem::path& models_dir,
                                         const std::vector<RetiredModelEntry>& table) {
  std::vector<RetiredModel> out;
  // Each entry is added at most once: the first of its files found present adds it, and the break
  // skips the rest. A status error counts as absent.
  for (const RetiredModelEntry& entry : table) {
    for (std::string_view file : entry.files) {
      std::error_code ec;
      // Present when its metadata can be read.
      auto st = std::filesystem::status(models_dir / file, ec);
      if (ec || !std::filesystem::exists(st)) continue;
      out.push_back(RetiredModel{std::string(entry.id), std::string(entry.name), entry.size_mb,
                                 std::string(entry.replacement_repo)});
      break;
    }
  }
  return out;
}

std::vector<RetiredModel> get_retired_models(const ModelHost& host) {
  return retired_models(host.models_dir(), retired_model_table());
}

std::expected<void, std::string> delete_retired_model(const ModelHost& host, const std::string& id) {
  // Only the first entry with a matching id is used. Its files are removed in order and the first
  // error stops the loop, leaving earlier files already deleted. A file that does not exist is not
  // an error for remove.
  auto remove = [&]() -> std::expected<void, std::string> {
    for (const RetiredModelEntry& entry : retired_model_table()) {
      if (entry.id != id) continue;
      for (std::string_view file : entry.files) {
        std::error_code ec;
        std::filesystem::remove(host.models_dir() / file, ec);
        if (ec) return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));
      }
      return {};
    }
    return std::unexpected(fmt::format("Not a retired model: {}", id));
  };
  auto r = remove();
  // The failure is logged here and still returned to the caller.
  if (!r) log::error(kCommandsLogTarget, "Retired model delete failed for {}: {}", id, r.error());
  return r;
}

// ---- Model listing --------------------------------------------------------------

nlohmann::ordered_json get_available_models(const ModelHost& host) {
  // Starting from an explicit array makes an empty registry serialize as [] rather than null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ModelInfo& m : host.get_available_models()) out.push_back(model_info_json(m));
  return out;
}

nlohmann::ordered_json get_model_info(const ModelHost& host, const std::string& id) {
  std::optional<ModelInfo> m = host.get_model_info(id);
  return m ? model_info_json(*m) : nlohmann::ordered_json(nullptr);
}

}  // namespace korva::catalog
