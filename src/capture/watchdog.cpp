/*
 * Detects failures on the device thread: a suspension spanning a recording, no audio after the
 * stream started, callbacks stopping during a recording, and delivery making no progress.
 * watchdog_start resets the state and writes the first tick record. Each watchdog_check measures
 * the gap on the base clock (since_base) and the shift on the steady clock since the previous
 * tick, and replaces the tick. It then judges callback and delivery progress against the bounds.
 * The tick record is shared under tick_lock, and every failure goes through set_failure.
 */
#include "capture/watchdog.h"

#include <algorithm>

#include "base/log.h"
#include "capture/backend_errors.h"
#include "capture/duration_text.h"

namespace korva::capture {

namespace {

// Clamps to zero so that a later time that is not actually later never yields a negative duration.
std::chrono::nanoseconds since(SteadyTime later, SteadyTime earlier) {
  return later > earlier ? later - earlier : std::chrono::nanoseconds(0);
}

void raise(EngineShared& shared, RecorderErrorKind kind, std::string detail) {
  RecorderError e = shared.error(kind);
  e.set_detail(std::move(detail));
  shared.set_failure(std::move(e));
}

}  // namespace

// Example: with stall 5 s, a tick at base 100 s and now 108 s, the 8 s gap is returned if the
// recording had started by the tick's instant; a recording started after that tick gives nullopt.
std::optional<std::chrono::nanoseconds> suspension_during_recording(
    std::chrono::nanoseconds base_now, const TickRecord& tick,
    const std::optional<SteadyTime>& recording_started, std::chrono::nanoseconds stall) {
  auto gap = base_now > tick.since_base ? base_now - tick.since_base : std::chrono::nanoseconds(0);
  if (gap >= stall && recording_started && *recording_started <= tick.instant) return gap;
  return std::nullopt;
}

RecorderError suspension_error(const EngineShared& shared, std::chrono::nanoseconds gap,
                               std::chrono::nanoseconds stall) {
  RecorderError e = shared.error(RecorderErrorKind::Stalled);
  e.set_detail(fmt::format(
      "the process was suspended for {} s during a recording (system sleep?), so the audio has a "
      "gap (bound {} s)",
      seconds_1dp(gap), seconds_1dp(stall)));
  return e;
}

void watchdog_start(WatchdogState& state, EngineShared& shared) {
  Clock& clock = shared.clock();
  // Resetting zeroes both counters and clears idle_silence_noted, so counts from a previous stream
  // do not carry over.
  state = WatchdogState{};
  state.started = clock.now();
  state.last_callback_change = state.started;
  state.last_delivery_change = state.started;
  const auto base = shared.since_base();
  const SteadyTime t = clock.now();
  std::lock_guard lock(shared.tick_lock());
  shared.tick_record_locked() = TickRecord{t, base};
}

void watchdog_check(WatchdogState& state, EngineShared& shared, const WatchdogBounds& bounds,
                    StreamHandle& stream, CaptureBackend& backend) {
  Clock& clock = shared.clock();
  const auto base_now = shared.since_base();
  const SteadyTime now = clock.now();
  const std::optional<SteadyTime> rec = shared.recording_started_at();

  bool suspended_idle = false;
  bool raised_stall = false;
  std::chrono::nanoseconds gap{0};
  std::chrono::nanoseconds shift{0};
  {
    std::lock_guard lock(shared.tick_lock());
    TickRecord& tick = shared.tick_record_locked();
    gap = base_now > tick.since_base ? base_now - tick.since_base : std::chrono::nanoseconds(0);
    const auto during = suspension_during_recording(base_now, tick, rec, bounds.stall);
    // A long gap not inside a recording, whether none is running or one began after the last tick,
    // counts as an idle suspension.
    suspended_idle = gap >= bounds.stall && !during;
    shift = since(now, tick.instant);
    // The tick is replaced on every check, so each gap covers only the time since the previous
    // check.
    tick = TickRecord{now, base_now};
    if (during) {
      // Recorded under the tick lock so that a stop reading the tick sees it.
      shared.set_failure(suspension_error(shared, *during, bounds.stall));
      raised_stall = true;
    }
  }

  if (suspended_idle) {
    log::info(kWatchdogTarget, "the process was suspended for {} s while idle (system sleep?)",
              seconds_1dp(gap));
    // The suspension counts as neither silence nor a stall.
    state.started += shift;
    state.last_callback_change += shift;
    state.last_delivery_change += shift;
  }

  const std::uint64_t n = shared.callbacks_seen.load(std::memory_order_relaxed);
  // Any change in the callback count counts as progress.
  if (n != state.last_callbacks) {
    if (state.idle_silence_noted && log::enabled(log::Level::Debug)) {
      log::debug(kWatchdogTarget, "audio callbacks resumed after {} s",
                 seconds_1dp(since(now, state.last_callback_change)));
    }
    state.idle_silence_noted = false;
    state.last_callback_change = now;
    state.last_callbacks = n;
  }

  const std::uint64_t d = shared.delivery_progress.load(std::memory_order_relaxed);
  // last_delivery is updated only after the checks, so this compares against the previous check's
  // value.
  if (d != state.last_delivery) state.last_delivery_change = now;

  if (!raised_stall) {
    bool raised = false;
    if (n == 0) {
      const auto silent = since(now, state.started);
      if (silent >= bounds.no_audio) {
        raise(shared, RecorderErrorKind::NoAudio,
              fmt::format("no audio {} s after the stream started (bound {} s)",
                          seconds_1dp(silent), seconds_1dp(bounds.no_audio)));
        raised = true;
      }
    } else if (rec) {
      // Silence before the recording began is not counted: it is measured from the later of the
      // recording start and the last callback change.
      const SteadyTime from = std::max(*rec, state.last_callback_change);
      const auto silent = since(now, from);
      if (silent >= bounds.stall) {
        raise(shared, RecorderErrorKind::Stalled,
              fmt::format("no audio callback for {} s during a recording, after {} callbacks "
                          "(bound {} s)",
                          seconds_1dp(silent), n, seconds_1dp(bounds.stall)));
        raised = true;
      }
    } else {
      const auto silent = since(now, state.last_callback_change);
      // Idle silence is only logged, once per spell; the flag clears when callbacks resume.
      if (silent >= bounds.stall && !state.idle_silence_noted) {
        state.idle_silence_noted = true;
        if (log::enabled(log::Level::Debug)) {
          log::debug(kWatchdogTarget,
                     "no audio callbacks for {} s while idle (system sleep?); not a failure "
                     "unless it lasts into a recording",
                     seconds_1dp(silent));
        }
      }
    }
    if (!raised) {
      const auto stuck = since(now, state.last_delivery_change);
      if (stuck >= bounds.delivery) {
        raise(shared, RecorderErrorKind::SinkStalled,
              fmt::format("the delivery thread made no progress for {} s (bound {} s)",
                          seconds_1dp(stuck), seconds_1dp(bounds.delivery)));
      }
    }
  }

  state.last_delivery = d;

  // The stream is polled for its own failure only while no failure is recorded yet.
  if (!shared.has_failed()) {
    if (auto failure = stream.poll_failure()) {
      shared.set_failure(recorder_error_from_running_stream(*failure, shared, backend));
    }
  }
}

}  // namespace korva::capture
