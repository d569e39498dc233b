/*
 * Implements the coordinator's decisions as a state machine over CoordinatorState. handle()
 * dispatches one message, expire() judges the held-back release once its deadline has passed, and
 * the thread loop reads deadline() to know when to call expire(). An input passes three filters in
 * order: hold-back of releases, then debounce of presses, then a switch over the Idle, Recording
 * and Processing stages. Every effect goes through CoordinatorPort. run_action() calls start or
 * stop and emits Started or Stopped. handle() and expire() emit Locked when a step turned an
 * unlocked recording into a locked one.
 */
#include "dictation/coordinator_step.h"

#include <fmt/format.h>

#include "capture/duration_text.h"

namespace korva::dictation {

namespace {

using settings::ShortcutActivation;
using std::chrono::nanoseconds;

// `later` minus `earlier`, zero when `later` is stamped first.
nanoseconds elapsed(SteadyTime earlier, SteadyTime later) {
  // The two stamps can come from different sources, because moved_at() falls back to the arrival
  // time when no key time is given. For example, pressed at 100 ms and released stamped at 90 ms
  // gives 0, which counts as a tap under any positive threshold.
  return later > earlier ? std::chrono::duration_cast<nanoseconds>(later - earlier) : nanoseconds{0};
}

// `t` + `d`, stopping at the clock's last point instead of wrapping.
SteadyTime saturating_add(SteadyTime t, nanoseconds d) {
  // The check comes before the addition, so a time within the window of SteadyTime::max() is
  // clamped there instead of overflowing.
  if (t > SteadyTime::max() - d) return SteadyTime::max();
  return t + d;
}

void debug(CoordinatorPort& port, std::string text) { port.log(log::Level::Debug, std::move(text)); }

}  // namespace

std::string_view phase_wire_name(RecordingPhase phase) {
  switch (phase) {
    case RecordingPhase::Started: return "started";
    case RecordingPhase::Locked: return "locked";
    case RecordingPhase::Stopped: return "stopped";
    case RecordingPhase::Cancelled: return "cancelled";
  }
  return "";
}

std::string_view phase_log_name(RecordingPhase phase) {
  switch (phase) {
    case RecordingPhase::Started: return "Started";
    case RecordingPhase::Locked: return "Locked";
    case RecordingPhase::Stopped: return "Stopped";
    case RecordingPhase::Cancelled: return "Cancelled";
  }
  return "";
}

std::optional<SteadyTime> CoordinatorCore::deadline() const {
  if (!state_.pending_release) return std::nullopt;
  return state_.pending_release->deadline;
}

bool CoordinatorCore::recording_locked() const {
  const auto* recording = std::get_if<StageRecording>(&state_.stage);
  return recording && recording->locked;
}

// The binding whose release is worth holding back: the one recording, or while
// processing the one whose press is remembered.
const std::string* CoordinatorCore::active_binding() const {
  if (const auto* recording = std::get_if<StageRecording>(&state_.stage)) return &recording->binding_id;
  if (std::holds_alternative<StageProcessing>(state_.stage) && state_.remembered_press)
    return &state_.remembered_press->binding_id;
  return nullptr;
}

void CoordinatorCore::handle(const CoordinatorMessage& message, CoordinatorPort& port) {
  // Locked is sampled before and after the step so that the Locked phase goes out once per
  // transition, after any Started the step emitted. For example, a toggle press from idle starts a
  // recording that is already locked and emits Started, then Locked. If that start began no
  // recording, the stage is idle again and no Locked follows.
  bool was_locked = recording_locked();
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, CoordinatorMessage::Input>) {
          handle_input(m, port);
        } else if constexpr (std::is_same_v<M, CoordinatorMessage::Cancel>) {
          handle_cancel(m.was_recording, port);
        } else {
          handle_processing_finished(port);
        }
      },
      message.value);
  if (!was_locked && recording_locked()) port.phase(RecordingPhase::Locked);
}

// Keeps the same Locked bookkeeping as handle(), because judging a held-back tap can lock the
// recording.
void CoordinatorCore::expire(CoordinatorPort& port) {
  bool was_locked = recording_locked();
  handle_expiry(port);
  if (!was_locked && recording_locked()) port.phase(RecordingPhase::Locked);
}

