// GCC 12 reports a spurious may-be-uninitialized on moving channel variants.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "capture/recorder.h"

#include <exception>

#include "base/log.h"
#include "capture/duration_text.h"
#include "capture/permission.h"
#include "capture/watchdog.h"

namespace korva::capture {

namespace {

// Log target of the destructor's warning only; every other message in this file goes to
// kEngineTarget.
constexpr std::string_view kDropTarget = "pelto_recorder";

// Builds an error that carries its kind and a detail but no device or elapsed time; used where
// open fails without going through shared->error.
RecorderError plain(RecorderErrorKind kind, std::string detail) {
  RecorderError e(kind);
  e.set_detail(std::move(detail));
  return e;
}

// Waits on an exit signal: a message or a disconnection both mean done.
bool exited_within(Receiver<ExitSignal>& exit, Clock& clock, std::chrono::nanoseconds bound) {
  // A message means the thread signalled its exit, and any error other than Timeout (a
  // disconnection once the thread dropped its sender) counts as exited too, so only a timeout
  // returns false.
  auto got = exit.recv_for(clock, bound);
  return got || got.error() != RecvError::Timeout;
}

}  // namespace

// Spawns the device thread, waits up to open_timeout for its OpenResult, then spawns the delivery
// thread with the opened stream's delivery end and hands every channel and thread to the new
// Recorder. Each failure after the device thread starts either joins or detaches it before
// returning.
std::expected<std::unique_ptr<Recorder>, RecorderError> Recorder::open(RecorderConfig config,
                                                                       RecorderOptions options) {
  std::shared_ptr<Clock> clock = options.clock;
  std::shared_ptr<BootClock> boot = options.boot;
  // A system boot clock is paired only with the real clock; when a clock is injected, boot is
  // passed on as given, even if empty.
  if (!clock) {
    clock = real_clock();
    if (!boot) boot = system_boot_clock();
  }
  ThreadSpawner spawn = options.spawn ? options.spawn : default_thread_spawner();
  const SteadyTime opened_at = clock->now();

  // The handler ignores the error and only sets this flag, which becomes the Recorder's failed_,
  // so has_failed() sees failures reported from the engine threads without taking a lock.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  FailureHandler handler = [failed](RecorderError) { failed->store(true); };

  std::shared_ptr<CaptureBackend> backend =
      options.backend ? options.backend : process_capture_backend();

  // Checked before any channel or thread exists, so a bad config returns with nothing to clean up.
  if (auto bad = check_recorder_config(config)) return std::unexpected(std::move(*bad));

  const EngineTimeouts timeouts = EngineTimeouts::fixed();
  auto [device_tx, device_rx] = channel<DeviceMessage>();
  auto shared = std::make_shared<EngineShared>(device_tx, clock, boot);
  auto [result_tx, result_rx] = channel<OpenResult>();
  auto [device_exit_tx, device_exit_rx] = channel<ExitSignal>();
  auto handover = std::make_shared<OpenHandover>();

  // Read here because config is moved into the device thread's start block just below.
  const bool report_recording_state = config.report_recording_state;
  // The start block sits behind a shared_ptr so the thread lambda captures only a pointer;
  // run_device_thread moves the contents out.
  auto start = std::make_shared<DeviceThreadStart>(DeviceThreadStart{
      std::move(config), std::move(device_exit_tx), device_tx, std::move(result_tx),
      std::move(device_rx), timeouts, backend, shared, handover, std::move(handler), spawn});
  std::thread device;
  try {
    device = spawn("pelto-recorder-device", [start] { run_device_thread(std::move(*start)); });
  } catch (const std::exception& e) {
    return std::unexpected(
        plain(RecorderErrorKind::Backend, fmt::format("cannot spawn a thread: {}", e.what())));
  }
  // Drops this thread's reference, leaving the spawned lambda as the start block's only owner.
  start.reset();

  auto got = result_rx.recv_until(*clock, clock->now() + timeouts.open_timeout);
  // On timeout the handover mutex settles the race with the device thread: if it already marked
  // the result Delivered, the result is in the channel and an unbounded recv collects it;
  // otherwise the state becomes Abandoned and the thread is detached rather than waited on.
  if (!got && got.error() == RecvError::Timeout) {
    std::unique_lock lock(handover->mu);
    if (handover->state == HandoverState::Delivered) {
      lock.unlock();
      got = result_rx.recv();
    } else {
      handover->state = HandoverState::Abandoned;
      lock.unlock();
      RecorderError e = shared->error(RecorderErrorKind::OpenTimedOut);
      e.set_detail(fmt::format("no result within {} s", seconds_1dp(timeouts.open_timeout)));
      log::warn(kEngineTarget,
                "{}; the opening thread is detached and will release the stream if the platform "
                "call ever completes",
                e.display());
      device.detach();
      return std::unexpected(std::move(e));
    }
  }
  // Disconnected without a result: the device thread dropped result_tx, so join only waits for it
  // to finish.
  if (!got) {
    RecorderError e = plain(RecorderErrorKind::Processing, "the device thread exited during open");
    device.join();
    log::warn(kEngineTarget, "open failed: {}", e.display());
    return std::unexpected(std::move(e));
  }
  // got holds an OpenResult, itself an expected; its error is the open failure the device thread
  // reported.
  if (!*got) {
    RecorderError e = std::move(got->error());
    device.join();
    log::warn(kEngineTarget, "open failed: {}", e.display());
    return std::unexpected(std::move(e));
  }
  OpenedStream opened = std::move(**got);

  auto [command_tx, command_rx] = channel<DeliveryCommand>();
  auto [delivery_exit_tx, delivery_exit_rx] = channel<ExitSignal>();
  auto delivery_start = std::make_shared<DeliveryThreadStart>(DeliveryThreadStart{
      std::move(delivery_exit_tx), std::move(command_rx), std::move(opened.delivery), shared});
  std::thread delivery;
  try {
    delivery = spawn("pelto-recorder-delivery",
                     [delivery_start] { run_delivery_thread(std::move(*delivery_start)); });
  } catch (const std::exception& e) {
    (void)device_tx.send(DeviceMessage{DeviceMessage::Close{}});
    RecorderError error = shared->error(RecorderErrorKind::Backend);
    error.set_detail(fmt::format("cannot spawn a thread: {}", e.what()));
    device.detach();
    return std::unexpected(std::move(error));
  }
  delivery_start.reset();

  const StreamInfo& info = opened.info;
  log::info(kEngineTarget,
            "opened {} ({}) in {} ms at {} Hz, {} ch; delivering {} Hz, {} ch, {}-frame chunks",
            info.device.name, info.device.backend,
            std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - opened_at).count(),
            info.device_rate, info.device_channels, info.rate, info.channels, info.frames_per_chunk);

  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<Recorder> r(new Recorder());
  r->delivery_commands_ = std::move(command_tx);
  r->device_channel_ = device_tx;
  r->info_ = std::move(opened.info);
  r->timeouts_ = timeouts;
  r->shared_ = std::move(shared);
  r->backend_ = std::move(backend);
  r->clock_ = std::move(clock);
  // Recorded so stop and close can tell a call made from inside the sink, which runs on the
  // delivery thread.
  r->delivery_thread_id_ = delivery.get_id();
  r->threads_.emplace(EngineThreads{std::move(device_exit_rx), std::move(delivery_exit_rx),
                                    std::move(device_tx), std::move(device), std::move(delivery)});
  r->report_recording_state_ = report_recording_state;
  r->failed_ = std::move(failed);
  return r;
}

