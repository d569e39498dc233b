// Turns a checked recorder configuration into running capture: opens the
// device, checks what it reports, builds the delivery pipeline and the capture
// ring, and starts the stream with the audio and stream error callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include "base/channel.h"
#include "capture/backend.h"
#include "capture/config.h"
#include "capture/engine_shared.h"
#include "capture/pipeline.h"
#include "capture/recorder_error.h"
#include "capture/ring.h"

namespace korva::capture {

// What the delivery thread is given of a running stream.
struct DeliveryStart {
  DeliveryPipeline pipeline;
  std::chrono::nanoseconds stop_drain_bound{0};
  RingConsumer consumer;
  std::uint16_t channels = 1;
  std::uint32_t device_rate = 0;
  std::uint32_t target_rate = 0;
};

struct RunningStream {
  std::unique_ptr<StreamHandle> stream;  // kept by the device thread
  StreamInfo info;
  DeliveryStart delivery;
};

std::expected<RunningStream, RecorderError> open_stream(
    CaptureBackend& backend, const RecorderConfig& config,
    const std::shared_ptr<EngineShared>& shared, Sender<DeviceMessage> device_channel,
    std::chrono::nanoseconds stop_drain_bound);

// The stream error callback: counts overrun notices once audio has arrived,
// ignores refused real-time scheduling and forwards everything else to the
// device thread.
class ForwardingErrorCallback final : public StreamErrorCallback {
 public:
  ForwardingErrorCallback(Sender<DeviceMessage> device_channel, std::shared_ptr<EngineShared> shared)
      : device_channel_(std::move(device_channel)), shared_(std::move(shared)) {}
  void on_error(BackendFailure failure) override;

 private:
  Sender<DeviceMessage> device_channel_;
  std::shared_ptr<EngineShared> shared_;
};

}  // namespace korva::capture
