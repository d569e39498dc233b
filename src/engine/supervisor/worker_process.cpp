/*
 * Runs the parent side of one worker process. start_worker spawns the program with
 * --transcribe-worker and wires three channels to three detached pipe threads: queued request
 * frames go to stdin, stdout frames become responses, and stderr lines go to the log and a bounded
 * tail. It then queues a hello frame, and await_greeting waits for the HelloReply and refreshes
 * the shared device cache. exchange encodes one request, queues it through send_frame and waits in
 * await_worker_response, which kills a worker that misses its deadline and turns a closed output
 * into a Crashed error through worker_closed_output. WorkerChild's two mutexes keep the request
 * sender and the Child apart from threads that may kill it.
 */
#include "engine/supervisor/worker_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "engine/supervisor/shared.h"

namespace korva::engine {

namespace {

// Used through fmt::runtime, because a string_view constant is not a compile-time format string.
constexpr std::string_view kUnexpectedResponse = "unexpected transcription worker response: {}";

// Negative descriptors are skipped, so callers can close a descriptor without checking it first.
void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}


// Compares a relayed record's level name against the lowercase names without regard to case.
// Example: "WARN" lowercases character by character to "warn" and gives Warn. An unknown name
// gives nullopt, which the caller turns into Info.
std::optional<log::Level> record_level(std::string_view name) {
  auto eq = [&](std::string_view want) {
    // The length check comes first so that want[i] is never read past its end.
    if (name.size() != want.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[i])) != want[i]) return false;
    return true;
  };
  if (eq("error")) return log::Level::Error;
  if (eq("warn")) return log::Level::Warn;
  if (eq("info")) return log::Level::Info;
  if (eq("debug")) return log::Level::Debug;
  if (eq("trace")) return log::Level::Trace;
  return std::nullopt;
}

// A line that starts with byte 0x01 and has two tab-separated fields after the level is a
// structured record. Example: "\x01warn\tmodel\tslow" is logged at Warn as "[model] slow". Every
// other line is logged whole at Info.
void relay_stderr_line(const std::string& line) {
  if (!line.empty() && line[0] == '\x01') {
    const auto first = line.find('\t', 1);
    // When the first tab is missing, second stays npos, so the line falls through to the plain
    // Info path.
    const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second != std::string::npos) {
      const std::string_view view(line);
      // The level name is the text between the 0x01 marker and the first tab.
      const auto level = record_level(view.substr(1, first - 1)).value_or(log::Level::Info);
      // The check comes before formatting, so a record the log would drop is never built.
      if (log::enabled(level)) {
        log::write(level, kRelayedWorkerLogTarget,
                   fmt::format("[{}] {}", view.substr(first + 1, second - first - 1),
                               view.substr(second + 1)));
      }
      // Returning here keeps a structured record from also being logged as a plain line.
      return;
    }
  }
  log::info(kRelayedWorkerLogTarget, "{}", line);
}

// Guards the error reports that join the tail, so the joined text is built only when an Error
// record would be kept.
bool logging_on() { return log::enabled(log::Level::Error); }

