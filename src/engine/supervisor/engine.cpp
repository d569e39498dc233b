/*
 * Runs the engine thread's command loop and the handlers behind it. Each EngineCommand is served
 * in turn against one SupervisorState, which holds the worker handle, the spec to load, the live
 * stream and the GPU strike flag. Loads and reloads go through load_with_fallback and
 * spawn_and_load, which fall back to a CPU-only worker when a GPU worker fails. Requests go
 * through send_and_await, which registers the request in the shared record so
 * cancel_engine_request can kill its worker. A worker failure goes through handle_gpu_failure,
 * which drops the worker and decides whether the GPU is marked unavailable, and ensure_worker
 * brings up a fresh worker on the next command.
 */
#include "engine/supervisor/engine.h"

#include <cassert>
#include <stdexcept>

#include <fmt/format.h>

#include "base/debug_form.h"
#include "base/log.h"
#include "base/thread.h"

namespace korva::engine {

namespace {

// Error text for any command that needs a worker while no LoadSpec is held, whether nothing was
// loaded or a reload failed and ensure_worker forgot the spec.
constexpr std::string_view kNoModel = "no transcription model is loaded";

// True only when a worker is held and its load reply said it runs on a GPU; a missing worker
// counts as CPU.
bool worker_on_gpu(const SupervisorState& state) {
  return state.worker && state.worker->loaded && state.worker->loaded->on_gpu;
}

// The result of send is dropped: a caller that has stopped waiting simply misses its reply.
template <class T>
void reply(ReplySender<T>& to, T value) {
  (void)to.send(std::move(value));
}

// Releases the live stream: its callback goes without a further call.
void release_stream(SupervisorState& state) { state.live_stream.reset(); }

Clock& clock_of(const SupervisorState& state) { return *state.shared->env->clock; }
const SupervisorTimings& timings_of(const SupervisorState& state) { return state.shared->env->timings; }

}  // namespace

std::string EngineRunError::display() const {
  return kind == Kind::Cancelled ? std::string("transcription was cancelled") : text;
}

std::string EngineRunError::debug() const {
  return kind == Kind::Cancelled ? std::string("Cancelled") : "Failed(" + debug_quote(text) + ")";
}

// Only the Cancelled kind keeps its identity; every other supervisor error becomes Failed with its
// display text.
EngineRunError to_run_error(const SupervisorError& error) {
  if (error.kind == SupervisorError::Kind::Cancelled) return EngineRunError::cancelled();
  return EngineRunError::failed(error.display());
}

// Scales the allowance with the audio: 20 times its duration on CPU, 10 times on GPU, never below
// the matching floor. For example, 32000 samples (2 s) on CPU give 32000 × 20 × 62500 ns = 40 s,
// so a Run gets max(run_cpu_floor, 40 s).
nanoseconds request_deadline(const SupervisorTimings& timings, const Request& request, bool on_gpu,
                             std::size_t samples, std::int64_t buffered_ms) {
  // One second of audio is 16000 samples, so one sample is 62500 ns of audio.
  const auto scaled = [&](std::uint64_t n, std::uint64_t factor) {
    return nanoseconds(static_cast<std::int64_t>(n * factor * 62500ULL));
  };
  // Milliseconds the stream still holds, turned into samples at 16 per ms, so 500 ms becomes 8000
  // samples. Zero or a negative count means none.
  const std::uint64_t buffered = buffered_ms > 0 ? static_cast<std::uint64_t>(buffered_ms) * 16 : 0;
  const std::uint64_t factor = on_gpu ? 10 : 20;
  // Cases follow the Request variant's index; index 0 and any index not listed fall through to the
  // greeting timeout.
  switch (request.index()) {
    case 2:  // Run
      return std::max(on_gpu ? timings.run_gpu_floor : timings.run_cpu_floor, scaled(samples, factor));
    case 3: return timings.stream_begin;
    // A feed is allowed time for the buffered audio plus its new samples; a finalize gets time for
    // the buffered audio alone.
    case 4:  // Feed
      return std::max(on_gpu ? timings.stream_gpu_floor : timings.stream_cpu_floor,
                      scaled(buffered + samples, factor));
    case 5:  // Finalize
      return std::max(on_gpu ? timings.stream_gpu_floor : timings.stream_cpu_floor, scaled(buffered, factor));
    case 6: return timings.stream_reset;
    case 1: return timings.load;
    default: return timings.greeting;
  }
}

// ---- worker lifetime ----

void drop_worker(SupervisorState& state) {
  // Forgets the live stream, stops the worker while timing the stop, then clears both the local
  // spec and the shared loaded info, so nothing still names the old model.
  release_stream(state);
  if (state.worker) {
    const auto pid = state.worker->pid();
    const auto started = clock_of(state).now();
    state.worker.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_of(state).now() - started);
    log::debug(kSupervisorTarget, "Transcription worker (pid {}) stopped in {}ms", pid, ms.count());
  }
  state.loaded_spec.reset();
  // loaded_info is read by other threads, so it is cleared under its mutex.
  std::lock_guard lock(state.shared->loaded_info_mu);
  state.shared->loaded_info.reset();
}

