// What a Recorder is asked to deliver, how long each of its waits may last and
// what the opened stream turned out to be.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "capture/backend.h"
#include "capture/recorder_error.h"

namespace korva::capture {

enum class ChannelMode : std::uint16_t { AllChannels = 0, AverageChannels = 1, SingleChannel = 2 };

// Which device channels become the delivered audio.
struct ChannelSelection {
  ChannelMode mode = ChannelMode::AverageChannels;
  std::uint16_t index = 0;  // the channel kept by SingleChannel, counted from 0

  static ChannelSelection all() { return {ChannelMode::AllChannels, 0}; }
  static ChannelSelection average() { return {ChannelMode::AverageChannels, 0}; }
  static ChannelSelection single(std::uint16_t index) { return {ChannelMode::SingleChannel, index}; }
  bool operator==(const ChannelSelection&) const = default;
};

struct RecorderConfig {
  std::optional<std::uint64_t> frames_per_chunk;  // absent: 10 ms at the delivered rate
  std::optional<std::string> device_id;           // absent: the default capture device
  std::optional<std::uint32_t> sample_rate;       // absent: the device's own rate
  ChannelSelection channel_selection;
  bool report_recording_state = false;
};

// Accepted range of a configured sample rate, in Hz.
inline constexpr std::uint32_t kMinSampleRate = 1000;
inline constexpr std::uint32_t kMaxSampleRate = 768000;

// The checks made before any engine thread starts, in order: a present rate
// must lie in the accepted range, a present chunk size must be at least 1.
// The failures are plain UnsupportedFormat errors. The checks that need the
// device's own format come later, at stream set-up.
std::optional<RecorderError> check_recorder_config(const RecorderConfig& config);

// The nine durations of an engine, fixed at open.
struct EngineTimeouts {
  std::chrono::nanoseconds open_timeout = std::chrono::seconds(10);
  std::chrono::nanoseconds close_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds delivery_join_timeout = std::chrono::seconds(1);
  std::chrono::nanoseconds no_audio_bound = std::chrono::seconds(10);
  std::chrono::nanoseconds stall_bound = std::chrono::seconds(5);
  std::chrono::nanoseconds delivery_bound = std::chrono::seconds(10);
  std::chrono::nanoseconds stop_drain_bound = std::chrono::seconds(2);
  std::chrono::nanoseconds stop_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds watchdog_tick = std::chrono::milliseconds(50);

  // The engine's values; nothing in a configuration changes them.
  static EngineTimeouts fixed() { return EngineTimeouts{}; }
  bool operator==(const EngineTimeouts&) const = default;
};

// The opened stream as the device delivers it and as the sink will receive it.
struct StreamInfo {
  InputDevice device;
  std::uint32_t device_rate = 0;
  std::uint16_t device_channels = 0;
  std::uint32_t rate = 0;       // delivered rate
  std::uint16_t channels = 0;   // delivered channels
  std::uint64_t frames_per_chunk = 0;
};

}  // namespace korva::capture