void CoordinatorCore::handle_expiry(CoordinatorPort& port) {
  if (!state_.pending_release) return;
  // The release is taken out before it is judged, so the deadline is cleared whatever follows and
  // the loop stops timing.
  PendingRelease release = std::move(*state_.pending_release);
  state_.pending_release.reset();

  if (auto* recording = std::get_if<StageRecording>(&state_.stage)) {
    // A release of a binding other than the one recording cannot end this take and is dropped.
    if (recording->binding_id != release.binding_id) return;
    if (auto stop = resolve_release(release.binding_id, release.shortcut_string, release.released_at,
                                    release.threshold, port))
      run_action(*stop, port);
    return;
  }
  if (std::holds_alternative<StageProcessing>(state_.stage) && state_.remembered_press &&
      state_.remembered_press->binding_id == release.binding_id) {
    // While busy the press was only remembered, so the hold is measured from that press. With a
    // 300 ms threshold, a press at 0 and a release at 120 ms is a tap, so the take starts locked
    // when processing drains. A release at 400 ms forgets the press instead.
    nanoseconds held = elapsed(state_.remembered_press->pressed_at, release.released_at);
    if (held < release.threshold) {
      debug(port, fmt::format("Tap ({}) for '{}' while busy: will start locked on when the pipeline drains",
                              capture::compact_duration(held), release.binding_id));
      state_.remembered_press->locked = true;
    } else {
      debug(port, fmt::format("Forgetting remembered press for '{}': released after a {} hold while busy",
                              release.binding_id, capture::compact_duration(held)));
      state_.remembered_press.reset();
    }
  }
  // Idle, or nothing of this binding to judge: the release is discarded.
}

void CoordinatorCore::handle_cancel(bool was_recording, CoordinatorPort& port) {
  // Sampled on entry because the stage may change below, and the Cancelled phase depends on the
  // stage the cancel found.
  bool was_processing = std::holds_alternative<StageProcessing>(state_.stage);
  // In every stage, both the held-back release and any remembered press are dropped, so nothing
  // queued starts after a cancel.
  state_.pending_release.reset();
  state_.remembered_press.reset();
  // Processing ends only when the task reports it, cancelled or not.
  if (!was_processing && (was_recording || std::holds_alternative<StageRecording>(state_.stage)))
    state_.stage = StageIdle{};
  // Cancelled is emitted when the caller saw a recording or the pipeline was busy. A cancel from
  // idle with no recording emits nothing.
  if (was_recording || was_processing) port.phase(RecordingPhase::Cancelled);
}

void CoordinatorCore::handle_processing_finished(CoordinatorPort& port) {
  state_.stage = StageIdle{};
  if (!state_.remembered_press) return;
  RememberedPress press = std::move(*state_.remembered_press);
  state_.remembered_press.reset();
  debug(port, fmt::format("Pipeline drained; starting remembered press for '{}'", press.binding_id));
  // The stage is set to recording before the start, so a start that begins no recording falls back
  // to idle in run_action. pressed_at is the remembered press time, so a later release measures
  // the hold from the original press, including the time spent waiting.
  state_.stage = StageRecording{press.binding_id, press.pressed_at, press.locked};
  run_action({ActionRequest::Kind::Start, press.binding_id, press.shortcut_string}, port);
}