std::expected<Response, SupervisorError> send_and_await(SupervisorState& state, const Request& request,
                                                        SharedSamples audio, nanoseconds deadline,
                                                        std::uint64_t epoch) {
  // Precondition: a worker is held, through ensure_worker or an explicit check by the caller.
  if (!state.worker) throw std::logic_error("caller ensured a worker");
  auto& shared = *state.shared;
  auto frame = encode_request_frame_sharing(request, std::move(audio));
  // A frame that cannot be encoded is reported as a Worker-kind error before anything is sent.
  if (!frame) return std::unexpected(SupervisorError::worker(frame.error()));
  const auto operation = operation_name(request);
  // The deadline runs from before the frame is queued, so a worker that
  // answers at once can never see a deadline measured after its reply.
  const SteadyTime started = clock_of(state).now();
  bool queued = false;
  {
    // The epoch check and the registration share active_request_mu with cancel_engine_request,
    // which bumps the epoch before it takes that lock. A cancel that comes first stops the frame
    // from being sent; a later cancel finds this ActiveRequest and kills this child.
    std::lock_guard lock(shared.active_request_mu);
    if (shared.cancel_epoch.load() != epoch) return std::unexpected(SupervisorError::cancelled());
    queued = send_frame(*state.worker->child, std::move(*frame));
    shared.active_request = ActiveRequest{std::string(operation), state.worker->child};
  }
  // A frame that could not be queued is reported as the worker's closed output instead of being
  // awaited.
  std::expected<Response, SupervisorError> result =
      queued ? await_worker_response(*state.worker, operation, deadline, started)
             : std::unexpected(worker_closed_output(*state.worker));
  std::optional<ActiveRequest> active;
  {
    // Taking the ActiveRequest back shows whether a cancel reached it. If it is absent,
    // cancel_engine_request took it and killed the worker.
    std::lock_guard lock(shared.active_request_mu);
    active = std::exchange(shared.active_request, std::nullopt);
  }
  const bool same_epoch = shared.cancel_epoch.load() == epoch;
  // The usual case: nobody cancelled.
  if (active && same_epoch) return result;
  // The epoch moved but the cancel had not yet reached the lock, so the worker was not killed. A
  // worker that answered, or failed without dying, is kept, and the caller still sees Cancelled.
  if (active && (result || !result.error().worker_failed())) return std::unexpected(SupervisorError::cancelled());
  // The worker was killed by the cancel, or it failed after the epoch moved. The handle is dropped
  // so ensure_worker starts a new worker.
  state.worker.reset();
  return std::unexpected(SupervisorError::cancelled());
}

std::expected<std::pair<WorkerHandle, LoadedInfo>, SupervisorError> spawn_and_load(SupervisorShared& shared,
                                                                                   const LoadSpec& spec) {
  // CPU-only when the spec asks for CPU or GPUs are not allowed at all; the kept listing worker is
  // used only if it was started the same way.
  const bool cpu_only = spec.backend == ComputeBackend::Cpu || !shared.gpu_allowed;
  std::expected<WorkerHandle, SupervisorError> worker = take_kept_worker(shared, cpu_only);
  // A null handle means no kept worker fits, so a new one is spawned.
  if (!*worker) worker = spawn_worker(shared, cpu_only, !cpu_only);
  if (!worker) return std::unexpected(std::move(worker.error()));
  auto reply = exchange(**worker, LoadRequest{spec.path, spec.backend, spec.device}, {}, shared.env->timings.load);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto* loaded = std::get_if<LoadedReply>(&*reply);
  // Any reply other than Loaded becomes a Worker-kind error, and the worker handle goes out of
  // scope with it.
  if (!loaded) return std::unexpected(SupervisorError::worker(unexpected_response_text(*reply)));
  (*worker)->loaded = loaded->info;
  return std::pair<WorkerHandle, LoadedInfo>{std::move(*worker), std::move(loaded->info)};
}

