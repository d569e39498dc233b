// GCC 12 reports a spurious may-be-uninitialized on moving the command variant
// through the channel at -O2.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "capture/delivery.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "base/log.h"
#include "capture/duration_text.h"

namespace korva::capture {

// Rethrows e to find its type, so e must not be null. It returns what() for a std::exception, the
// thrown text for a std::string or const char*, and a fixed phrase for anything else.
std::string panic_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "non-string panic payload";
  }
}

namespace {

using namespace std::chrono_literals;

// Per-recording state owned by DeliveryLoop::active_. Once end is set, the recording takes no more
// audio but stays until a stop hands its sink and outcome back.
struct ActiveRecording {
  SinkPtr sink;
  std::optional<EndReason> end;
  SteadyTime start;
  std::optional<std::chrono::nanoseconds> first_audio_delay;
  std::uint64_t dropped_frames = 0;
  std::uint64_t frames_in = 0;
  std::uint64_t frames_delivered = 0;
  // zero_run counts the all-zero frames of the run still in progress. longest_zero_run is updated
  // only when a run ends, so report takes the larger of the two.
  std::uint64_t zero_run = 0;
  std::uint64_t longest_zero_run = 0;
  std::uint32_t overruns = 0;
  bool heard = false;
};

std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

// The delivery thread's loop. It takes commands, reads the audio ring and feeds the pipeline. As
// the ChunkFunction, it also receives the finished chunks and writes them to the active sink.
class DeliveryLoop final : public ChunkFunction {
 public:
  DeliveryLoop(DeliveryStart& d, EngineShared& shared)
      : pipeline_(d.pipeline),
        consumer_(d.consumer),
        stop_drain_bound_(d.stop_drain_bound),
        channels_(d.channels),
        device_rate_(d.device_rate),
        target_rate_(d.target_rate),
        shared_(shared),
        clock_(shared.clock()),
        started_(clock_.now()),
        read_cap_(static_cast<std::uint64_t>(d.channels) *
                  std::max<std::uint64_t>(1, d.device_rate / 20)) {}

  void run(Receiver<DeliveryCommand>& commands) {
    for (;;) {
      // Bumped on every pass and on every ring read, so another thread can see whether the loop is
      // making progress.
      shared_.delivery_progress.fetch_add(1, std::memory_order_relaxed);
      // With audio waiting, the command check does not block. Otherwise it waits up to 10 ms, so
      // an idle loop still passes at least every 10 ms.
      auto got = consumer_.readable() > 0 ? commands.try_recv() : commands.recv_for(clock_, 10ms);
      // All queued commands are handled before any audio. A false return from handle ends the loop
      // at once.
      while (got) {
        if (!handle(std::move(*got))) return;
        got = commands.try_recv();
      }
      // Only a disconnected sender ends the loop here. An empty queue or timeout falls through to
      // reading audio.
      if (got.error() == RecvError::Disconnected) return;
      audio_step();
    }
  }

  // Destroys an active recording with its sink, without an outcome.
  void discard_recording() { active_.reset(); }

  // The chunk function: hands a chunk to the sink of the running recording.
  void chunk(std::span<const float> samples, std::uint64_t frames) override {
    // With no recording, or once it has ended, chunks are dropped without reaching any sink.
    if (!active_ || active_->end) return;
    AudioChunk c{samples, frames, channels_, target_rate_};
    try {
      active_->sink->write(c);
    } catch (...) {
      std::string text = panic_text(std::current_exception());
      log::error(kDeliveryTarget, "the sink panicked; ending the recording: {}", text);
      active_->end = EndReason::sink_panicked(std::move(text));
      return;
    }
    // Measured from the recording's start to the first write that returned normally.
    if (!active_->first_audio_delay) active_->first_audio_delay = clock_.now() - active_->start;
    active_->frames_delivered += frames;
  }

 private:
  // Returns false when the loop must end.
  bool handle(DeliveryCommand cmd) {
    if (auto* start = std::get_if<DeliveryCommand::StartRecording>(&cmd.value)) {
      start_recording(std::move(start->sink), start->sent_at);
      return true;
    }
    if (auto* stop = std::get_if<DeliveryCommand::StopRecording>(&cmd.value)) {
      stop_recording(std::move(stop->reply));
      return true;
    }
    // Any command other than start or stop ends the loop. It raises the stop gate and drops an
    // active recording without replying to anyone.
    shared_.stop_gate.store(true, std::memory_order_release);
    if (active_) {
      active_.reset();
      log::debug(kDeliveryTarget, "recorder closed during a recording; discarded it");
    }
    return false;
  }

