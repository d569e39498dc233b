// The record through which the threads of one open recorder see each other:
// progress counters, the stop fence, the set-once facts about the opened
// stream and the first-failure slot.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "base/channel.h"
#include "base/clock.h"
#include "capture/boot_clock.h"
#include "capture/backend.h"
#include "capture/recorder_error.h"

namespace korva::capture {

// A value that can be filled once and then read without a lock. Concurrent
// fills store exactly one value; the others wait until it is stored.
template <class T>
class SetOnce {
 public:
  // Returns true when this call stored the value.
  bool set(T value) {
    if (stored_.load(std::memory_order_acquire) != nullptr) return false;
    bool mine = false;
    std::call_once(once_, [&] {
      stored_.store(&value_.emplace(std::move(value)), std::memory_order_release);
      mine = true;
    });
    return mine;
  }
  const T* get() const { return stored_.load(std::memory_order_acquire); }
  bool is_set() const { return get() != nullptr; }

 private:
  std::once_flag once_;
  std::atomic<const T*> stored_{nullptr};
  std::optional<T> value_;
};

// Messages of the device channel; the device thread is the only receiver.
struct DeviceMessage {
  struct StreamFailed {
    BackendFailure failure;
  };
  struct Wake {};
  struct Close {};
  struct SetRecording {
    bool recording;
  };
  std::variant<StreamFailed, Wake, Close, SetRecording> value;
};

struct TickRecord {
  SteadyTime instant;
  std::chrono::nanoseconds since_base{0};
};

class EngineShared {
 public:
  // Without a boot clock the engine follows `clock` and sees no suspension.
  EngineShared(Sender<DeviceMessage> device_channel, std::shared_ptr<Clock> clock,
               std::shared_ptr<BootClock> boot = nullptr);

  // Records `error` when the slot is empty (waking the device thread) and
  // returns a copy of whatever the slot holds afterwards.
  RecorderError set_failure(RecorderError error);
  std::optional<RecorderError> failure() const;
  bool has_failed() const { return first_failure_.is_set(); }

  // The error maker: a new error of `kind`, tagged with the opened device and
  // the time since the stream started when those are known.
  RecorderError error(RecorderErrorKind kind) const;

  // Set-once facts of the opened stream; later attempts keep the first values.
  void record_opened_device(const InputDevice& device) { opened_device_.set(device); }
  const InputDevice* opened_device() const { return opened_device_.get(); }
  void record_stream_started(SteadyTime at) { stream_started_.set(at); }
  std::optional<SteadyTime> stream_started() const;

  std::optional<SteadyTime> recording_started_at() const;
  void set_recording_started_at(std::optional<SteadyTime> at);

  TickRecord tick_record() const;
  void set_tick_record(TickRecord record);
  std::mutex& tick_lock() { return tick_mu_; }  // held around a failure found by the watchdog
  TickRecord& tick_record_locked() { return tick_; }

  Clock& clock() const { return *clock_; }
  // Time since the process's base on the clock that counts suspensions.
  std::chrono::nanoseconds since_base() const { return boot_->since_base(); }
  const std::shared_ptr<Clock>& clock_ptr() const { return clock_; }

  // Counters and the stop fence; each is read and written with single atomic
  // operations by the owners the engine's threads agree on.
  std::atomic<std::uint64_t> frames_dropped{0};
  std::atomic<std::uint64_t> callbacks_seen{0};
  std::atomic<bool> stop_gate{false};
  std::atomic<bool> stop_gate_ack{false};
  std::atomic<std::uint64_t> delivery_progress{0};
  std::atomic<std::uint64_t> host_overruns{0};

 private:
  Sender<DeviceMessage> device_channel_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<BootClock> boot_;
  SetOnce<RecorderError> first_failure_;
  SetOnce<InputDevice> opened_device_;
  SetOnce<SteadyTime> stream_started_;
  mutable std::mutex recording_mu_;
  std::optional<SteadyTime> recording_started_at_;
  mutable std::mutex tick_mu_;
  TickRecord tick_;
};

}  // namespace korva::capture
