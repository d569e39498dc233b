// The transcription coordinator: one long-lived thread that owns the state of
// the dictation in progress, fed through an unbounded channel by the shortcut
// dispatch, a second launch's command line, the cancel path and the
// transcription task. It calls the bound actions' start and stop on its own
// thread and announces each recording phase with "recording-state-event".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/clock.h"
#include "dictation/coordinator_step.h"
#include "shell/app.h"
#include "shortcut/handler.h"

namespace korva::dictation {

struct CoordinatorDeps {
  // The action of a binding; none: the process-wide action table.
  std::function<std::shared_ptr<const shortcut::ShortcutAction>(std::string_view binding_id)> find_action;
  // Whether a recording runs, read right after a start; none: the recording
  // manager's flag (false when there is no recording manager).
  std::function<bool()> is_recording;
  // Stamps inputs and times the held-back release; none: the real clock.
  std::shared_ptr<Clock> clock;
};

class TranscriptionCoordinator final : public shortcut::CoordinatorInput {
 public:
  // Creates the channel and starts the coordinator thread. The thread runs
  // until every sender is gone; see close().
  static std::shared_ptr<TranscriptionCoordinator> create(const shell::App& app, CoordinatorDeps deps = {});
  ~TranscriptionCoordinator() override;

  void send_input(const std::string& binding_id, const std::string& shortcut, bool is_pressed,
                  settings::ShortcutActivation activation, std::chrono::nanoseconds hold_threshold, bool from_cli,
                  std::optional<SteadyTime> key_at = std::nullopt) override;
  // False when the coordinator has ended; the caller reports that.
  bool send_cancel(bool was_recording);
  // Sent once by every take's transcription task when it ends.
  void send_processing_finished();

  // Drops this handle's sending end, so the thread ends once it has handled
  // what is queued (a release still held back is judged then, as no press can
  // follow it), and waits up to `wait` for it to end. Later sends are dropped
  // with a warning. True when the thread has ended.
  bool close(std::chrono::nanoseconds wait);

 private:
  TranscriptionCoordinator(Sender<CoordinatorMessage> tx, Receiver<std::monostate> ended, std::shared_ptr<Clock> clock);
  bool send(CoordinatorMessage message);

  std::mutex mu_;  // the sending end, which close() drops while others may send
  Sender<CoordinatorMessage> tx_;
  Receiver<std::monostate> ended_;  // disconnects when the thread ends
  std::shared_ptr<Clock> clock_;
};

// Emits "recording-state-event" {"phase": …} to every window through the typed
// event registry; a failed emission is logged as a warning.
void emit_recording_state(const shell::App& app, RecordingPhase phase);

// Starts the coordinator and puts it into the managed state, under its own type
// and as the shortcut dispatch's input, together with the action table. Runs
// with windows call it once at start-up; a second call changes nothing.
void manage_dictation(const shell::App& app, CoordinatorDeps deps = {});

// Ends the managed coordinator's thread at shutdown, waiting up to `wait`.
void close_dictation(const shell::App& app, std::chrono::nanoseconds wait = std::chrono::seconds(5));

}  // namespace korva::dictation
