/*
 * Runs the device thread of an open recorder and the failure notification. A DeviceThread opens
 * the stream and settles the OpenHandover with the opener under its lock. Only when the stream is
 * kept does it loop on the device channel and run the watchdog. On the first stored failure it
 * releases the stream and passes the handler to notify_failure, which calls it on a detached
 * thread. run_device_thread then drops its channel ends, with the exit sender last.
 */
#include "capture/engine.h"

#include <exception>
#include <system_error>
#include <variant>

#include "base/log.h"
#include "base/thread.h"
#include "capture/backend_errors.h"
#include "capture/duration_text.h"
#include "capture/watchdog.h"

namespace korva::capture {

ThreadSpawner default_thread_spawner() {
  return [](std::string name, std::function<void()> body) {
    return spawn_thread(std::move(name), std::move(body));
  };
}

void notify_failure(FailureHandler handler, RecorderError error, const ThreadSpawner& spawn) {
  struct Job {
    FailureHandler handler;
    RecorderError error;
  };
  // std::function needs a copyable body; the job itself moves once.
  auto job = std::make_shared<Job>(Job{std::move(handler), std::move(error)});
  try {
    // An empty spawner falls back to the default one.
    std::thread t = (spawn ? spawn : default_thread_spawner())("pelto-recorder-notify", [job] {
      try {
        job->handler(std::move(job->error));
      } catch (...) {
        log::error(kEngineTarget, "the failure handler panicked");
      }
      // Destroys the handler, and whatever it captured, on the notify thread straight after the
      // call, whether the call returned or threw.
      job->handler = nullptr;
    });
    t.detach();
  } catch (const std::exception& e) {
    job.reset();
    log::error(kEngineTarget, "cannot spawn the failure notification thread: {}", e.what());
  }
}

namespace {

class DeviceThread {
 public:
  explicit DeviceThread(DeviceThreadStart& s) : s_(s), shared_(*s.shared), clock_(shared_.clock()) {}

  // Opens and hands the result over; true when the stream is kept.
  bool open() {
    auto opened = open_stream(*s_.backend, s_.config, s_.shared, s_.stream_errors,
                              s_.timeouts.stop_drain_bound);
    s_.stream_errors.reset();
    std::unique_lock lock(s_.handover->mu);
    // The send's result is ignored because the opener may have stopped listening.
    if (!opened) {
      s_.handover->state = HandoverState::Delivered;
      (void)s_.open_result.send(std::unexpected(std::move(opened.error())));
      return false;
    }
    // Abandoned means the opener gave up waiting, so the late stream is released rather than
    // delivered. The lock is dropped first so the teardown does not hold it.
    if (s_.handover->state == HandoverState::Abandoned) {
      lock.unlock();
      log::warn(kEngineTarget,
                "the platform finished opening a stream after open timed out; releasing it");
      stream_ = std::move(opened->stream);
      release_stream();
      log::debug(kEngineTarget, "released the late-opened stream");
      return false;
    }
    // The state change and the send happen under one lock hold, so the opener cannot mark the
    // handover Abandoned between them.
    s_.handover->state = HandoverState::Delivered;
    stream_ = std::move(opened->stream);
    (void)s_.open_result.send(OpenedStream{std::move(opened->info), std::move(opened->delivery)});
    return true;
  }

  void watch() {
    try {
      loop();
    } catch (...) {
      panicked(std::current_exception());
    }
  }

  void end() {
    if (stream_) release_stream();
    s_.handler = nullptr;
  }

  // The stream, if an unexpected error left one behind during the open.
  void release_if_held() {
    if (stream_) release_stream();
  }

