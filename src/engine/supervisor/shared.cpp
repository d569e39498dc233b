/*
 * Implements the operations on the record that the engine thread shares with other threads: the
 * device-list cache, the listing worker that may be kept for the next load, the GPU-unavailable
 * mark and request cancellation. listing_lock makes any take of the kept worker wait for a listing
 * in progress, while kept_mu, devices_mu and active_request_mu each guard their own field.
 * Cancellation works together with send_and_await through cancel_epoch and active_request.
 */
#include "engine/supervisor/shared.h"

#include <utility>

#include "base/log.h"

namespace korva::engine {

std::optional<std::vector<DeviceInfo>> list_compute_devices(SupervisorShared& shared) {
  // Holding listing_lock for the whole call runs listings one at a time and makes take_kept wait
  // until a listing's worker is stored.
  std::lock_guard listing(shared.listing_lock);
  bool cached = false;
  {
    std::lock_guard lock(shared.devices_mu);
    cached = shared.devices.has_value();
  }
  // The list is read back from shared.devices after the attempt; this function never writes that
  // field itself.
  if (!cached && !shared.gpu_unavailable.load()) {
    const bool cpu_only = !shared.gpu_allowed;
    auto worker = spawn_worker(shared, cpu_only, true);
    if (worker) {
      if (shared.env->keep_listing_worker) {
        // Declared before the lock, so a replaced kept worker is destroyed after kept_mu is
        // released.
        std::optional<SupervisorShared::KeptWorker> replaced;
        std::lock_guard kept(shared.kept_mu);
        replaced = std::exchange(shared.kept, SupervisorShared::KeptWorker{std::move(*worker), cpu_only});
      } else {
        worker->reset();
      }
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

namespace {

bool still_running(WorkerProcess& worker) {
  std::lock_guard lock(worker.child->process_mu);
  // try_wait returns a value once the process has exited.
  return !worker.child->process.try_wait().has_value();
}

std::optional<SupervisorShared::KeptWorker> take_kept(SupervisorShared& shared) {
  // A listing in progress is about to keep its worker.
  std::lock_guard listing(shared.listing_lock);
  std::lock_guard lock(shared.kept_mu);
  return std::exchange(shared.kept, std::nullopt);
}

}  // namespace

WorkerHandle take_kept_worker(SupervisorShared& shared, bool cpu_only) {
  if (!shared.env->keep_listing_worker) return nullptr;
  auto kept = take_kept(shared);
  if (!kept) return nullptr;
  if (kept->cpu_only != cpu_only || !still_running(*kept->worker)) return nullptr;  // stopped on the way out
  log::debug(kSupervisorTarget, "Using the device-listing worker (pid {}) for the model load", kept->worker->pid());
  return std::move(kept->worker);
}

void stop_kept_worker(SupervisorShared& shared) {
  if (shared.env->head_start) shared.env->head_start->drop();
  if (shared.env->keep_listing_worker) (void)take_kept(shared);
}

void mark_gpu_unavailable(SupervisorShared& shared, std::string reason) {
  // exchange returns the old value, so only the change from clear to set is logged.
  if (!shared.gpu_unavailable.exchange(true))
    log::warn(kSupervisorTarget, "Transcription GPU marked unavailable: {}", reason);
}

void clear_gpu_unavailable(SupervisorShared& shared, std::string_view reason) {
  if (shared.gpu_unavailable.exchange(false))
    log::info(kSupervisorTarget, "Transcription GPU no longer marked unavailable: {}", reason);
}

void cancel_engine_request(SupervisorShared& shared) {
  // The epoch goes up before the lock is taken. A request not yet sent sees the new epoch under
  // the same lock and is never sent; a request in flight is taken here and its worker killed.
  shared.cancel_epoch.fetch_add(1);
  std::lock_guard lock(shared.active_request_mu);
  if (auto active = std::exchange(shared.active_request, std::nullopt)) {
    log::info(kSupervisorTarget, "Cancelling the {} by stopping its worker (pid {})", active->operation,
              active->child->pid);
    kill_worker(*active->child);
  }
}

}  // namespace korva::engine