  void start_recording(SinkPtr sink, SteadyTime sent_at) {
    if (log::enabled(log::Level::Debug)) {
      log::debug(kDeliveryTarget,
                 "start processed {} after it was sent; the recording begins with {} audio",
                 compact_duration(clock_.now() - sent_at),
                 consumer_.readable() > 0 ? "the queued" : "the next");
    }
    // The shared counters are reset, so drops and overruns from before this start are not charged
    // to the new recording.
    shared_.frames_dropped.store(0, std::memory_order_relaxed);
    shared_.host_overruns.store(0, std::memory_order_relaxed);
    // Clears the pipeline's state from any earlier audio before the new recording receives chunks.
    pipeline_.reset();
    active_.reset();  // a recording still active is replaced silently
    auto rec = std::make_unique<ActiveRecording>();
    rec->sink = std::move(sink);
    // If the engine has already failed, the recording is over from the start, and its stop reports
    // that failure.
    if (auto f = shared_.failure()) rec->end = EndReason::failed(std::move(*f));
    rec->start = clock_.now();
    active_ = std::move(rec);
  }

  void drain_and_flush() {
    drain_ring();
    flush();
  }

  void stop_recording(ReplySender<StopOutcome> reply) {
    if (!active_) return;  // the stopper sees the reply channel close
    if (!active_->end) {
      // Drops pending at the stop are charged before the final drain.
      take_dropped(true);
      if (shared_.has_failed()) {
        drain_and_flush();
      } else {
        // Fence handshake: the ack is cleared before the gate is raised, both with release
        // ordering. Seeing the gate then implies seeing the cleared ack. The audio callback that
        // sets the ack is the one named in the Stalled detail below.
        shared_.stop_gate_ack.store(false, std::memory_order_release);
        shared_.stop_gate.store(true, std::memory_order_release);
        const SteadyTime t0 = clock_.now();
        if (shared_.stop_gate_ack.load(std::memory_order_acquire)) {
          drain_and_flush();
          clear_fence();
        } else {
          for (;;) {
            if (shared_.has_failed()) {
              drain_and_flush();
              break;
            }
            // If no ack comes within stop_drain_bound (2 s by default), a Stalled failure is
            // stored. The recording then ends with it, because the failure is read after this
            // loop.
            if (clock_.now() - t0 >= stop_drain_bound_) {
              RecorderError e = shared_.error(RecorderErrorKind::Stalled);
              e.set_detail(fmt::format("the audio callback did not run for {} s while stopping",
                                       seconds_1dp(stop_drain_bound_)));
              shared_.set_failure(std::move(e));
              drain_and_flush();
              break;
            }
            // The ring is read, up to read_cap_, while waiting, so audio keeps moving. The loop
            // sleeps 1 ms only when nothing was read.
            if (read_ring(read_cap_, false) == 0) clock_.sleep_for(1ms);
            if (shared_.stop_gate_ack.load(std::memory_order_acquire)) {
              drain_and_flush();
              clear_fence();
              break;
            }
          }
        }
      }
    }

    std::optional<RecorderError> failure = shared_.failure();
    std::unique_ptr<ActiveRecording> rec = std::move(active_);
    // Precedence: the recording's own end (a sink exception or an earlier failure) first, then the
    // engine's failure, otherwise Completed.
    EndReason end = rec->end ? std::move(*rec->end)
                    : failure ? EndReason::failed(std::move(*failure))
                              : EndReason::completed();
    report(*rec, end);
    (void)reply.send(StopOutcome{std::move(rec->sink), std::move(end), rec->dropped_frames});
  }

  void clear_fence() {
    shared_.stop_gate_ack.store(false, std::memory_order_release);
    shared_.stop_gate.store(false, std::memory_order_release);
  }

