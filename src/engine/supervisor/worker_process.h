// The parent's side of one speech-engine worker process: starting it with its
// three pipe threads, the greeting, the request exchange with its deadline,
// and stopping or killing it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/process.h"
#include "engine/protocol/frame.h"
#include "engine/protocol/request.h"
#include "engine/protocol/response.h"

namespace korva::engine {

inline constexpr std::string_view kSupervisorTarget = "korva_app_lib::engine_supervisor::supervisor";
inline constexpr std::string_view kRelayedWorkerLogTarget = "transcribe_worker";

using std::chrono::nanoseconds;

// "60s", "412.5s", "0.005s": seconds as a decimal number without trailing zeros.
std::string seconds_text(nanoseconds d);

// The error of every worker operation.
struct SupervisorError {
  enum class Kind : std::uint8_t { Start, Worker, Crashed, Timeout, Backend, Cancelled };
  Kind kind = Kind::Worker;
  std::string text;        // Start: the OS error; Worker, Crashed, Backend: the text
  nanoseconds deadline{};  // Timeout

  static SupervisorError start(std::string os_error) { return {Kind::Start, std::move(os_error), {}}; }
  static SupervisorError worker(std::string t) { return {Kind::Worker, std::move(t), {}}; }
  static SupervisorError crashed(std::string t) { return {Kind::Crashed, std::move(t), {}}; }
  static SupervisorError timeout(nanoseconds d) { return {Kind::Timeout, {}, d}; }
  static SupervisorError backend(std::string t) { return {Kind::Backend, std::move(t), {}}; }
  static SupervisorError cancelled() { return {Kind::Cancelled, {}, {}}; }

  // Crashed, Timeout or Backend: the worker itself failed (and may have been on a GPU).
  bool worker_failed() const {
    return kind == Kind::Crashed || kind == Kind::Timeout || kind == Kind::Backend;
  }
  std::string display() const;
};

// Every wait of the supervisor, so that tests can shorten them.
struct SupervisorTimings {
  nanoseconds greeting = std::chrono::seconds(60);
  nanoseconds load = std::chrono::seconds(180);
  nanoseconds stream_begin = std::chrono::seconds(30);
  nanoseconds stream_reset = std::chrono::seconds(30);
  nanoseconds run_cpu_floor = std::chrono::seconds(300);
  nanoseconds run_gpu_floor = std::chrono::seconds(60);
  nanoseconds stream_cpu_floor = std::chrono::seconds(120);
  nanoseconds stream_gpu_floor = std::chrono::seconds(30);
  nanoseconds exit_wait = std::chrono::seconds(2);           // shutdown, before the kill
  nanoseconds closed_output_wait = std::chrono::seconds(1);  // stderr end, then exit, each
};

class WorkerHeadStart;

// How workers are started: the program (empty: the running executable) and its
// clock and timings.
struct WorkerEnvironment {
  std::string program;
  std::shared_ptr<Clock> clock = real_clock();
  SupervisorTimings timings;
  // The worker that lists the compute devices is kept for the next model load
  // instead of being stopped, for a run that loads a model right after (a
  // headless file transcription): one worker start instead of two.
  bool keep_listing_worker = false;
  // A worker started before the engine exists (start_worker_ahead), taken by
  // the first worker start of its kind.
  std::shared_ptr<WorkerHeadStart> head_start;
};

// Longest part of one standard-error line that is kept and logged; the rest of
// the line is dropped, so a worker printing without line ends costs bounded memory.
inline constexpr std::size_t kMaxStderrLineBytes = 16384;
inline constexpr std::size_t kTailLines = 64;

// The last standard-error lines of one worker.
class NativeOutputTail {
 public:
  void push(std::string line);
  // The held lines that do not start with 0x01, oldest first.
  std::vector<std::string> native_lines() const;
  std::vector<std::string> all_lines() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

// One worker's process, shared with whoever may kill it from another thread.
struct WorkerChild {
  std::mutex process_mu;
  Child process;  // polled, waited for and killed only under process_mu
  std::mutex sender_mu;
  std::optional<Sender<FrameBytes>> request_sender;
  std::uint32_t pid = 0;
};

struct StderrDone {};

struct SupervisorShared;

// The handle of one running worker; destroying it stops the worker.
class WorkerProcess {
 public:
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  ~WorkerProcess();