std::expected<LoadedInfo, EngineRunError> load_with_fallback(SupervisorState& state) {
  if (!state.loaded_spec) return std::unexpected(EngineRunError::failed(std::string(kNoModel)));
  auto& shared = *state.shared;
  const LoadSpec& spec = *state.loaded_spec;
  const auto started = clock_of(state).now();
  const LoadSpec cpu_spec{spec.path, DeviceSelector::automatic(), ComputeBackend::Cpu};

  LoadSpec attempt = spec;
  bool cpu_attempt = false;
  // Picks the first attempt. A CPU spec loads as it is. An explicit device index, or a GPU not yet
  // marked unavailable, loads as asked. Otherwise the load skips the GPU and uses cpu_spec.
  if (spec.backend == ComputeBackend::Cpu) {
    cpu_attempt = true;
  } else if (spec.device.kind == DeviceSelector::Kind::Index || !shared.gpu_unavailable.load()) {
    cpu_attempt = false;
  } else {
    attempt = cpu_spec;
    cpu_attempt = true;
    log::info(kSupervisorTarget, "Loading the transcription model on CPU: the GPU failed earlier");
  }

  auto result = spawn_and_load(shared, attempt);
  if (!result) {
    const auto& e = result.error();
    // Only a failed GPU attempt on an automatic device falls back: it marks the GPU unavailable
    // and retries once with cpu_spec. An explicit device index never falls back, and a failed CPU
    // attempt is final.
    if (e.worker_failed() && !cpu_attempt && shared.gpu_allowed &&
        attempt.device.kind != DeviceSelector::Kind::Index) {
      mark_gpu_unavailable(shared, fmt::format("a worker for '{}' with GPU backends {}", spec.path, e.display()));
      log::warn(kSupervisorTarget, "Retrying in a CPU-only worker");
      result = spawn_and_load(shared, cpu_spec);
      if (!result) return std::unexpected(to_run_error(result.error()));
    } else {
      return std::unexpected(to_run_error(e));
    }
  }
  auto& [worker, info] = *result;
  log::debug(kSupervisorTarget, "Worker (pid {}) spawned and loaded the model in {}ms", worker->pid(),
             std::chrono::duration_cast<std::chrono::milliseconds>(clock_of(state).now() - started).count());
  {
    std::lock_guard lock(shared.loaded_info_mu);
    // The shared info is written only while the shared load_generation equals this thread's own
    // counter, which Unload advances; the returned info is not affected.
    if (shared.load_generation.load() == state.load_generation) shared.loaded_info = info;
  }
  state.worker.reset();
  state.worker = std::move(worker);
  return std::move(info);
}

std::expected<void, std::string> ensure_worker(SupervisorState& state) {
  if (state.worker) return {};
  if (!state.loaded_spec) return std::unexpected(std::string(kNoModel));
  log::info(kSupervisorTarget, "Starting a fresh transcription worker for the loaded model");
  auto loaded = load_with_fallback(state);
  if (loaded) return {};
  // A failed reload forgets the spec and the shared info, so later commands fail with kNoModel
  // instead of retrying the load each time.
  state.loaded_spec.reset();
  {
    std::lock_guard lock(state.shared->loaded_info_mu);
    state.shared->loaded_info.reset();
  }
  return std::unexpected(loaded.error().display());
}