std::expected<void, RecorderError> Recorder::close() {
  // The swap under threads_mu_ hands the threads to exactly one close; any later or concurrent
  // close finds threads_ empty and succeeds at once.
  std::optional<EngineThreads> threads;
  {
    std::lock_guard lock(threads_mu_);
    threads.swap(threads_);
  }
  if (!threads) return {};

  (void)delivery_commands_.send(DeliveryCommand{DeliveryCommand::CloseDelivery{}});
  (void)threads->device_channel.send(DeviceMessage{DeviceMessage::Close{}});

  // Both close commands are already sent and their send results ignored; only the device thread's
  // wait below can produce an error.
  std::optional<RecorderError> error;
  if (exited_within(threads->device_exit, *clock_, timeouts_.close_timeout)) {
    threads->device.join();
  } else {
    RecorderError e = shared_->error(RecorderErrorKind::CloseTimedOut);
    e.set_detail(fmt::format("the platform did not release the stream within {} s",
                             seconds_1dp(timeouts_.close_timeout)));
    log::warn(kEngineTarget,
              "{}; the device thread is detached and the stream may stay open until the process "
              "exits",
              e.display());
    threads->device.detach();
    error = std::move(e);
  }

  // A thread cannot join itself, so a close made from inside the sink detaches the delivery
  // thread, which ends once the sink returns.
  if (std::this_thread::get_id() == delivery_thread_id_) {
    log::debug(kEngineTarget, "closed from inside the sink; the delivery thread exits after it returns");
    threads->delivery.detach();
  } else if (exited_within(threads->delivery_exit, *clock_, timeouts_.delivery_join_timeout)) {
    threads->delivery.join();
  } else {
    log::warn(kEngineTarget, "the delivery thread is still inside the sink; it is detached");
    threads->delivery.detach();
  }

  if (!error) log::debug(kEngineTarget, "recorder closed");
  if (error) return std::unexpected(std::move(*error));
  return {};
}