// Puts a newline between lines and none at the end; an empty vector gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// Splits the magnitude into whole seconds and a nine-digit nanosecond remainder, then trims
// trailing zeros from the remainder. Example: 412500000000 ns gives 412 and 500000000, which trims
// to "5", so the result is "412.5s". 5000000 ns gives 0 and "005000000", which trims to "005", so
// the result is "0.005s".
std::string seconds_text(nanoseconds d) {
  const auto ns = d.count();
  const bool neg = ns < 0;
  // The code works on the magnitude so that the sign is printed only once, in front.
  const auto abs = static_cast<unsigned long long>(neg ? -ns : ns);
  std::string out = fmt::format("{}{}", neg ? "-" : "", abs / 1000000000ULL);
  auto frac = abs % 1000000000ULL;
  // A whole number of seconds prints with no fraction: 60 s gives "60s".
  if (frac) {
    std::string digits = fmt::format("{:09}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "s";
}

// Start, Crashed and Backend wrap text in a fixed phrase, while Worker shows its text unchanged.
// Timeout formats its deadline, so timeout(60 s) ends in "within 60s".
std::string SupervisorError::display() const {
  switch (kind) {
    case Kind::Start: return "failed to start transcription worker: " + text;
    case Kind::Worker: return text;
    case Kind::Crashed: return "transcription worker crashed (" + text + ")";
    case Kind::Timeout: return "transcription worker did not respond within " + seconds_text(deadline);
    case Kind::Backend: return "transcription backend failed (" + text + ")";
    case Kind::Cancelled: return "cancelled";
  }
  // Reached only for a kind value outside the enumerators.
  return text;
}

// ---- tail ----

void NativeOutputTail::push(std::string line) {
  // The tail holds at most kTailLines (64) lines, oldest first, so pushing a 65th line drops the
  // first one.
  std::lock_guard lock(mu_);
  if (lines_.size() >= kTailLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

// Leaves out relayed 0x01 records, so error reports show only the native library's own output.
// Empty lines are kept.
std::vector<std::string> NativeOutputTail::native_lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (l.empty() || l[0] != '\x01') out.push_back(l);
  return out;
}

// Copies the lines under the lock, so callers get a snapshot that later pushes cannot change.
std::vector<std::string> NativeOutputTail::all_lines() const {
  std::lock_guard lock(mu_);
  return {lines_.begin(), lines_.end()};
}

// ---- pipe threads ----

void write_worker_input(Receiver<FrameBytes> requests, int fd) {
  // The loop ends when the channel has nothing more to give (for example, once the destructor has
  // dropped the sender) or when a write to the worker's stdin fails.
  while (true) {
    auto frame = requests.recv();
    if (!frame) break;
    if (!write_frame(fd, *frame)) break;
  }
  // Closes the receiving end, then the descriptor; closing stdin is what gives the worker
  // end-of-input.
  requests.close();
  close_fd(fd);
}

// read_response_frame has three outcomes: an error (a protocol error, which is logged), an empty
// frame (a clean end of stream), or a response.
void read_worker_output(Sender<Response> responses, int fd) {
  FrameInput in(fd);
  while (true) {
    auto frame = read_response_frame(in);
    if (!frame) {
      log::error(kSupervisorTarget, "Transcription worker protocol error: {}", frame.error());
      break;
    }
    if (!*frame) break;
    // A failed send means the receiving WorkerProcess is gone, so the loop stops reading.
    if (!responses.send(std::move((*frame)->response))) break;
  }
  close_fd(fd);
  // Dropping the sender after the pipe is closed disconnects the channel. await_worker_response
  // sees the disconnect and reports the worker through worker_closed_output.
  responses.reset();
}

// Reads stderr in chunks of 8192 bytes, splits the chunks into lines, relays each line to the log
// and keeps it in the tail.
void read_worker_stderr(Sender<StderrDone> done, std::shared_ptr<NativeOutputTail> tail, int fd) {
  std::vector<char> buf(8192);
  std::string line;
  bool pending = false;  // bytes of an unfinished line were read
  // Invalid UTF-8 is replaced and a trailing '\r' is dropped, so CRLF output logs the same as LF
  // output.
  auto finish_line = [&] {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::string shown = text::lossy_utf8(line);
    if (!shown.empty() && shown.back() == '\r') shown.pop_back();
    relay_stderr_line(shown);
    tail->push(std::move(shown));
    line.clear();
    pending = false;
  };
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read interrupted by a signal is retried; end of file or any other error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t start = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      if (buf[i] != '\n') continue;
      // room caps a line at kMaxStderrLineBytes (16384); bytes past the cap are dropped, but the
      // newline still ends the line. Example: with 16000 bytes already held and 1000 more before
      // the newline, only 384 are kept.
      const std::size_t room = kMaxStderrLineBytes > line.size() ? kMaxStderrLineBytes - line.size() : 0;
      line.append(buf.data() + start, std::min(room, i - start));
      finish_line();
      start = i + 1;
    }
    // Bytes after the last newline are kept in line for the next read and marked as pending.
    if (start < static_cast<std::size_t>(n)) {
      const std::size_t room = kMaxStderrLineBytes > line.size() ? kMaxStderrLineBytes - line.size() : 0;
      line.append(buf.data() + start, std::min(room, static_cast<std::size_t>(n) - start));
      pending = true;
    }
  }
  // A final line without a newline is still relayed and kept.
  if (pending) finish_line();
  close_fd(fd);
  (void)done.send(StderrDone{});
  // Releases this thread's references before the thread ends.
  tail.reset();
  done.reset();
}

// ---- process ----

std::optional<ExitStatus> wait_for_exit(Child& process, Clock& clock, nanoseconds timeout) {
  // Delegates to Child::wait_for; the caller must already hold process_mu.
  return process.wait_for(clock, timeout);
}

// The code is read as unsigned, and values with the top bit set print in hex. Example: -1 gives
// "exit code: 0xffffffff", while 3 gives "exit code: 3".
std::string exit_reason(const ExitStatus& status) {
  if (!status.exited) return fmt::format("killed by signal {}", status.signal);
  const auto code = static_cast<std::uint32_t>(status.code);
  if (code >= 0x80000000U) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

// Taking process_mu makes the kill wait for any wait_for_exit running in the destructor or in
// worker_closed_output.
void kill_worker(WorkerChild& child) {
  std::lock_guard lock(child.process_mu);
  child.process.kill();
}

// Drops the request sender under sender_mu, so the writer thread's receive ends and it closes
// stdin. The destructor then waits up to exit_wait for the process to exit and kills it and reaps
// it if it has not.
WorkerProcess::~WorkerProcess() {
  // A handle without a child has no process to stop.
  if (!child) return;
  {
    std::lock_guard lock(child->sender_mu);
    child->request_sender.reset();
  }
  {
    std::lock_guard lock(child->process_mu);
    auto status = wait_for_exit(child->process, *env->clock, env->timings.exit_wait);
    if (!status) {
      log::warn(kSupervisorTarget, "Transcription worker (pid {}) did not exit within {}; killing it",
                child->pid, seconds_text(env->timings.exit_wait));
      child->process.kill();
      child->process.wait();
    }
  }
  // The receivers are closed only after the process has ended, so the reader threads' last sends
  // find them gone.
  responses.close();
  stderr_done.close();
}

namespace {

// Under the device cache's lock: store the list, logging when it differs.
void update_device_cache(SupervisorShared& shared, std::vector<DeviceInfo> list) {
  // Two lists count as different when their lengths or any position's key or index differ. A
  // change of name or kind alone is stored but not logged, and the first list ever stored is never
  // logged.
  std::lock_guard lock(shared.devices_mu);
  if (shared.devices) {
    const auto& old = *shared.devices;
    bool differ = old.size() != list.size();
    for (std::size_t i = 0; !differ && i < list.size(); ++i)
      differ = old[i].key != list[i].key || old[i].index != list[i].index;
    if (differ && log::enabled(log::Level::Info)) {
      std::string names;
      for (const auto& d : list) {
        if (!names.empty()) names += ", ";
        names += fmt::format("{} ({})", d.name, d.kind);
      }
      log::info(kSupervisorTarget, "transcribe-cpp compute devices changed: [{}]", names);
    }
  }
  shared.devices = std::move(list);
}

}  // namespace

struct WorkerStarter {
  // This friend struct is the only way to reach WorkerProcess's private constructor.
  static WorkerHandle make() { return WorkerHandle(new WorkerProcess()); }
};

std::expected<StartedWorker, SupervisorError> start_worker(std::shared_ptr<const WorkerEnvironment> env,
                                                           bool cpu_only, bool list_devices) {
  SpawnOptions options;
  // An empty program falls back to the running executable; if that is unknown too, a Start error
  // is returned.
  options.program = env->program.empty() ? current_executable() : env->program;
  if (options.program.empty()) return std::unexpected(SupervisorError::start("the path of the executable is unknown"));
  options.args.push_back("--transcribe-worker");
  if (cpu_only) options.args.push_back("--cpu-only");
  // Passes the parent's maximum log level to the worker by name, so both processes filter at the
  // same level.
  options.set_env["KORVA_TRANSCRIBE_WORKER_LOG"] = std::string(log::level_name(log::max_level()));

  auto spawned = spawn(options);
  if (!spawned) return std::unexpected(SupervisorError::start(spawned.error()));

  auto [req_tx, req_rx] = channel<FrameBytes>();
  auto [resp_tx, resp_rx] = channel<Response>();
  auto [done_tx, done_rx] = channel<StderrDone>();

  WorkerHandle worker = WorkerStarter::make();
  worker->env = std::move(env);
  worker->tail = std::make_shared<NativeOutputTail>();
  worker->child = std::make_shared<WorkerChild>();
  worker->child->pid = static_cast<std::uint32_t>(spawned->pid());
  // The pipe descriptors are taken out before the Child is moved in, so each one belongs to the
  // thread it is handed to.
  const int in_fd = spawned->take_stdin();
  const int out_fd = spawned->take_stdout();
  const int err_fd = spawned->take_stderr();
  worker->child->process = std::move(*spawned);
  worker->child->request_sender = std::move(req_tx);
  worker->responses = std::move(resp_rx);
  worker->stderr_done = std::move(done_rx);

  // started counts the threads that have taken their descriptor. If spawning a thread throws, the
  // descriptors those threads never received are closed below.
  int started = 0;
  try {
    spawn_thread("transcribe-worker-in", [rx = std::make_shared<Receiver<FrameBytes>>(std::move(req_rx)),
                                          in_fd]() mutable { write_worker_input(std::move(*rx), in_fd); })
        .detach();
    ++started;
    spawn_thread("transcribe-worker-out",
                 [tx = std::move(resp_tx), out_fd]() mutable { read_worker_output(std::move(tx), out_fd); })
        .detach();
    ++started;
    spawn_thread("transcribe-worker-err", [tx = std::move(done_tx), tail = worker->tail, err_fd]() mutable {
      read_worker_stderr(std::move(tx), std::move(tail), err_fd);
    }).detach();
    ++started;
  } catch (const std::system_error& e) {
    // Descriptors not yet handed to a thread are ours to close.
    if (started < 1) close_fd(in_fd);
    if (started < 2) close_fd(out_fd);
    if (started < 3) close_fd(err_fd);
    // Destroying the handle drops the sender and waits for the process, killing it if it does not
    // exit.
    worker.reset();
    return std::unexpected(SupervisorError::start(e.what()));
  }

  log::debug(kSupervisorTarget, "Started {}transcription worker (pid {})", cpu_only ? "CPU-only " : "",
             worker->pid());

  // The hello frame carries no audio.
  auto hello = encode_request_frame(HelloRequest{list_devices}, {});
  if (!hello) return std::unexpected(SupervisorError::worker(hello.error()));
  StartedWorker out{std::move(worker), cpu_only, list_devices, false, {}};
  // The timestamp is taken before queueing, so the greeting deadline also covers the time spent in
  // the queue.
  out.hello_sent = out.worker->env->clock->now();
  // A failed queue is not treated as an error here; await_greeting reports it as a closed output.
  out.hello_queued = send_frame(*out.worker->child, std::move(*hello));
  return out;
}

std::expected<WorkerHandle, SupervisorError> await_greeting(SupervisorShared& shared, StartedWorker started) {
  WorkerProcess& worker = *started.worker;
  // When the hello never reached the queue, the code diagnoses the closed output at once instead
  // of waiting.
  auto reply = started.hello_queued ? await_worker_response(worker, operation_name(HelloRequest{}),
                                                            worker.env->timings.greeting, started.hello_sent)
                                    : std::unexpected(worker_closed_output(worker));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto* hello = std::get_if<HelloReply>(&*reply);
  // Any reply other than HelloReply is a Worker error, and the handle is destroyed on return.
  if (!hello) return std::unexpected(SupervisorError::worker(unexpected_response_text(*reply)));
  // The reply carries a device list only when the greeting asked for one.
  if (hello->devices) update_device_cache(shared, std::move(*hello->devices));
  return std::move(started.worker);
}

std::expected<WorkerHandle, SupervisorError> spawn_worker(SupervisorShared& shared, bool cpu_only,
                                                          bool list_devices) {
  std::optional<StartedWorker> started;
  // take returns nothing when the kept worker is of another kind, and that worker is destroyed
  // inside take.
  if (shared.env->head_start) started = shared.env->head_start->take(cpu_only, list_devices);
  if (!started) {
    auto fresh = start_worker(shared.env, cpu_only, list_devices);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    started = std::move(*fresh);
  } else {
    log::debug(kSupervisorTarget, "Using the transcription worker started ahead (pid {})", started->worker->pid());
  }
  return await_greeting(shared, std::move(*started));
}

// ---- head start ----

void WorkerHeadStart::keep(StartedWorker started) {
  // replaced is declared before the lock, so the worker it holds is destroyed after mu_ is
  // released; that destruction can wait up to exit_wait.
  std::optional<StartedWorker> replaced;
  std::lock_guard lock(mu_);
  replaced = std::exchange(started_, std::move(started));
}

std::optional<StartedWorker> WorkerHeadStart::take(bool cpu_only, bool list_devices) {
  std::optional<StartedWorker> taken;
  {
    std::lock_guard lock(mu_);
    taken = std::exchange(started_, std::nullopt);
  }
  // cpu_only must match exactly; list_devices must match only when the caller asks for devices.
  // Example: a kept worker with cpu_only false and list_devices true serves a request of (false,
  // false) but is stopped for (true, true).
  if (taken && (taken->cpu_only != cpu_only || (list_devices && !taken->list_devices))) return std::nullopt;
  return taken;
}

void WorkerHeadStart::drop() {
  // Declared before the lock, so the dropped worker stops without mu_ held.
  std::optional<StartedWorker> dropped;
  std::lock_guard lock(mu_);
  dropped = std::exchange(started_, std::nullopt);
}

void start_worker_ahead(WorkerEnvironment& env, bool cpu_only) {
  if (!env.head_start) env.head_start = std::make_shared<WorkerHeadStart>();
  // The environment the worker keeps is a copy without the head start, which
  // would otherwise hold itself.
  auto own = std::make_shared<WorkerEnvironment>(env);
  own->head_start.reset();
  // The early worker always asks for the device list, so take can hand it to either kind of
  // request with the same cpu_only.
  auto started = start_worker(std::move(own), cpu_only, true);
  // A failed start is discarded here, as the header describes.
  if (started) env.head_start->keep(std::move(*started));
}

// ---- exchange ----

std::string_view operation_name(const Request& request) {
  // Indexed by the Request variant's alternative index, so the order must match the alternatives'
  // order.
  static constexpr std::string_view kNames[] = {"hello",        "model load",  "transcription",
                                                "stream begin", "stream feed", "stream finalize",
                                                "stream reset"};
  return kNames[request.index()];
}

std::string unexpected_response_text(const Response& response) {
  return fmt::format(fmt::runtime(kUnexpectedResponse), debug_text(response));
}

bool send_frame(WorkerChild& child, FrameBytes frame) {
  std::lock_guard lock(child.sender_mu);
  // The sender is empty once the destructor has reset it.
  if (!child.request_sender) return false;
  return child.request_sender->send(std::move(frame)).has_value();
}

std::expected<Response, SupervisorError> await_worker_response(WorkerProcess& worker,
                                                               std::string_view operation,
                                                               nanoseconds deadline,
                                                               SteadyTime started) {
  Clock& clock = *worker.env->clock;
  std::expected<Response, RecvError> got = std::unexpected(RecvError::Empty);
  // When started plus the deadline would pass SteadyTime's maximum, the addition would overflow,
  // so the wait has no limit.
  if (deadline > nanoseconds::zero() &&
      started.time_since_epoch().count() > SteadyTime::max().time_since_epoch().count() - deadline.count()) {
    got = worker.responses.recv();  // the deadline cannot be represented: no deadline
  } else {
    got = worker.responses.recv_until(clock, started + deadline);
  }
  if (got) {
    // ErrorReply and BackendErrorReply become Worker and Backend errors; every other reply is
    // returned as it is.
    if (auto* e = std::get_if<ErrorReply>(&*got)) return std::unexpected(SupervisorError::worker(e->message));
    if (auto* e = std::get_if<BackendErrorReply>(&*got))
      return std::unexpected(SupervisorError::backend(e->message));
    return std::move(*got);
  }
  if (got.error() == RecvError::Disconnected) return std::unexpected(worker_closed_output(worker));

  // Any receive error other than Disconnected is treated as a missed deadline: the worker is
  // killed and its native output is logged.
  kill_worker(*worker.child);
  const auto lines = worker.tail->native_lines();
  if (logging_on()) {
    log::error(kSupervisorTarget, "Transcription worker (pid {}) did not answer {} within {}; killed it{}",
               worker.pid(), operation, seconds_text(deadline),
               lines.empty() ? std::string() : ". Native output before the hang:\n" + join_lines(lines));
  }
  return std::unexpected(SupervisorError::timeout(deadline));
}

// First waits up to closed_output_wait for the stderr thread to finish, so the tail holds the last
// lines. It then waits up to closed_output_wait again for the exit and kills the process if it has
// not exited, so the worst case is about twice that time.
SupervisorError worker_closed_output(WorkerProcess& worker) {
  Clock& clock = *worker.env->clock;
  const auto& t = worker.env->timings;
  // The stderr_done receiver is checked before use, so the first wait is skipped when it is not
  // valid.
  if (worker.stderr_done) (void)worker.stderr_done.recv_for(clock, t.closed_output_wait);
  std::string reason;
  {
    std::lock_guard lock(worker.child->process_mu);
    auto status = wait_for_exit(worker.child->process, clock, t.closed_output_wait);
    if (status) {
      reason = exit_reason(*status);
    } else {
      worker.child->process.kill();
      reason = "unresponsive after closing its output; killed";
    }
  }
  const auto lines = worker.tail->native_lines();
  if (!lines.empty()) {
    if (logging_on())
      log::error(kSupervisorTarget, "Transcription worker (pid {}) died: {}. Native output before exit:\n{}",
                 worker.pid(), reason, join_lines(lines));
    // The last native line is added to the error text, since it most often names the failure.
    return SupervisorError::crashed(reason + ": " + lines.back());
  }
  if (logging_on()) log::error(kSupervisorTarget, "Transcription worker (pid {}) died: {}", worker.pid(), reason);
  return SupervisorError::crashed(reason);
}

std::expected<Response, SupervisorError> exchange(WorkerProcess& worker, const Request& request,
                                                  std::span<const float> audio,
                                                  nanoseconds deadline) {
  auto frame = encode_request_frame(request, audio);
  if (!frame) return std::unexpected(SupervisorError::worker(frame.error()));
  // The clock is read before queueing, so the deadline covers both queueing and the worker's work.
  const SteadyTime started = worker.env->clock->now();
  if (!send_frame(*worker.child, std::move(*frame))) return std::unexpected(worker_closed_output(worker));
  return await_worker_response(worker, operation_name(request), deadline, started);
}

}  // namespace korva::engine