bool handle_gpu_failure(SupervisorState& state, std::string_view operation, const SupervisorError& error) {
  // The worker is dropped in every case; the return value says only whether it was on a GPU.
  std::optional<LoadedInfo> kept;
  if (state.worker) {
    kept = state.worker->loaded;
    state.worker.reset();
  }
  if (!kept || !kept->on_gpu) return false;
  std::string failure =
      fmt::format("{} during {} on GPU '{}' ({})", error.display(), operation, kept->device, kept->backend);
  // The first Backend error on a GPU is a strike: the worker restarts on the GPU without the GPU
  // being marked. The strike clears after a successful GPU transcription or finalize. A second
  // Backend error before that, or any other GPU failure, goes on to the steps below.
  if (error.kind == SupervisorError::Kind::Backend && !state.gpu_backend_strike) {
    state.gpu_backend_strike = true;
    log::warn(kSupervisorTarget, "{}; restarting the worker", failure);
    return true;
  }
  // An explicit device index never marks the GPU unavailable, because load_with_fallback does not
  // switch such a spec to CPU.
  if (state.loaded_spec && state.loaded_spec->device.kind == DeviceSelector::Kind::Index) return true;
  mark_gpu_unavailable(*state.shared, std::move(failure));
  return true;
}

// ---- commands ----

void serve(SupervisorState& state, command::Load cmd) {
  // The old worker and spec go first; if the load fails the new spec is forgotten too, so no model
  // is left loaded.
  drop_worker(state);
  state.loaded_spec = std::move(cmd.spec);
  auto result = load_with_fallback(state);
  if (!result) state.loaded_spec.reset();
  reply(cmd.reply, std::move(result));
}

void serve(SupervisorState& state, command::Unload cmd) {
  drop_worker(state);
  stop_kept_worker(*state.shared);
  // Once the local generation moves ahead, later loads skip writing the shared info unless the
  // shared load_generation is advanced to match.
  ++state.load_generation;
  reply(cmd.reply, Unit{});
}

void serve(SupervisorState& state, command::Transcribe cmd) {
  auto& shared = *state.shared;
  // A Run replaces any live stream: its callback is dropped and the worker resets the stream
  // before the run.
  if (state.live_stream) {
    release_stream(state);
    reset_stream(state);
  }
  const Request request = RunRequest{std::move(cmd.options)};
  const std::size_t sample_count = cmd.audio.size();
  // Shared so that each retry sends the same samples without copying them.
  const auto audio = std::make_shared<const std::vector<float>>(std::move(cmd.audio));
  bool retried = false;
  while (true) {
    // Checked on every pass, so a cancel between retries ends the loop.
    if (shared.cancel_epoch.load() != cmd.epoch) return reply(cmd.reply, {std::unexpected(EngineRunError::cancelled())});
    if (auto ok = ensure_worker(state); !ok)
      return reply(cmd.reply, {std::unexpected(EngineRunError::failed(std::move(ok.error())))});
    const bool gpu = worker_on_gpu(state);
    const auto deadline = request_deadline(timings_of(state), request, gpu, sample_count, 0);
    auto result = send_and_await(state, request, audio, deadline, cmd.epoch);
    if (result) {
      if (auto* t = std::get_if<TranscriptReply>(&*result)) {
        // A successful GPU run clears the strike, so a later Backend error gets its own restart.
        if (worker_on_gpu(state)) state.gpu_backend_strike = false;
        return reply(cmd.reply, {std::move(t->transcript)});
      }
      return reply(cmd.reply, {std::unexpected(EngineRunError::failed(unexpected_response_text(*result)))});
    }
    const auto& e = result.error();
    // Errors that are not worker failures, Cancelled among them, are answered at once without a
    // retry.
    if (!e.worker_failed()) return reply(cmd.reply, {std::unexpected(to_run_error(e))});
    const bool on_gpu = handle_gpu_failure(state, "transcription", e);
    const bool index = state.loaded_spec && state.loaded_spec->device.kind == DeviceSelector::Kind::Index;
    // The retry policy, traced. A first Backend error on a GPU restarts on the GPU without using
    // up the retry. The next failure marks the GPU unavailable, and the single retry then loads on
    // CPU. An explicit device index fails at once. Off the GPU, only a Crashed error is retried,
    // and only once.
    if (on_gpu) {
      if (index) return reply(cmd.reply, {std::unexpected(to_run_error(e))});
      if (shared.gpu_unavailable.load()) {
        if (retried) return reply(cmd.reply, {std::unexpected(to_run_error(e))});
        retried = true;
        log::warn(kSupervisorTarget, "Retrying the transcription in a fresh worker");
      } else {
        log::warn(kSupervisorTarget, "Retrying the transcription in a fresh GPU worker");
      }
      continue;
    }
    if (index || retried || e.kind != SupervisorError::Kind::Crashed)
      return reply(cmd.reply, {std::unexpected(to_run_error(e))});
    retried = true;
    log::warn(kSupervisorTarget, "Retrying the transcription in a fresh worker");
  }
}

