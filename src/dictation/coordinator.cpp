/*
 * Runs the dictation coordinator on a detached thread and lets other threads hand it messages.
 * create() fills in any missing dependencies, makes a message channel and an "ended" channel, and
 * starts a thread. That thread's loop waits for either a message or the core's held-back-release
 * deadline and passes each to CoordinatorCore. AppPort turns the core's requests into action
 * calls, phase events and log lines. Callers share one handle, whose mutex guards the sending end.
 * close() drops that end, which ends the loop once the queue drains. The thread then drops the
 * ended sender so that close() sees the disconnect.
 */
#include "dictation/coordinator.h"

#include <utility>

#include "audio/audio_commands.h"
#include "base/log.h"
#include "base/thread.h"
#include "dictation/actions.h"
#include "ipc/events.h"

namespace korva::dictation {

namespace {

// The coordinator's effects on the running application: the bound actions,
// the recording flag, the phase events and the log.
class AppPort final : public CoordinatorPort {
 public:
  AppPort(shell::App app, CoordinatorDeps deps) : app_(std::move(app)), deps_(std::move(deps)) {}

  // The action is looked up on each call. The recording flag is read only after start returns, so
  // a start that began no recording reports false and the core goes back to idle.
  std::optional<bool> start(const ActionRequest& request) override {
    auto action = deps_.find_action(request.binding_id);
    if (!action) return std::nullopt;
    action->start(app_, request.binding_id, request.shortcut_string);
    return deps_.is_recording();
  }
  // Here true only means an action was found; the core emits Stopped either way.
  bool stop(const ActionRequest& request) override {
    auto action = deps_.find_action(request.binding_id);
    if (!action) return false;
    action->stop(app_, request.binding_id, request.shortcut_string);
    return true;
  }
  void phase(RecordingPhase phase) override { emit_recording_state(app_, phase); }
  void log(log::Level level, std::string text) override { log::write(level, kCoordinatorTarget, text); }

