/*
 * open_stream turns a checked configuration into a running stream, returning a RecorderError at
 * the first failing step. It opens the device and records its identity in the shared state,
 * optionally refuses on denied microphone consent, rejects a device reporting zero channels or
 * rate, resolves the channel mode, target rate and chunk size, and builds the delivery pipeline.
 * It then makes a ring of two seconds of delivered samples, gives its producer to the audio
 * callback and its consumer to the delivery half of the result, and builds the stream.
 * ForwardingErrorCallback filters stream errors before they reach the device thread.
 */
#include "capture/stream_setup.h"

#include "base/log.h"
#include "capture/backend_errors.h"
#include "capture/duration_text.h"
#include "capture/permission.h"
#include "capture/transport.h"

namespace korva::capture {

namespace {
constexpr std::string_view kEngineTarget = "pelto_recorder::capture::engine";
}

void ForwardingErrorCallback::on_error(BackendFailure failure) {
  switch (failure.kind) {
    case BackendFailureKind::Xrun:
      // Notices before the first whole-frame callback are start-up noise.
      if (shared_->callbacks_seen.load(std::memory_order_relaxed) != 0) {
        shared_->host_overruns.fetch_add(1, std::memory_order_relaxed);
      }
      return;
    // Refused real-time scheduling is dropped without counting or forwarding.
    case BackendFailureKind::RealtimeRefused: return;
    // Every other kind goes to the device thread; the send result is discarded.
    default:
      (void)device_channel_.send(DeviceMessage{DeviceMessage::StreamFailed{std::move(failure)}});
  }
}

std::expected<RunningStream, RecorderError> open_stream(
    CaptureBackend& backend, const RecorderConfig& config,
    const std::shared_ptr<EngineShared>& shared, Sender<DeviceMessage> device_channel,
    std::chrono::nanoseconds stop_drain_bound) {
  auto opened = backend.open(config.device_id);
  // The device is not known yet, so the error carries no device identity.
  if (!opened) return std::unexpected(recorder_error_from_backend(opened.error(), std::nullopt));
  std::unique_ptr<OpenedDevice> device = std::move(*opened);

  InputDevice identity = device->info();
  // Recorded before any check, so the shared state knows the device even when a later check fails.
  shared->record_opened_device(identity);

  // Only backends that check consent at open are asked here, and only Denied refuses; Undetermined
  // carries on.
  if (backend.consent_check_at_open() && backend.microphone_consent() == ConsentState::Denied) {
    return std::unexpected(with_privacy_hint(shared->error(RecorderErrorKind::PermissionDenied)));
  }

  const CaptureFormat format = device->capture_format();
  // A zero channel count or rate would give a zero-sized ring and pipeline.
  if (format.channels == 0 || format.sample_rate == 0) {
    return std::unexpected(shared->error(RecorderErrorKind::Backend)
                               .with_detail(fmt::format("the device reports {} channels at {} Hz",
                                                        format.channels, format.sample_rate)));
  }

  // Mode codes handed to the callback state: 0 keeps all channels, 1 averages them, 2 takes the
  // one at channel_index.
  std::uint64_t channel_mode = 0;
  std::uint64_t channel_index = 0;
  std::uint16_t delivered_channels = format.channels;
  switch (config.channel_selection.mode) {
    case ChannelMode::AllChannels: break;
    case ChannelMode::AverageChannels:
      channel_mode = 1;
      delivered_channels = 1;
      break;
    case ChannelMode::SingleChannel:
      // Indices count from 0, so on a 2-channel device index 2 is refused.
      if (config.channel_selection.index >= format.channels) {
        return std::unexpected(
            shared->error(RecorderErrorKind::InvalidChannel)
                .with_detail(fmt::format("channel {} requested; the device has {} (numbered from 0)",
                                         config.channel_selection.index, format.channels)));
      }
      channel_mode = 2;
      channel_index = config.channel_selection.index;
      delivered_channels = 1;
      break;
  }

  // Without a configured rate the target is the device rate.
  const std::uint32_t target_rate = config.sample_rate.value_or(format.sample_rate);
  // The default chunk is 10 ms rounded to the nearest frame: 44100 Hz gives (44100 + 50) / 100 =
  // 441, 22050 Hz gives 221.
  std::uint64_t frames_per_chunk = config.frames_per_chunk.value_or((target_rate + 50) / 100);
  if (frames_per_chunk == 0) frames_per_chunk = 1;
  // At most ten seconds per chunk; at 48000 Hz the limit is 480000 frames.
  if (frames_per_chunk > 10ull * target_rate) {
    return std::unexpected(shared->error(RecorderErrorKind::UnsupportedFormat)
                               .with_detail(fmt::format("frames_per_chunk {} is more than {} s at {} Hz",
                                                        frames_per_chunk, 10, target_rate)));
  }

  // The pipeline gets the delivered channel count, so averaging or picking a channel happens
  // before resampling.
  auto pipeline = DeliveryPipeline::create(delivered_channels, format.sample_rate, target_rate,
                                           frames_per_chunk);
  if (!pipeline) {
    return std::unexpected(shared->error(RecorderErrorKind::UnsupportedFormat)
                               .with_detail(fmt::format("cannot resample {} Hz to {} Hz: {}",
                                                        format.sample_rate, target_rate,
                                                        pipeline.error())));
  }

  // Two seconds of delivered samples: 48000 Hz with 2 delivered channels is 192000 floats.
  auto [producer, consumer] =
      AudioRing::create(2ull * format.sample_rate * delivered_channels);

  // The callback gets the device's channel count, which differs from the delivered count when
  // averaging or picking one channel.
  auto audio = std::make_unique<RingAudioCallback>(AudioCallbackState{
      channel_mode, channel_index, std::move(producer), shared, format.channels});
  auto errors = std::make_unique<ForwardingErrorCallback>(std::move(device_channel), shared);

  Clock& clock = shared->clock();
  // t0 and started bracket build_stream only for the debug timing below.
  const SteadyTime t0 = clock.now();
  auto built = OpenedDevice::build_stream(std::move(device), std::move(audio), std::move(errors));
  // Here the device is known, so the error carries its identity.
  if (!built) return std::unexpected(recorder_error_from_backend(built.error(), identity));

  const SteadyTime started = clock.now();
  // Running-stream errors measure their elapsed time from this start time.
  shared->record_stream_started(started);
  if (log::enabled(log::Level::Debug)) {
    log::debug(kEngineTarget, "stream built and started in {}", compact_duration(started - t0));
  }

  // The stream handle goes to the device thread; pipeline, consumer and rates go to the delivery
  // thread.
  RunningStream running{
      std::move(*built),
      StreamInfo{identity, format.sample_rate, format.channels, target_rate, delivered_channels,
                 frames_per_chunk},
      DeliveryStart{std::move(*pipeline), stop_drain_bound, std::move(consumer),
                    delivered_channels, format.sample_rate, target_rate}};
  return running;
}

}  // namespace korva::capture
