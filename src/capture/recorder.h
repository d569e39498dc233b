// The recorder handle: the one object the program holds to capture microphone
// audio. Open starts the device and delivery threads and returns once the
// stream runs; start hands a sink to the delivery thread, stop takes it back
// with the reason the recording ended; close (also on destruction) ends both
// threads within bounded time. No wait is unbounded: a thread that does not
// finish in time is detached.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "capture/backend.h"
#include "capture/boot_clock.h"
#include "capture/config.h"
#include "capture/delivery.h"
#include "capture/engine.h"
#include "capture/engine_shared.h"
#include "capture/recorder_error.h"
#include "capture/sink.h"

namespace korva::capture {

// What an engine runs on. Every field may stay empty: the process-wide
// backend, the real clocks and the default thread spawner are used.
struct RecorderOptions {
  std::shared_ptr<CaptureBackend> backend;
  std::shared_ptr<Clock> clock;
  // Counts suspensions; empty: the system's boot clock with the real clock,
  // else a clock that follows `clock`.
  std::shared_ptr<BootClock> boot;
  ThreadSpawner spawn;
};

enum class RecordingState : std::uint8_t { Idle = 0, Recording = 1, Stopping = 2 };

// A refused start gives the sink back untouched.
struct StartRefused {
  RecorderError error;
  SinkPtr sink;
};

class Recorder {
 public:
  static std::expected<std::unique_ptr<Recorder>, RecorderError> open(RecorderConfig config,
                                                                      RecorderOptions options = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::expected<void, StartRefused> start(SinkPtr sink);
  std::expected<StopOutcome, RecorderError> stop();
  // Only CloseTimedOut can come back; later calls succeed at once.
  std::expected<void, RecorderError> close();
  bool has_failed() const { return failed_->load(); }
  const StreamInfo& info() const { return info_; }

 private:
  struct EngineThreads {
    Receiver<ExitSignal> device_exit;
    Receiver<ExitSignal> delivery_exit;
    Sender<DeviceMessage> device_channel;
    std::thread device;
    std::thread delivery;
  };

  Recorder() = default;

  Sender<DeliveryCommand> delivery_commands_;
  Sender<DeviceMessage> device_channel_;  // for SetRecording
  StreamInfo info_;
  EngineTimeouts timeouts_;
  std::shared_ptr<EngineShared> shared_;
  std::shared_ptr<CaptureBackend> backend_;
  std::shared_ptr<Clock> clock_;
  std::thread::id delivery_thread_id_;
  std::mutex threads_mu_;
  std::optional<EngineThreads> threads_;
  bool report_recording_state_ = false;
  std::mutex state_mu_;
  RecordingState state_ = RecordingState::Idle;
  std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
};

// The process-wide backend over the system's audio host, made on first use.
std::shared_ptr<CaptureBackend> process_capture_backend();

}  // namespace korva::capture
