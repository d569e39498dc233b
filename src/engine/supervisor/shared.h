// The record the engine thread shares with the transcription manager, the
// device-listing threads and the accelerator settings commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/records.h"
#include "engine/protocol/response.h"
#include "engine/supervisor/worker_process.h"

namespace korva::engine {

// The request the engine thread is waiting on.
struct ActiveRequest {
  std::string operation;
  std::shared_ptr<WorkerChild> child;
};

struct SupervisorShared {
  explicit SupervisorShared(bool gpu_allowed_ = true,
                            std::shared_ptr<const WorkerEnvironment> env_ =
                                std::make_shared<WorkerEnvironment>())
      : gpu_allowed(gpu_allowed_), env(std::move(env_)) {}

  std::mutex devices_mu;
  std::optional<std::vector<DeviceInfo>> devices;

  std::mutex active_request_mu;
  std::optional<ActiveRequest> active_request;

  std::mutex loaded_info_mu;
  std::optional<LoadedInfo> loaded_info;

  std::atomic<std::uint64_t> cancel_epoch{0};
  std::atomic<std::uint64_t> load_generation{0};
  std::atomic<std::uint64_t> last_stream_id{0};

  std::mutex listing_lock;
  std::atomic<bool> gpu_unavailable{false};

  // The listing's worker kept for the next load (see
  // WorkerEnvironment::keep_listing_worker), with whether it runs CPU-only.
  struct KeptWorker {
    WorkerHandle worker;
    bool cpu_only = false;
  };
  std::mutex kept_mu;
  std::optional<KeptWorker> kept;
  const bool gpu_allowed;

  // How workers are started, their clock and deadlines.
  const std::shared_ptr<const WorkerEnvironment> env;

  // A new live-stream identity (the first is 1).
  std::uint64_t next_stream_id() { return last_stream_id.fetch_add(1) + 1; }
};

// The cached compute-device list, starting a worker for it when none is held
// (and the GPU is not marked unavailable); nullopt when no list could be
// obtained. The worker is stopped at once, or kept for the next load.
std::optional<std::vector<DeviceInfo>> list_compute_devices(SupervisorShared& shared);

// The kept listing worker when it was started with the same `cpu_only` and is
// still running; waits for a listing in progress first. A kept worker that does
// not fit is stopped. None when workers are not kept.
WorkerHandle take_kept_worker(SupervisorShared& shared, bool cpu_only);

// Stops the kept listing worker, if any, after a listing in progress, and a
// worker started ahead that nobody took.
void stop_kept_worker(SupervisorShared& shared);

// Marks the GPU unavailable; warns the first time.
void mark_gpu_unavailable(SupervisorShared& shared, std::string reason);

// The reasons the accelerator and GPU-device settings commands give.
inline constexpr std::string_view kAcceleratorSettingChanged = "the transcribe.cpp accelerator setting changed";
inline constexpr std::string_view kGpuDeviceSettingChanged = "the transcribe.cpp GPU device setting changed";

// Clears the mark (the user chose an accelerator or GPU device again); logs
// `reason` when the mark was set.
void clear_gpu_unavailable(SupervisorShared& shared, std::string_view reason);

// Ends the request in flight by killing its worker; every request issued
// under an older epoch is answered Cancelled.
void cancel_engine_request(SupervisorShared& shared);

}  // namespace korva::engine
