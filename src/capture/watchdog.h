// The device thread's watchdog: turns a system sleep during a recording, a
// device that never delivers audio, audio callbacks that stop during a
// recording and a delivery thread that stops making progress into the engine's
// first failure. It reads only counters, time stamps and the clocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "capture/backend.h"
#include "capture/engine_shared.h"

namespace korva::capture {

inline constexpr std::string_view kWatchdogTarget = "pelto_recorder::capture::watchdog";

struct WatchdogState {
  SteadyTime started;
  SteadyTime last_callback_change;
  std::uint64_t last_callbacks = 0;
  SteadyTime last_delivery_change;
  std::uint64_t last_delivery = 0;
  bool idle_silence_noted = false;
};

struct WatchdogBounds {
  std::chrono::nanoseconds no_audio;
  std::chrono::nanoseconds stall;
  std::chrono::nanoseconds delivery;
};

// Run once, right after the device thread kept the stream.
void watchdog_start(WatchdogState& state, EngineShared& shared);

// Run after every device-thread message and at least every tick, while a
// stream is held and no failure exists. Raises through set_failure only.
void watchdog_check(WatchdogState& state, EngineShared& shared, const WatchdogBounds& bounds,
                    StreamHandle& stream, CaptureBackend& backend);

// The suspension rule: a gap of at least `stall` on the boot clock since the
// last tick, with a recording that had started by that tick. Returns the gap
// when it applies.
std::optional<std::chrono::nanoseconds> suspension_during_recording(
    std::chrono::nanoseconds base_now, const TickRecord& tick,
    const std::optional<SteadyTime>& recording_started, std::chrono::nanoseconds stall);

// "the process was suspended for {} s during a recording (system sleep?), ..."
RecorderError suspension_error(const EngineShared& shared, std::chrono::nanoseconds gap,
                               std::chrono::nanoseconds stall);

}  // namespace korva::capture
