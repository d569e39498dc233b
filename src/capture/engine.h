// The device thread of an open recorder and the failure notification. The
// device thread opens the stream, hands the result to the opener (or releases
// a stream that opened after the opener gave up), owns the stream handle for
// its whole life, serves the device channel, runs the watchdog and, on the
// first failure, releases the stream and notifies the failure handler on a
// short-lived thread of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.h"
#include "capture/backend.h"
#include "capture/config.h"
#include "capture/delivery.h"
#include "capture/engine_shared.h"
#include "capture/recorder_error.h"
#include "capture/stream_setup.h"

namespace korva::capture {

inline constexpr std::string_view kEngineTarget = "pelto_recorder::capture::engine";

// Starts a named thread; the engine's only way of making threads, so that tests
// can refuse one. Throws std::system_error when the thread cannot be created.
using ThreadSpawner = std::function<std::thread(std::string, std::function<void()>)>;
ThreadSpawner default_thread_spawner();

// Called once, on a thread of its own, with the engine's first failure.
using FailureHandler = std::move_only_function<void(RecorderError)>;

// Starts "pelto-recorder-notify" to call the handler and returns at once; the
// thread is detached. When it cannot be started the handler is dropped uncalled.
void notify_failure(FailureHandler handler, RecorderError error,
                    const ThreadSpawner& spawn = default_thread_spawner());

enum class HandoverState : std::uint8_t { Pending = 0, Delivered = 1, Abandoned = 2 };

// Shared by the opener and the device thread; changed only under its lock.
struct OpenHandover {
  std::mutex mu;
  HandoverState state = HandoverState::Pending;
};

// A running stream without its handle, which the device thread keeps.
struct OpenedStream {
  StreamInfo info;
  DeliveryStart delivery;
};
using OpenResult = std::expected<OpenedStream, RecorderError>;

struct DeviceThreadStart {
  RecorderConfig config;
  Sender<ExitSignal> exit;               // released after the stream, as the exit signal
  Sender<DeviceMessage> stream_errors;   // for the stream error callback
  Sender<OpenResult> open_result;        // one value at most
  Receiver<DeviceMessage> messages;
  EngineTimeouts timeouts;
  std::shared_ptr<CaptureBackend> backend;
  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<OpenHandover> handover;
  FailureHandler handler;  // may be empty
  ThreadSpawner spawn;     // for the notification thread
};

// The body of "pelto-recorder-device".
void run_device_thread(DeviceThreadStart start) noexcept;

}  // namespace korva::capture