void serve(SupervisorState& state, command::StreamStart cmd) {
  auto& shared = *state.shared;
  if (state.live_stream) {
    release_stream(state);
    reset_stream(state);
  }
  if (shared.cancel_epoch.load() != cmd.live.epoch) return reply(cmd.reply, {std::unexpected(EngineRunError::cancelled())});
  if (auto ok = ensure_worker(state); !ok)
    return reply(cmd.reply, {std::unexpected(EngineRunError::failed(std::move(ok.error())))});
  const Request request = StreamBeginRequest{cmd.run, cmd.stream};
  // Stream start makes a single attempt through exchange, not send_and_await. A worker failure
  // drops the worker through handle_gpu_failure and is answered as an error.
  auto result = exchange(*state.worker, request, {}, timings_of(state).stream_begin);
  if (result) {
    if (std::holds_alternative<OkReply>(*result)) {
      // The stream is installed only after the worker accepts it with Ok.
      state.live_stream = std::move(cmd.live);
      return reply(cmd.reply, std::expected<void, EngineRunError>{});
    }
    return reply(cmd.reply, {std::unexpected(EngineRunError::failed(unexpected_response_text(*result)))});
  }
  if (result.error().worker_failed()) handle_gpu_failure(state, "stream start", result.error());
  reply(cmd.reply, {std::unexpected(to_run_error(result.error()))});
}

void serve(SupervisorState& state, command::StreamFeed cmd) {
  auto& shared = *state.shared;
  auto& live = state.live_stream;
  // A feed has no reply channel. A feed for another stream, for an aborted or cancelled stream, or
  // with no worker held is dropped without a word.
  if (!live || live->stream_id != cmd.stream_id || live->aborted->load() ||
      shared.cancel_epoch.load() != live->epoch || !state.worker)
    return;
  const Request request = FeedRequest{};
  const auto deadline =
      request_deadline(timings_of(state), request, worker_on_gpu(state), cmd.audio.size(), live->buffered_ms);
  const auto started = clock_of(state).now();
  auto result = send_and_await(state, request, std::make_shared<const std::vector<float>>(std::move(cmd.audio)),
                               deadline, live->epoch);
  if (result) {
    if (auto* fed = std::get_if<FedReply>(&*result)) {
      if (!state.live_stream) return;
      auto& stream = *state.live_stream;
      // The backlog used for the next deadline: the larger of the reported buffer and the
      // uncommitted input, never negative. For example, buffered 300, received 5000 and committed
      // 4200 give 800 ms.
      stream.buffered_ms = std::max<std::int64_t>(
          {fed->update.buffered_ms, fed->update.input_received_ms - fed->update.audio_committed_ms, 0});
      StreamFeedUpdate update{std::move(fed->text), clock_of(state).now() - started, fed->update};
      // An exception from the callback is logged and swallowed so it cannot end the engine thread.
      try {
        if (stream.callback) stream.callback(std::move(update));
      } catch (...) {
        log::error(kSupervisorTarget, "Live transcription callback panicked");
      }
      return;
    }
    log::warn(kSupervisorTarget, "Stream feed failed: {}", unexpected_response_text(*result));
    return;
  }
  const auto& e = result.error();
  // A Worker-kind error keeps both the stream and its worker. A Cancelled one leaves them as
  // send_and_await left them.
  if (e.kind == SupervisorError::Kind::Worker) {
    log::warn(kSupervisorTarget, "Stream feed failed: {}", e.display());
    return;
  }
  if (e.kind == SupervisorError::Kind::Cancelled) return;
  // Any other failure ends the stream before the worker is dropped.
  release_stream(state);
  handle_gpu_failure(state, "stream feed", e);
}

