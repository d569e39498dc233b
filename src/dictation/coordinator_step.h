// The dictation coordinator's decisions, without a thread or a clock: the
// state of the dictation in progress, and one step for each message or for the
// expiry of a held-back release. The coordinator thread drives it from its
// channel; tests drive it from tables.
//
// What sets it apart from a plain toggle: presses closer than 30 ms to the last
// accepted one are bounces; under push-to-talk and hold-or-toggle a release is
// held back for 50 ms so that a press of the same binding inside that window
// reads as one continuous hold; hold-or-toggle tells a hold from a tap by the
// hold threshold (a tap locks the recording on), measured between the times
// the key went down and up, not when the inputs arrived; and while the previous take is
// still processing, one press is remembered and started when it drains.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/log.h"
#include "settings/enums.h"

namespace korva::dictation {

inline constexpr std::string_view kCoordinatorTarget = "korva_app_lib::transcription_coordinator";

// A press closer than this to the last accepted press is a bounce.
inline constexpr std::chrono::nanoseconds kDebounceWindow = std::chrono::milliseconds(30);
// How long a release waits for a press of the same binding that cancels it.
inline constexpr std::chrono::nanoseconds kHoldBackWindow = std::chrono::milliseconds(50);

// The only input of the coordinator thread.
struct CoordinatorMessage {
  // A press or release of a dictation binding.
  struct Input {
    std::string binding_id;
    std::string shortcut_string;
    bool is_pressed = false;
    settings::ShortcutActivation activation = settings::ShortcutActivation::Toggle;
    std::chrono::nanoseconds hold_threshold{0};
    SteadyTime at{};  // when the input was sent
    bool from_cli = false;
    // When the key moved, as the key's back-end timed it; none: `at`. A busy
    // machine can hand a release on long after it happened, and a quick tap
    // must not count as a hold for that.
    std::optional<SteadyTime> key_at;
    SteadyTime moved_at() const { return key_at.value_or(at); }
  };
  // The cancel path; `was_recording`: a recording ran when the cancel began.
  struct Cancel {
    bool was_recording = false;
  };
  // The transcription task of the last stopped take has ended.
  struct ProcessingFinished {};

  std::variant<Input, Cancel, ProcessingFinished> value;
};

// The user-visible recording phase of "recording-state-event".
enum class RecordingPhase { Started, Locked, Stopped, Cancelled };
std::string_view phase_wire_name(RecordingPhase phase);  // "started", …
std::string_view phase_log_name(RecordingPhase phase);   // "Started", …

struct ActionRequest {
  enum class Kind { Start, Stop };
  Kind kind = Kind::Start;
  std::string binding_id;
  std::string shortcut_string;
  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

// What a step does to the world, in the order it does it.
class CoordinatorPort {
 public:
  virtual ~CoordinatorPort() = default;
  // Runs the binding's start. Nothing when the binding has no action;
  // otherwise whether a recording runs once the start has returned.
  virtual std::optional<bool> start(const ActionRequest& request) = 0;
  // Runs the binding's stop; false when the binding has no action.
  virtual bool stop(const ActionRequest& request) = 0;
  virtual void phase(RecordingPhase phase) = 0;
  virtual void log(log::Level level, std::string text) = 0;
};

struct StageIdle {
  friend bool operator==(const StageIdle&, const StageIdle&) = default;
};
// The binding's action was started; `locked`: the recording goes on after the
// key is released and ends with the next press.
struct StageRecording {
  std::string binding_id;
  SteadyTime pressed_at{};
  bool locked = false;
  friend bool operator==(const StageRecording&, const StageRecording&) = default;
};
// A stop was requested; only ProcessingFinished ends this stage.
struct StageProcessing {
  friend bool operator==(const StageProcessing&, const StageProcessing&) = default;
};
using CoordinatorStage = std::variant<StageIdle, StageRecording, StageProcessing>;

struct PendingRelease {
  std::string binding_id;
  std::string shortcut_string;
  SteadyTime deadline{};     // counted from when the release got here
  SteadyTime released_at{};  // when the key went up
  std::chrono::nanoseconds threshold{0};  // zero under push-to-talk
};

struct RememberedPress {
  std::string binding_id;
  std::string shortcut_string;
  SteadyTime pressed_at{};
  bool locked = false;
};

struct CoordinatorState {
  CoordinatorStage stage = StageIdle{};
  std::optional<PendingRelease> pending_release;
  std::optional<RememberedPress> remembered_press;
  std::optional<SteadyTime> last_press_at;  // of the last accepted key press
};

class CoordinatorCore {
 public:
  void handle(const CoordinatorMessage& message, CoordinatorPort& port);
  // The held-back release's deadline has passed.
  void expire(CoordinatorPort& port);
  // When the held-back release expires; nothing when none is held back.
  std::optional<SteadyTime> deadline() const;
  const CoordinatorState& state() const { return state_; }

 private:
  void handle_input(const CoordinatorMessage::Input& input, CoordinatorPort& port);
  void handle_cancel(bool was_recording, CoordinatorPort& port);
  void handle_processing_finished(CoordinatorPort& port);
  void handle_expiry(CoordinatorPort& port);
  std::optional<ActionRequest> resolve_release(const std::string& binding_id, const std::string& shortcut,
                                               SteadyTime released_at, std::chrono::nanoseconds threshold,
                                               CoordinatorPort& port);
  void run_action(const ActionRequest& request, CoordinatorPort& port);
  const std::string* active_binding() const;
  bool recording_locked() const;

  CoordinatorState state_;
};

}  // namespace korva::dictation