  void report(const ActiveRecording& rec, const EndReason& end) {
    const double r = static_cast<double>(device_rate_);
    // A recording that received frames but never a non-zero one gets a warning. Otherwise a silent
    // run of at least one second of device frames is logged: a 96000-frame run at 48 kHz shows as
    // "2.0".
    if (rec.frames_in > 0 && !rec.heard) {
      log::warn(kDeliveryTarget,
                "the whole recording ({} s) was exact digital silence: microphone access denied, "
                "a muted device, or a stale stream",
                one_decimal(static_cast<double>(rec.frames_in) / r));
    } else {
      std::uint64_t longest = std::max(rec.zero_run, rec.longest_zero_run);
      if (longest >= device_rate_ && log::enabled(log::Level::Debug)) {
        log::debug(kDeliveryTarget,
                   "the recording contained {} s of exact digital silence: a muted device or a "
                   "stalled stream",
                   one_decimal(static_cast<double>(longest) / r));
      }
    }
    // exchange also zeroes the counter, so the next recording starts with no overruns.
    std::uint64_t xruns = shared_.host_overruns.exchange(0, std::memory_order_relaxed);
    if (xruns != 0) {
      log::warn(kDeliveryTarget,
                "the platform reported {} xruns during the recording: audio may be missing "
                "before the library received it, not counted in dropped_frames",
                xruns);
    }

    const std::string elapsed = seconds_1dp(clock_.now() - rec.start);
    const std::string first =
        rec.first_audio_delay
            ? fmt::format("first audio after {} ms",
                          std::chrono::duration_cast<std::chrono::milliseconds>(*rec.first_audio_delay)
                              .count())
            : std::string("no audio");
    const std::string drops =
        rec.dropped_frames > 0
            ? fmt::format(", {} dropped in {} overruns", rec.dropped_frames, rec.overruns)
            : std::string();
    const std::string summary = fmt::format("{}, {} frames{}", first, rec.frames_delivered, drops);
    switch (end.kind) {
      case EndReason::Kind::Completed:
        if (rec.dropped_frames > 0) {
          log::warn(kDeliveryTarget, "recording stopped after {} s with audio dropped: {}", elapsed,
                    summary);
        } else {
          log::info(kDeliveryTarget, "recording stopped after {} s: {}", elapsed, summary);
        }
        break;
      case EndReason::Kind::Failed:
        log::warn(kDeliveryTarget, "recording ended early after {} s ({}): {}", elapsed,
                  kind_name(end.error->kind()), summary);
        break;
      case EndReason::Kind::SinkPanicked:
        log::warn(kDeliveryTarget, "recording ended early after {} s (SinkPanicked): {}", elapsed,
                  summary);
        break;
    }
  }

  void audio_step() {
    // When the engine fails mid-recording, the audio already queued is drained to the sink first.
    // The failure then becomes the end, unless draining already set an end.
    if (active_ && !active_->end && shared_.has_failed()) {
      drain_and_flush();
      if (!active_->end) {
        if (auto f = shared_.failure()) active_->end = EndReason::failed(std::move(*f));
      }
    }
    // With no recording, or after its end, the ring is still read and the samples discarded.
    const bool discard = !active_ || active_->end.has_value();
    read_ring(read_cap_, discard);
    // Drops are charged only to a running recording; otherwise the counter is just cleared.
    take_dropped(active_ && !active_->end);
  }

  std::uint64_t read_ring(std::uint64_t requested, bool discard) {
    shared_.delivery_progress.fetch_add(1, std::memory_order_relaxed);
    // n is the smallest of the request, the cap and what is readable, rounded down to whole
    // frames: 4801 samples with 2 channels becomes 4800.
    std::uint64_t n = std::min({requested, read_cap_, consumer_.readable()});
    n -= n % channels_;
    if (n == 0) return 0;
    // These logic_errors escape run and are caught in run_delivery_thread, where they become a
    // Processing failure.
    if (consumer_.readable() < n) {
      throw std::logic_error("reported audio ring slots must be readable");
    }
    RingRegion region;
    if (!consumer_.read_region(n, region)) {
      throw std::logic_error("reported audio ring slots must be readable");
    }
    // A wrapped region arrives in two parts. Both are processed before the slots are released.
    process_slice(region.first, discard);
    if (!region.second.empty()) process_slice(region.second, discard);
    consumer_.release(n);
    return n;
  }

  void drain_ring() {
    // The total is fixed at the start, so audio arriving during the drain is left for later reads.
    // Each pass takes at most read_cap_.
    const std::uint64_t total = consumer_.readable();
    std::uint64_t consumed = 0;
    while (consumed < total) {
      std::uint64_t n = read_ring(total - consumed, false);
      if (n == 0) break;
      consumed += n;
    }
    // Unlike audio_step, this charges drops to any recording present, ended or not.
    take_dropped(active_ != nullptr);
  }