  std::uint32_t pid() const { return child->pid; }

  Receiver<Response> responses;
  Receiver<StderrDone> stderr_done;
  std::optional<LoadedInfo> loaded;
  std::shared_ptr<WorkerChild> child;
  std::shared_ptr<NativeOutputTail> tail;
  std::shared_ptr<const WorkerEnvironment> env;

 private:
  friend struct WorkerStarter;
  WorkerProcess() = default;
};

using WorkerHandle = std::unique_ptr<WorkerProcess>;

// A worker whose process and pipe threads run, its greeting on the way.
struct StartedWorker {
  WorkerHandle worker;
  bool cpu_only = false;
  bool list_devices = false;
  bool hello_queued = false;
  SteadyTime hello_sent{};
};

// Starts a worker and queues its greeting without waiting for the answer.
std::expected<StartedWorker, SupervisorError> start_worker(std::shared_ptr<const WorkerEnvironment> env,
                                                           bool cpu_only, bool list_devices);

// Awaits the answer to the greeting. The device list, when asked for,
// replaces the shared cache (logging a change).
std::expected<WorkerHandle, SupervisorError> await_greeting(SupervisorShared& shared, StartedWorker started);

// Starts a worker and greets it: the head start's worker when it is of this
// kind, else a new one.
std::expected<WorkerHandle, SupervisorError> spawn_worker(SupervisorShared& shared, bool cpu_only,
                                                          bool list_devices);

// The worker a run started ahead of its engine, so that the worker's start
// overlaps the rest of the run's set-up.
class WorkerHeadStart {
 public:
  void keep(StartedWorker started);
  // The kept worker when it runs `cpu_only` as asked and its greeting asks for
  // the devices whenever `list_devices` does; one of another kind is stopped.
  std::optional<StartedWorker> take(bool cpu_only, bool list_devices);
  // Stops a kept worker that nobody took.
  void drop();

 private:
  std::mutex mu_;
  std::optional<StartedWorker> started_;
};

// Starts a device-listing worker for the engine that `env` will start workers
// for. A failure is left to that engine's own start to meet and report.
void start_worker_ahead(WorkerEnvironment& env, bool cpu_only);

// Terminates the worker at once without waiting; safe at any time and from any thread.
void kill_worker(WorkerChild& child);

// The exit status once the process has ended within `timeout` on `clock`; the
// wait ends as soon as the process does. The caller holds the process lock.
std::optional<ExitStatus> wait_for_exit(Child& process, Clock& clock, nanoseconds timeout);

// "exit code: 3", or "killed by signal 9" for a worker ended by a signal.
std::string exit_reason(const ExitStatus& status);

// ---- the request exchange ----

// The operation name of a request ("hello", "model load", "transcription", …).
std::string_view operation_name(const Request& request);

// Queues a frame for the writer thread; false when the worker's request channel is gone.
bool send_frame(WorkerChild& child, FrameBytes frame);

// The reply, or the error of a worker that failed, hung (killed) or answered
// Error / BackendError. The deadline runs from `started`.
std::expected<Response, SupervisorError> await_worker_response(WorkerProcess& worker,
                                                               std::string_view operation,
                                                               nanoseconds deadline,
                                                               SteadyTime started);

// The Crashed error of a worker whose output has closed.
SupervisorError worker_closed_output(WorkerProcess& worker);

// One whole exchange outside the cancellation epoch: encode, queue, await.
std::expected<Response, SupervisorError> exchange(WorkerProcess& worker, const Request& request,
                                                  std::span<const float> audio,
                                                  nanoseconds deadline);

// "unexpected transcription worker response: {debug form}"
std::string unexpected_response_text(const Response& response);

// ---- pipe thread bodies (each closes its descriptor when it ends) ----

void write_worker_input(Receiver<FrameBytes> requests, int fd);
void read_worker_output(Sender<Response> responses, int fd);
void read_worker_stderr(Sender<StderrDone> done, std::shared_ptr<NativeOutputTail> tail, int fd);

}  // namespace korva::engine
