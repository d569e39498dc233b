// The "transcribe-engine" thread: the one owner of the application's worker.
// Every use of the engine is an EngineCommand on one channel, served one at a
// time in arrival order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "engine/protocol/records.h"
#include "engine/protocol/request.h"
#include "engine/protocol/response.h"
#include "engine/supervisor/shared.h"
#include "engine/supervisor/worker_process.h"

namespace korva::engine {

// What must be loaded.
struct LoadSpec {
  std::string path;
  DeviceSelector device;
  ComputeBackend backend = ComputeBackend::Auto;
  friend bool operator==(const LoadSpec&, const LoadSpec&) = default;
};

// The error in every engine reply.
struct EngineRunError {
  enum class Kind : std::uint8_t { Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string text;

  static EngineRunError cancelled() { return {Kind::Cancelled, {}}; }
  static EngineRunError failed(std::string t) { return {Kind::Failed, std::move(t)}; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  // "transcription was cancelled", or the text.
  std::string display() const;
  // Cancelled, or Failed("text").
  std::string debug() const;
  friend bool operator==(const EngineRunError&, const EngineRunError&) = default;
};

EngineRunError to_run_error(const SupervisorError& error);

struct StreamFeedUpdate {
  std::optional<StreamText> text;
  nanoseconds compute{};
  StreamUpdate update;
};

struct StreamFinalized {
  StreamText text;
  std::optional<std::string> language;
  nanoseconds compute{};
  StreamUpdate update;
};

// The live stream a StreamStart hands to the engine thread.
struct LiveStream {
  std::shared_ptr<std::atomic<bool>> aborted = std::make_shared<std::atomic<bool>>(false);
  std::function<void(StreamFeedUpdate)> callback;
  std::uint64_t stream_id = 0;
  std::uint64_t epoch = 0;
  std::int64_t buffered_ms = 0;
};

struct Unit {};

namespace command {
struct Load {
  ReplySender<std::expected<LoadedInfo, EngineRunError>> reply;
  LoadSpec spec;
};
struct Unload {
  ReplySender<Unit> reply;
};
struct Transcribe {
  ReplySender<std::expected<Transcript, EngineRunError>> reply;
  std::vector<float> audio;
  RunOptions options;
  std::uint64_t epoch = 0;
};
struct StreamStart {
  ReplySender<std::expected<void, EngineRunError>> reply;
  RunOptions run;
  StreamOptions stream;
  LiveStream live;
};
struct StreamFeed {
  std::vector<float> audio;
  std::uint64_t stream_id = 0;
};
struct StreamFinalize {
  ReplySender<std::expected<std::optional<StreamFinalized>, EngineRunError>> reply;
  std::uint64_t stream_id = 0;
  std::uint64_t epoch = 0;
  bool want_language = false;
};
struct StreamAbort {
  std::uint64_t stream_id = 0;
};
}  // namespace command

using EngineCommand = std::variant<command::Load, command::Unload, command::Transcribe, command::StreamStart,
                                   command::StreamFeed, command::StreamFinalize, command::StreamAbort>;

// Callers report a refused command or a reply channel closed without a message so.
inline constexpr std::string_view kEngineStopped = "the transcription engine has stopped";

// Owned by the engine thread alone.
struct SupervisorState {
  explicit SupervisorState(std::shared_ptr<SupervisorShared> s) : shared(std::move(s)) {}
  WorkerHandle worker;
  std::optional<LoadSpec> loaded_spec;
  std::shared_ptr<SupervisorShared> shared;
  std::optional<LiveStream> live_stream;
  std::uint64_t load_generation = 0;
  bool gpu_backend_strike = false;
};

// The body of "transcribe-engine": serves commands until every sender is gone,
// then stops the worker.
void run_engine_supervisor(Receiver<EngineCommand> commands, SupervisorState state);

// Creates the command channel and starts the thread (the caller detaches or joins it).
struct EngineThread {
  Sender<EngineCommand> commands;
  std::thread thread;
};
EngineThread start_engine_supervisor(std::shared_ptr<SupervisorShared> shared);

// ---- pieces, exposed for the request handlers and their tests ----

// The deadline of a request on a CPU or GPU worker: `samples` of the request's
// audio plus `buffered_ms` the stream holds.
nanoseconds request_deadline(const SupervisorTimings& timings, const Request& request, bool on_gpu,
                             std::size_t samples, std::int64_t buffered_ms);

// `audio` (may be null) travels in the frame without being copied; a retry
// sends the same samples again.
std::expected<Response, SupervisorError> send_and_await(SupervisorState& state, const Request& request,
                                                        SharedSamples audio, nanoseconds deadline,
                                                        std::uint64_t epoch);
void drop_worker(SupervisorState& state);
std::expected<void, std::string> ensure_worker(SupervisorState& state);
std::expected<LoadedInfo, EngineRunError> load_with_fallback(SupervisorState& state);
std::expected<std::pair<WorkerHandle, LoadedInfo>, SupervisorError> spawn_and_load(SupervisorShared& shared,
                                                                                   const LoadSpec& spec);
bool handle_gpu_failure(SupervisorState& state, std::string_view operation, const SupervisorError& error);
void reset_stream(SupervisorState& state);

void serve(SupervisorState& state, command::Load cmd);
void serve(SupervisorState& state, command::Unload cmd);
void serve(SupervisorState& state, command::Transcribe cmd);
void serve(SupervisorState& state, command::StreamStart cmd);
void serve(SupervisorState& state, command::StreamFeed cmd);
void serve(SupervisorState& state, command::StreamFinalize cmd);
void serve(SupervisorState& state, command::StreamAbort cmd);

}  // namespace korva::engine