  void process_slice(std::span<const float> slice, bool discard) {
    if (!first_audio_logged_) {
      first_audio_logged_ = true;
      if (log::enabled(log::Level::Debug)) {
        log::debug(kDeliveryTarget, "first audio arrived {} after the stream started",
                   compact_duration(clock_.now() - started_));
      }
    }
    // The first-audio log happens even for audio that is discarded.
    if (discard || !active_) return;
    ActiveRecording& rec = *active_;
    // A frame counts as silent only when every channel is exactly zero.
    const std::size_t frames = slice.size() / channels_;
    rec.frames_in += frames;
    for (std::size_t f = 0; f < frames; ++f) {
      bool silent = true;
      for (std::size_t ch = 0; ch < channels_; ++ch) {
        // NaN compares unequal to zero and so counts as sound.
        if (!(slice[f * channels_ + ch] == 0.0f)) {
          silent = false;
          break;
        }
      }
      if (silent) {
        ++rec.zero_run;
      } else {
        // Hearing sound closes the current silent run into the longest one so far.
        rec.longest_zero_run = std::max(rec.longest_zero_run, rec.zero_run);
        rec.zero_run = 0;
        rec.heard = true;
      }
    }
    // A pipeline failure is recorded as a Processing failure and ends the recording.
    if (auto failure = pipeline_.feed(slice, *this)) fail_recording_processing(std::move(*failure));
  }

  void flush() {
    if (!active_) return;
    if (auto failure = pipeline_.flush(*this)) fail_recording_processing(std::move(*failure));
  }

  void fail_recording_processing(std::string detail) {
    RecorderError e = shared_.error(RecorderErrorKind::Processing);
    e.set_detail(std::move(detail));
    // The recording ends with the error that set_failure returns, not with e itself.
    RecorderError stored = shared_.set_failure(std::move(e));
    if (active_ && !active_->end) active_->end = EndReason::failed(std::move(stored));
  }

  void take_dropped(bool into_recording) {
    std::uint64_t dropped = shared_.frames_dropped.exchange(0, std::memory_order_relaxed);
    if (dropped == 0 || !into_recording || !active_) return;
    ActiveRecording& rec = *active_;
    // Saturating add: the total sticks at the uint64 maximum instead of wrapping.
    rec.dropped_frames = rec.dropped_frames > std::numeric_limits<std::uint64_t>::max() - dropped
                             ? std::numeric_limits<std::uint64_t>::max()
                             : rec.dropped_frames + dropped;
    // overruns counts batches of drops taken, not frames, and only the first batch logs a warning.
    rec.overruns += 1;
    if (rec.overruns == 1 && log::enabled(log::Level::Warn)) {
      log::warn(kDeliveryTarget,
                "microphone capture ring dropped {} frames; continuing the active recording",
                dropped);
    }
  }

  DeliveryPipeline& pipeline_;
  RingConsumer& consumer_;
  std::chrono::nanoseconds stop_drain_bound_;
  std::uint16_t channels_;
  std::uint32_t device_rate_;
  std::uint32_t target_rate_;
  EngineShared& shared_;
  Clock& clock_;
  SteadyTime started_;
  std::uint64_t read_cap_;
  bool first_audio_logged_ = false;
  // Null while no recording is active.
  std::unique_ptr<ActiveRecording> active_;
};

}  // namespace

// Entry point of the delivery thread. It is noexcept, so every exception is caught inside. The
// inner catch destroys the recording and its sink before the outer catch turns the exception into
// a Processing failure.
void run_delivery_thread(DeliveryThreadStart start) noexcept {
  std::shared_ptr<EngineShared> shared = start.shared;
  try {
    DeliveryLoop loop(start.delivery, *shared);
    try {
      loop.run(start.commands);
    } catch (...) {
      loop.discard_recording();
      throw;
    }
  } catch (...) {
    // Reporting the failure is guarded too, because anything escaping a noexcept function
    // terminates the program.
    try {
      RecorderError e = shared->error(RecorderErrorKind::Processing);
      e.set_detail(fmt::format("the delivery thread panicked: {}",
                               panic_text(std::current_exception())));
      shared->set_failure(std::move(e));
    } catch (...) {
    }
  }
  // These steps run after every exit path, normal or exceptional: the ring consumer is abandoned,
  // the command channel closed, and the exit handle released last.
  start.delivery.consumer.abandon();
  start.commands.close();
  start.exit.reset();
}

}  // namespace korva::capture