// A destructor must not throw, so every exception from close is swallowed; an already closed
// Recorder returns at once.
Recorder::~Recorder() {
  try {
    if (auto r = close(); !r) {
      log::warn(kDropTarget, "closing the recorder on drop failed: {}", r.error().display());
    }
  } catch (...) {
  }
}

// Under state_mu_, refusals come in this order: already recording, a stored engine failure, denied
// consent. Each one hands the sink back inside StartRefused.
std::expected<void, StartRefused> Recorder::start(SinkPtr sink) {
  std::lock_guard lock(state_mu_);
  if (state_ != RecordingState::Idle) {
    return std::unexpected(StartRefused{RecorderError(RecorderErrorKind::AlreadyRecording), std::move(sink)});
  }
  if (auto failure = shared_->failure()) {
    return std::unexpected(StartRefused{std::move(*failure), std::move(sink)});
  }
  // A Denied consent is stored as the engine failure, so later starts are refused by the
  // stored-failure check above without asking the backend again.
  if (backend_->consent_check_at_open() && backend_->microphone_consent() == ConsentState::Denied) {
    RecorderError stored =
        shared_->set_failure(with_privacy_hint(shared_->error(RecorderErrorKind::PermissionDenied)));
    return std::unexpected(StartRefused{std::move(stored), std::move(sink)});
  }
  // A failed send returns the command inside its error; the sink is pulled back out of it so the
  // caller gets it back.
  auto sent = delivery_commands_.send(
      DeliveryCommand{DeliveryCommand::StartRecording{std::move(sink), clock_->now()}});
  if (!sent) {
    SinkPtr back;
    if (auto* cmd = std::get_if<DeliveryCommand::StartRecording>(&sent.error().value)) {
      back = std::move(cmd->sink);
    }
    RecorderError e = shared_->error(RecorderErrorKind::Processing);
    e.set_detail("the delivery thread exited");
    return std::unexpected(StartRefused{shared_->set_failure(std::move(e)), std::move(back)});
  }
  // Set only after the command is accepted, still under state_mu_.
  state_ = RecordingState::Recording;
  shared_->set_recording_started_at(clock_->now());
  if (report_recording_state_) {
    (void)device_channel_.send(DeviceMessage{DeviceMessage::SetRecording{true}});
  }
  return {};
}

