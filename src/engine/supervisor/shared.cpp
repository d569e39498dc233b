#include "engine/supervisor/shared.h"

#include "base/log.h"

namespace korva::engine {

std::optional<std::vector<DeviceInfo>> list_compute_devices(SupervisorShared& shared) {
  std::lock_guard listing(shared.listing_lock);
  bool cached = false;
  {
    std::lock_guard lock(shared.devices_mu);
    cached = shared.devices.has_value();
  }
  if (!cached && !shared.gpu_unavailable.load()) {
    auto worker = spawn_worker(shared, !shared.gpu_allowed, true);
    if (worker) {
      worker->reset();
    } else {
      const auto& e = worker.error();
      log::error(kSupervisorTarget, "Could not start a transcription worker to list compute devices: {}",
                 e.display());
      if (e.worker_failed() && shared.gpu_allowed) {
        mark_gpu_unavailable(shared, fmt::format("a worker with GPU backends {} while listing compute devices",
                                                 e.display()));
      }
    }
  }
  std::lock_guard lock(shared.devices_mu);
  return shared.devices;
}

void mark_gpu_unavailable(SupervisorShared& shared, std::string reason) {
  if (!shared.gpu_unavailable.exchange(true))
    log::warn(kSupervisorTarget, "Transcription GPU marked unavailable: {}", reason);
}

void clear_gpu_unavailable(SupervisorShared& shared, std::string_view reason) {
  if (shared.gpu_unavailable.exchange(false))
    log::info(kSupervisorTarget, "Transcription GPU no longer marked unavailable: {}", reason);
}

void cancel_engine_request(SupervisorShared& shared) {
  shared.cancel_epoch.fetch_add(1);
  std::lock_guard lock(shared.active_request_mu);
  if (auto active = std::exchange(shared.active_request, std::nullopt)) {
    log::info(kSupervisorTarget, "Cancelling the {} by stopping its worker (pid {})", active->operation,
              active->child->pid);
    kill_worker(*active->child);
  }
}

}  // namespace korva::engine