 private:
  shell::App app_;
  CoordinatorDeps deps_;
};

// Each pass asks the core for its deadline again, because every handled message can set or clear
// the held-back release. With no deadline the loop blocks on recv() with no timeout. Both a
// timeout and a disconnect call expire(), which does nothing when no release is held back.
void run_coordinator(Receiver<CoordinatorMessage> rx, Clock& clock, CoordinatorPort& port) {
  CoordinatorCore core;
  for (;;) {
    // A message already queued is taken before an expired deadline.
    std::optional<SteadyTime> deadline = core.deadline();
    auto got = deadline ? rx.recv_until(clock, *deadline) : rx.recv();
    if (got) {
      core.handle(*got, port);
    } else if (got.error() == RecvError::Timeout) {
      core.expire(port);
    } else {
      // The inputs have ended (the end of the run closes them): no press can
      // follow a release still held back, so it is judged now. Dropped with
      // the thread, it would leave the take the person let go of just before
      // quitting recording, to be lost with its recorder.
      core.expire(port);
      break;
    }
  }
  log::debug(kCoordinatorTarget, "Transcription coordinator exited");
}

}  // namespace

TranscriptionCoordinator::TranscriptionCoordinator(Sender<CoordinatorMessage> tx, Receiver<std::monostate> ended,
                                                   std::shared_ptr<Clock> clock)
    : tx_(std::move(tx)), ended_(std::move(ended)), clock_(std::move(clock)) {}

TranscriptionCoordinator::~TranscriptionCoordinator() = default;

std::shared_ptr<TranscriptionCoordinator> TranscriptionCoordinator::create(const shell::App& app,
                                                                           CoordinatorDeps deps) {
  // Missing dependencies are filled before the clock is copied out for the thread and the handle,
  // so both stamp and wait on the same clock.
  if (!deps.clock) deps.clock = real_clock();
  if (!deps.find_action) deps.find_action = find_action;
  if (!deps.is_recording) {
    // Captures the app by value. A recording counts only when an audio context and its manager
    // both exist and the manager reports recording.
    deps.is_recording = [app] {
      auto audio = app.try_state<audio::AudioContext>();
      return audio && audio->manager && audio->manager->is_recording();
    };
  }
  auto [tx, rx] = channel<CoordinatorMessage>();
  auto [ended_tx, ended_rx] = channel<std::monostate>();
  std::shared_ptr<Clock> clock = deps.clock;
  auto port = std::make_shared<AppPort>(app, std::move(deps));
  // The receiver is moved out of its holder when the body runs, so the run loop owns it. The ended
  // sender is reset only after the loop returns, and that reset is what close() waits for.
  auto body = [rx = std::make_shared<Receiver<CoordinatorMessage>>(std::move(rx)), clock, port,
               ended = std::make_shared<Sender<std::monostate>>(std::move(ended_tx))]() mutable {
    run_coordinator(std::move(*rx), *clock, *port);
    ended->reset();
  };
  // The thread is detached, so close() learns of its end only through the ended channel, never by
  // joining.
  spawn_thread("transcription-coordinator", std::move(body)).detach();
  // Built with new because the constructor is private, which make_shared could not reach.
  return std::shared_ptr<TranscriptionCoordinator>(
      new TranscriptionCoordinator(std::move(tx), std::move(ended_rx), std::move(clock)));
}

// The lock keeps a send from racing close()'s reset of the same sender. After close(), a send
// reports failure.
bool TranscriptionCoordinator::send(CoordinatorMessage message) {
  std::lock_guard lock(mu_);
  return tx_.send(std::move(message)).has_value();
}

void TranscriptionCoordinator::send_input(const std::string& binding_id, const std::string& shortcut,
                                          bool is_pressed, settings::ShortcutActivation activation,
                                          std::chrono::nanoseconds hold_threshold, bool from_cli,
                                          std::optional<SteadyTime> key_at) {
  // The input is stamped with the coordinator's clock at send time. When key_at is given, it takes
  // precedence for hold and debounce timing.
  CoordinatorMessage::Input input{binding_id, shortcut, is_pressed, activation, hold_threshold, clock_->now(),
                                  from_cli, key_at};
  if (!send({std::move(input)})) log::warn(kCoordinatorTarget, "Transcription coordinator channel closed");
}

bool TranscriptionCoordinator::send_cancel(bool was_recording) {
  return send({CoordinatorMessage::Cancel{was_recording}});
}

void TranscriptionCoordinator::send_processing_finished() {
  if (!send({CoordinatorMessage::ProcessingFinished{}}))
    log::warn(kCoordinatorTarget, "Transcription coordinator channel closed");
}

bool TranscriptionCoordinator::close(std::chrono::nanoseconds wait) {
  {
    std::lock_guard lock(mu_);
    tx_.reset();
  }
  // A shutdown waits in real time, whatever clock the coordinator runs on.
  auto got = ended_.recv_for(*real_clock(), wait);
  // True only for a disconnect, which means the thread dropped its ended sender. A timeout after
  // `wait` returns false while the detached thread keeps running.
  return !got && got.error() == RecvError::Disconnected;
}

void emit_recording_state(const shell::App& app, RecordingPhase phase) {
  shell::Payload payload = shell::Payload::object();
  payload["phase"] = phase_wire_name(phase);
  auto emitted = ipc::emit_typed(app, ipc::TypedEventKind::RecordingStateEvent, payload);
  if (!emitted)
    log::warn(kCoordinatorTarget, "Failed to emit recording state {}: {}", phase_log_name(phase),
              emitted.error().display());
}

void manage_dictation(const shell::App& app, CoordinatorDeps deps) {
  // Checking for an existing coordinator first means a second call starts no second thread and
  // replaces no managed state.
  if (app.try_state<TranscriptionCoordinator>()) return;
  auto coordinator = TranscriptionCoordinator::create(app, std::move(deps));
  app.manage<TranscriptionCoordinator>(coordinator);
  // The same object is registered under both types, so the shortcut dispatch and direct callers
  // feed one channel.
  app.manage<shortcut::CoordinatorInput>(coordinator);
  app.manage<shortcut::ActionTable>(std::make_shared<ActionMapTable>());
}

void close_dictation(const shell::App& app, std::chrono::nanoseconds wait) {
  // Does nothing when dictation was never managed; the result of close is discarded.
  if (auto coordinator = app.try_state<TranscriptionCoordinator>()) coordinator->close(wait);
}

}  // namespace korva::dictation