std::expected<StopOutcome, RecorderError> Recorder::stop() {
  // stop waits for a reply from the delivery thread; called on that thread, nothing would answer
  // the StopRecording, so it is refused instead.
  if (std::this_thread::get_id() == delivery_thread_id_) {
    log::warn(kEngineTarget, "stop called from inside the sink; the recording continues");
    return std::unexpected(RecorderError(RecorderErrorKind::StopFromSink));
  }
  {
    std::lock_guard lock(state_mu_);
    if (state_ != RecordingState::Recording) {
      return std::unexpected(RecorderError(RecorderErrorKind::NotRecording));
    }
    // Stopping keeps start refused (the state is not Idle) and makes another stop get
    // NotRecording, without holding state_mu_ across the wait below.
    state_ = RecordingState::Stopping;
  }

  // A system suspension during the recording longer than stall_bound is stored as the failure
  // before asking for the outcome, unless a failure is already stored.
  if (!shared_->has_failed()) {
    const std::optional<SteadyTime> rec = shared_->recording_started_at();
    const TickRecord tick = shared_->tick_record();
    if (auto gap = suspension_during_recording(shared_->since_base(), tick, rec,
                                               timeouts_.stall_bound)) {
      shared_->set_failure(suspension_error(*shared_, *gap, timeouts_.stall_bound));
    }
  }

  // Placeholder only; every branch below overwrites it.
  std::expected<StopOutcome, RecorderError> result = std::unexpected(RecorderError(RecorderErrorKind::Processing));
  auto thread_gone = [&] {
    RecorderError e = shared_->error(RecorderErrorKind::Processing);
    e.set_detail("the delivery thread exited");
    return shared_->set_failure(std::move(e));
  };
  std::optional<RecorderError> failure = shared_->failure();
  // After SinkStalled no StopRecording is sent: the stored failure is returned at once instead of
  // waiting another stop_timeout on a sink that did not return.
  if (failure && failure->kind() == RecorderErrorKind::SinkStalled) {
    result = std::unexpected(std::move(*failure));
  } else {
    auto [reply_tx, reply_rx] = reply_channel<StopOutcome>();
    if (!delivery_commands_.send(DeliveryCommand{DeliveryCommand::StopRecording{std::move(reply_tx)}})) {
      result = std::unexpected(thread_gone());
    } else {
      // Disconnected means the delivery thread dropped the reply without answering; a stored
      // failure explains it when present.
      auto got = reply_rx.recv_until(*clock_, clock_->now() + timeouts_.stop_timeout);
      if (got) {
        result = std::move(*got);
      } else if (got.error() == RecvError::Disconnected) {
        if (auto f = shared_->failure()) {
          result = std::unexpected(std::move(*f));
        } else {
          result = std::unexpected(thread_gone());
        }
      } else {
        // The timeout is stored as SinkStalled, so later stops take the early branch above. If
        // another failure was already stored, the recording is logged as lost and that earlier
        // failure is returned.
        RecorderError stalled = shared_->error(RecorderErrorKind::SinkStalled);
        stalled.set_detail(fmt::format("stop did not complete within {} s",
                                       seconds_1dp(timeouts_.stop_timeout)));
        RecorderError stored = shared_->set_failure(stalled);
        if (stored.kind() != RecorderErrorKind::SinkStalled) {
          log::error(kEngineTarget, "recording lost: {}", stalled.display());
        }
        result = std::unexpected(std::move(stored));
      }
    }
  }

  // Runs on every path, errors included, so any stop result leaves the Recorder Idle and ready for
  // another start.
  if (report_recording_state_) {
    (void)device_channel_.send(DeviceMessage{DeviceMessage::SetRecording{false}});
  }
  shared_->set_recording_started_at(std::nullopt);
  {
    std::lock_guard lock(state_mu_);
    state_ = RecordingState::Idle;
  }
  // An outcome that ended as Failed also sets the flag, so has_failed() reports it.
  if (result && result->end.kind == EndReason::Kind::Failed) failed_->store(true);
  return result;
}

}  // namespace korva::capture