void serve(SupervisorState& state, command::StreamFinalize cmd) {
  auto& shared = *state.shared;
  using Reply = std::expected<std::optional<StreamFinalized>, EngineRunError>;
  // A cancelled finalize still resets a matching stream in the worker before it answers Cancelled.
  if (shared.cancel_epoch.load() != cmd.epoch) {
    if (state.live_stream && state.live_stream->stream_id == cmd.stream_id) {
      release_stream(state);
      reset_stream(state);
    }
    return reply(cmd.reply, Reply{std::unexpected(EngineRunError::cancelled())});
  }
  // A finalize for a stream that is not live is answered with no result, not with an error.
  if (!state.live_stream || state.live_stream->stream_id != cmd.stream_id)
    return reply(cmd.reply, Reply{std::nullopt});
  // The stream leaves the state before the request is sent, so no outcome below keeps it live.
  LiveStream stream = std::move(*state.live_stream);
  state.live_stream.reset();
  if (!state.worker) return reply(cmd.reply, Reply{std::nullopt});
  const Request request = FinalizeRequest{cmd.want_language};
  // There are no new samples, so the deadline covers only the buffered audio.
  const auto deadline = request_deadline(timings_of(state), request, worker_on_gpu(state), 0, stream.buffered_ms);
  const auto started = clock_of(state).now();
  auto result = send_and_await(state, request, nullptr, deadline, cmd.epoch);
  if (result) {
    if (auto* fin = std::get_if<FinalizedReply>(&*result)) {
      if (worker_on_gpu(state)) state.gpu_backend_strike = false;
      return reply(cmd.reply, Reply{StreamFinalized{std::move(fin->text), std::move(fin->language),
                                                    clock_of(state).now() - started, fin->update}});
    }
    log::error(kSupervisorTarget, "Stream finalize failed: {}", unexpected_response_text(*result));
    return reply(cmd.reply, Reply{std::nullopt});
  }
  const auto& e = result.error();
  // Bad replies and Worker-kind errors are logged and answered with no result.
  if (e.kind == SupervisorError::Kind::Worker) {
    log::error(kSupervisorTarget, "Stream finalize failed: {}", e.display());
    return reply(cmd.reply, Reply{std::nullopt});
  }
  if (e.kind == SupervisorError::Kind::Cancelled) {
    reset_stream(state);
    return reply(cmd.reply, Reply{std::unexpected(EngineRunError::cancelled())});
  }
  handle_gpu_failure(state, "stream finalize", e);
  reply(cmd.reply, Reply{std::nullopt});
}

void serve(SupervisorState& state, command::StreamAbort cmd) {
  if (state.live_stream && state.live_stream->stream_id == cmd.stream_id) {
    release_stream(state);
    reset_stream(state);
  }
}

void reset_stream(SupervisorState& state) {
  // With no worker there is no stream to reset.
  if (!state.worker) return;
  auto result = exchange(*state.worker, StreamResetRequest{}, {}, timings_of(state).stream_reset);
  if (result) return;
  const auto& e = result.error();
  // Worker-kind errors are only logged; any other failure drops the worker through
  // handle_gpu_failure.
  if (e.kind == SupervisorError::Kind::Worker) {
    log::debug(kSupervisorTarget, "Stream reset: {}", e.display());
    return;
  }
  handle_gpu_failure(state, "stream reset", e);
}

// ---- the thread ----

void run_engine_supervisor(Receiver<EngineCommand> commands, SupervisorState state) {
  while (true) {
    auto next = commands.recv();
    if (!next) break;
    try {
      std::visit([&](auto&& cmd) { serve(state, std::move(cmd)); }, std::move(*next));
    } catch (const std::exception& e) {
      // A command never ends the thread; its reply channel closes unanswered.
      log::error(kSupervisorTarget, "Engine command failed: {}", e.what());
    }
  }
  // These run last, so neither the worker nor a kept listing worker outlives the thread.
  drop_worker(state);
  stop_kept_worker(*state.shared);
}

EngineThread start_engine_supervisor(std::shared_ptr<SupervisorShared> shared) {
  auto [tx, rx] = channel<EngineCommand>();
  // The receiver sits behind a shared_ptr, which keeps the lambda copyable; the body moves the
  // receiver out once, when the thread runs.
  auto body = [rx = std::make_shared<Receiver<EngineCommand>>(std::move(rx)), shared]() mutable {
    run_engine_supervisor(std::move(*rx), SupervisorState(shared));
  };
  return EngineThread{std::move(tx), spawn_thread("transcribe-engine", std::move(body))};
}

}  // namespace korva::engine