void CoordinatorCore::handle_input(const CoordinatorMessage::Input& input, CoordinatorPort& port) {
  const std::string& id = input.binding_id;
  const bool toggle = input.activation == ShortcutActivation::Toggle;
  // Toggle inputs, and any input while the recording is locked, act at once: they skip the
  // hold-back and are never judged as a second release.
  const bool direct = toggle || recording_locked();
  // Only hold-or-toggle measures holds. Push-to-talk uses zero, so no held time is below it: a
  // release always ends the take and a tap never locks.
  const nanoseconds threshold =
      input.activation == ShortcutActivation::HoldOrToggle ? input.hold_threshold : nanoseconds{0};

  // 1. Hold-back of releases.
  bool remembered_locked = state_.remembered_press && state_.remembered_press->locked;
  // Hold-back is skipped once the remembered press is locked, so the next press reaches the
  // processing branch, which forgets that press.
  if (!direct && !remembered_locked) {
    if (input.is_pressed && state_.pending_release && state_.pending_release->binding_id == id) {
      // Released and pressed again inside the window: one continuous hold.
      state_.pending_release.reset();
      return;
    }
    const std::string* active = active_binding();
    // Only the first release of the active binding is held back. The deadline counts from arrival
    // (`at`), while released_at keeps the time the key moved. A late-delivered release therefore
    // still waits the full 50 ms but measures the true hold.
    if (!input.is_pressed && !state_.pending_release && active && *active == id) {
      state_.pending_release = PendingRelease{id, input.shortcut_string, saturating_add(input.at, kHoldBackWindow),
                                              input.moved_at(), threshold};
      return;
    }
  }

  // 2. Debounce of presses; a command-line toggle is never a bounce.
  if (input.is_pressed && !input.from_cli) {
    // Measured from the last accepted press. For example, with presses at 0, 20 and 45 ms, the
    // press at 20 is dropped and leaves last_press_at unchanged, and the press at 45 is accepted.
    // Command-line presses neither get debounced nor update last_press_at.
    if (state_.last_press_at && input.moved_at() - *state_.last_press_at < kDebounceWindow) {
      debug(port, fmt::format("Debounced press for '{}'", id));
      return;
    }
    state_.last_press_at = input.moved_at();
  }

  // 3. By stage.
  if (std::holds_alternative<StageIdle>(state_.stage)) {
    // A release in idle, such as the release of a press that was debounced, does nothing.
    if (!input.is_pressed) return;
    // The stage is set before the start so that run_action can return to idle when no recording
    // began. A toggle start is locked from the outset.
    state_.stage = StageRecording{id, input.moved_at(), toggle};
    run_action({ActionRequest::Kind::Start, id, input.shortcut_string}, port);
    return;
  }

  if (auto* recording = std::get_if<StageRecording>(&state_.stage)) {
    if (input.is_pressed) {
      if (recording->binding_id != id) {
        debug(port, fmt::format("Ignoring press for '{}': another binding is recording", id));
      } else if (recording->locked || toggle) {
        state_.stage = StageProcessing{};
        run_action({ActionRequest::Kind::Stop, id, input.shortcut_string}, port);
      } else {
        debug(port, fmt::format("Ignoring press for '{}': key is held", id));
      }
      return;
    }
    // A second release while one is held back is judged at once.
    if (recording->binding_id == id && !direct) {
      if (auto stop = resolve_release(id, input.shortcut_string, input.moved_at(), threshold, port))
        run_action(*stop, port);
    }
    return;
  }

  // Processing.
  if (state_.remembered_press && state_.remembered_press->binding_id != id) {
    debug(port, fmt::format("Ignoring input for '{}': '{}' is already pending", id,
                            state_.remembered_press->binding_id));
    return;
  }
  if (!input.is_pressed) {
    debug(port, fmt::format("Ignoring input for '{}': pipeline busy", id));
    return;
  }
  // The first press is remembered, already locked for a toggle. A second press forgets it when it
  // was locked or is itself a toggle, so press, press cancels the queued take. Otherwise the press
  // is ignored.
  if (!state_.remembered_press) {
    debug(port, fmt::format("Remembering press for '{}': pipeline busy", id));
    state_.remembered_press = RememberedPress{id, input.shortcut_string, input.moved_at(), toggle};
  } else if (state_.remembered_press->locked || toggle) {
    debug(port, fmt::format("Forgetting remembered press for '{}'", id));
    state_.remembered_press.reset();
  } else {
    debug(port, fmt::format("Ignoring input for '{}': pipeline busy", id));
  }
}

std::optional<ActionRequest> CoordinatorCore::resolve_release(const std::string& binding_id,
                                                              const std::string& shortcut, SteadyTime released_at,
                                                              nanoseconds threshold, CoordinatorPort& port) {
  auto* recording = std::get_if<StageRecording>(&state_.stage);
  if (!recording) return std::nullopt;
  // Compared as a difference of the two stamps, so any threshold the setting
  // holds is safe: nothing is added to a time point.
  nanoseconds held = elapsed(recording->pressed_at, released_at);
  // With a 300 ms threshold and a press at 1.00 s, a release at 1.20 s held 200 ms, so the
  // recording locks and keeps running. A release at 1.50 s ends it instead, and the stage becomes
  // processing before the caller runs the returned stop.
  if (held < threshold) {
    debug(port, fmt::format("Tap ({}) for '{}': recording locked on until the next press",
                            capture::compact_duration(held), binding_id));
    recording->locked = true;
    return std::nullopt;
  }
  state_.stage = StageProcessing{};
  return ActionRequest{ActionRequest::Kind::Stop, binding_id, shortcut};
}

void CoordinatorCore::run_action(const ActionRequest& request, CoordinatorPort& port) {
  // Stopped is emitted whether or not the binding had an action, and the stage stays as the caller
  // set it.
  if (request.kind == ActionRequest::Kind::Stop) {
    if (!port.stop(request))
      port.log(log::Level::Warn, fmt::format("No action in ACTION_MAP for '{}'", request.binding_id));
    port.phase(RecordingPhase::Stopped);
    return;
  }
  std::optional<bool> recording = port.start(request);
  if (!recording) {
    port.log(log::Level::Warn, fmt::format("No action in ACTION_MAP for '{}'", request.binding_id));
  } else if (*recording) {
    port.phase(RecordingPhase::Started);
    return;
  } else {
    debug(port, fmt::format("Start for '{}' did not begin recording; staying idle", request.binding_id));
  }
  // Only a missing action or a start that began no recording gets here. Idle is restored only when
  // the stage still names this binding's recording.
  auto* stage = std::get_if<StageRecording>(&state_.stage);
  if (stage && stage->binding_id == request.binding_id) state_.stage = StageIdle{};
}

}  // namespace korva::dictation