 private:
  void loop() {
    watchdog_start(watchdog_, shared_);
    const WatchdogBounds bounds{s_.timeouts.no_audio_bound, s_.timeouts.stall_bound,
                                s_.timeouts.delivery_bound};
    for (;;) {
      // Waits for a message until one watchdog tick has passed. A timeout counts as a tick, while
      // a disconnected channel or Close ends the loop.
      auto got = s_.messages.recv_until(clock_, clock_.now() + s_.timeouts.watchdog_tick);
      bool run_check = false;
      if (!got) {
        if (got.error() == RecvError::Disconnected) return;
        run_check = true;  // the tick
      } else if (std::holds_alternative<DeviceMessage::Close>(got->value)) {
        return;
      } else if (std::holds_alternative<DeviceMessage::Wake>(got->value)) {
        run_check = true;
      } else if (auto* failed = std::get_if<DeviceMessage::StreamFailed>(&got->value)) {
        // Once a failure is stored, later stream failures and recording switches are ignored.
        if (stream_ && !shared_.has_failed()) {
          shared_.set_failure(
              recorder_error_from_running_stream(failed->failure, shared_, *s_.backend));
          run_check = true;
        }
      } else if (auto* rec = std::get_if<DeviceMessage::SetRecording>(&got->value)) {
        if (stream_ && !shared_.has_failed()) {
          stream_->set_recording(rec->recording);
          run_check = true;
        }
      }
      if (run_check && stream_ && !shared_.has_failed()) {
        watchdog_check(watchdog_, shared_, bounds, *stream_, *s_.backend);
      }
      // The failure may have been stored by any thread through set_failure, which also wakes this
      // loop.
      if (shared_.has_failed()) failure_step();
    }
  }

  void failure_step() {
    if (!stream_) return;
    // This always holds a value, because the caller saw has_failed().
    std::optional<RecorderError> failure = shared_.failure();
    const log::Level level = failure_log_level(failure->kind());
    if (log::enabled(level)) {
      log::write(level, kEngineTarget, fmt::format("recorder failed: {}", failure->display()));
    }
    release_stream();
    // The handler is moved out, so it can be passed on at most once.
    if (s_.handler) notify_failure(std::move(s_.handler), std::move(*failure), s_.spawn);
    s_.handler = nullptr;
  }

  // Records a Processing failure for the escaped exception, but set_failure keeps any earlier
  // failure, so stored may be that earlier one. The outer try swallows everything because the
  // thread body is noexcept.
  void panicked(std::exception_ptr e) {
    try {
      const bool failed_before = shared_.has_failed();
      RecorderError error = shared_.error(RecorderErrorKind::Processing);
      error.set_detail(fmt::format("the device thread panicked: {}", panic_text(e)));
      RecorderError stored = shared_.set_failure(std::move(error));
      // The log line is skipped only when a failure was already stored and the stream is already
      // gone.
      if (!(failed_before && !stream_)) {
        log::error(kEngineTarget, "recorder failed: {}", stored.display());
      }
      if (stream_) {
        try {
          release_stream();
        } catch (...) {
          log::error(kEngineTarget, "releasing the stream panicked");
        }
      }
      if (s_.handler) notify_failure(std::move(s_.handler), std::move(stored), s_.spawn);
      s_.handler = nullptr;
    } catch (...) {
    }
  }

  void release_stream() {
    // stream_ is emptied before the handle is destroyed, so a throw during destruction leaves
    // nothing for end() or release_if_held() to release a second time.
    std::unique_ptr<StreamHandle> stream = std::move(stream_);
    const SteadyTime t0 = clock_.now();
    stream.reset();
    if (log::enabled(log::Level::Debug)) {
      log::debug(kEngineTarget, "stream released in {}", compact_duration(clock_.now() - t0));
    }
  }

  DeviceThreadStart& s_;
  EngineShared& shared_;
  Clock& clock_;
  std::unique_ptr<StreamHandle> stream_;
  WatchdogState watchdog_;
};

}  // namespace

void run_device_thread(DeviceThreadStart start) noexcept {
  // Keeps the shared record alive for the whole body, since DeviceThread holds references into it.
  std::shared_ptr<EngineShared> keep = start.shared;
  try {
    DeviceThread thread(start);
    bool kept = false;
    try {
      kept = thread.open();
    } catch (...) {
      // An unexpected error during the open: the opener sees the result
      // channel close without an answer.
      try {
        log::error(kEngineTarget, "the device thread failed while opening: {}",
                   panic_text(std::current_exception()));
        thread.release_if_held();
      } catch (...) {
      }
    }
    // Dropping the result sender after the open lets an opener still waiting see the channel close
    // when nothing was sent.
    start.open_result.reset();
    if (kept) thread.watch();
    thread.end();
  } catch (...) {
  }
  // This cleanup runs even when the body threw.
  start.handler = nullptr;
  start.messages.close();
  start.stream_errors.reset();
  start.open_result.reset();
  start.backend.reset();
  start.exit.reset();  // last: the exit signal follows the stream's release
}

}  // namespace korva::capture
