/*
 * Implements the shared record of one open recorder. It provides the first-failure slot, which
 * wakes the device thread when it is first filled, and an error maker that tags errors with the
 * opened device and the stream's age. It also holds lock-guarded copies of the recording start and
 * the tick record.
 */
#include "capture/engine_shared.h"

namespace korva::capture {

EngineShared::EngineShared(Sender<DeviceMessage> device_channel, std::shared_ptr<Clock> clock,
                           std::shared_ptr<BootClock> boot)
    : device_channel_(std::move(device_channel)),
      clock_(std::move(clock)),
      boot_(boot ? std::move(boot) : boot_clock_following(clock_)) {
  // The tick record starts at construction, pairing the boot clock's reading with the steady
  // clock's.
  tick_.since_base = boot_->since_base();
  tick_.instant = clock_->now();
}

RecorderError EngineShared::set_failure(RecorderError error) {
  if (first_failure_.set(std::move(error))) {
    // A device thread that has ended no longer needs waking.
    (void)device_channel_.send(DeviceMessage{DeviceMessage::Wake{}});
  }
  // This is never null, because this call or an earlier or concurrent one has stored a value.
  return *first_failure_.get();
}

std::optional<RecorderError> EngineShared::failure() const {
  if (const RecorderError* e = first_failure_.get()) return *e;
  return std::nullopt;
}

RecorderError EngineShared::error(RecorderErrorKind kind) const {
  RecorderError e(kind);
  if (const InputDevice* d = opened_device_.get()) e.set_device(*d);
  if (const SteadyTime* started = stream_started_.get()) {
    SteadyTime now = clock_->now();
    // Clamped at zero, so a clock reading at or before the stream start yields no negative elapsed
    // time.
    e.set_elapsed(now > *started ? now - *started : std::chrono::nanoseconds(0));
  }
  return e;
}

std::optional<SteadyTime> EngineShared::stream_started() const {
  if (const SteadyTime* t = stream_started_.get()) return *t;
  return std::nullopt;
}

std::optional<SteadyTime> EngineShared::recording_started_at() const {
  std::lock_guard lock(recording_mu_);
  return recording_started_at_;
}

void EngineShared::set_recording_started_at(std::optional<SteadyTime> at) {
  std::lock_guard lock(recording_mu_);
  recording_started_at_ = at;
}

TickRecord EngineShared::tick_record() const {
  std::lock_guard lock(tick_mu_);
  return tick_;
}

void EngineShared::set_tick_record(TickRecord record) {
  std::lock_guard lock(tick_mu_);
  tick_ = record;
}

}  // namespace korva::capture
