/*
 * The worker process's request loop. A detached reader thread parses request frames from standard
 * input and queues them on a channel. The main thread's Worker takes them one at a time and writes
 * one response frame per request to a private copy of the original standard output. Worker holds
 * at most one loaded model and at most one stream on it. While a stream is active, only feed,
 * finalize and reset reach the stream; every other request gets an error. Standard output must be
 * claimed before anything can print, so setup is ordered: logging, the reader thread, then backend
 * initialisation.
 */
#include "engine/worker/worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <transcribe.h>

#include "base/channel.h"
#include "base/log.h"
#include "base/thread.h"
#include "engine/binding/binding.h"
#include "engine/protocol/frame.h"
#include "engine/protocol/response.h"
#include "engine/worker/worker_log.h"

namespace korva::engine {

namespace {

// The error given to any request other than feed, finalize or reset while a stream is open.
constexpr std::string_view kStreamActive = "a stream is active; finalize or reset it first";

// Ends the process at once, without exit handlers: the request loop may be in
// the middle of serving a request and must not be waited for.
[[noreturn]] void end_process(int status) {
  log::flush();
  (void)std::fflush(stderr);
  ::_exit(status);
}

// Runs on the reader thread and never returns: every path ends the process. A read error ends it
// with 1, end of input with 0, and a frame the channel will not take with 1.
void read_worker_requests(Sender<RequestFrame> queue) {
  try {
    FrameInput in(STDIN_FILENO, 8192);
    while (true) {
      auto frame = read_request_frame(in);
      if (!frame) {
        log::error(kWorkerLogTarget, "Protocol read failed: {}", frame.error());
        end_process(1);
      }
      // End of input ends the whole process with 0, even while the main thread is still answering
      // an earlier request.
      if (!frame->has_value()) end_process(0);
      if (!queue.send(std::move(**frame))) end_process(1);
    }
  } catch (const std::exception& e) {
    log::error(kWorkerLogTarget, "Protocol read failed: {}", e.what());
  } catch (...) {
    log::error(kWorkerLogTarget, "Protocol read failed: unknown failure");
  }
  // Reached only after an exception, which is treated like a read error.
  end_process(1);
}

// The open session, plus the description sent back in the load reply.
struct LoadedModel {
  EngineSession session;
  LoadedInfo info;
};

class Worker {
 public:
  Worker(int out_fd, std::optional<std::string> backend_init_error)
      : out_fd_(out_fd), backend_init_error_(std::move(backend_init_error)) {}

  // The status comes from finish: 0 when the queue yields nothing, 1 after any failed write. The
  // three write-failure branches differ only in what they log.
  int serve(Receiver<RequestFrame>& queue) {
    while (true) {
      auto item = queue.recv();
      if (!item) return finish(0);
      const bool in_stream = stream_.has_value();
      bool stream_just_begun = false;
      // in_stream is taken before handling. A finalize or reset that closes the stream still
      // counts as in-stream if its reply cannot be written.
      Response reply = in_stream ? in_stream_reply(*item) : reply_to(*item, stream_just_begun);
      if (auto written = encode_response_frame(out_fd_, reply); !written) {
        // A stream opened by this very request ends without a log line; finish drops it.
        if (stream_just_begun) return finish(1);
        if (in_stream) {
          stream_.reset();
          log::error(kWorkerLogTarget, "Protocol write failed during stream: {}", written.error());
          return finish(1);
        }
        log::error(kWorkerLogTarget, "Protocol write failed: {}", written.error());
        return finish(1);
      }
    }
  }

 private:
  // Ends a stream (if any), releases the model and closes the frame output.
  int finish(int status) {
    // The stream is released before the model, and out_fd_ is set to -1, so a second call closes
    // nothing twice.
    stream_.reset();
    loaded_.reset();
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
    return status;
  }

  // Handles requests when no stream is open. stream_begun becomes true only after a stream was
  // actually created. Feed, finalize and reset land in the last branch.
  Response reply_to(RequestFrame& frame, bool& stream_begun) {
    return std::visit(
        [&](auto& request) -> Response {
          using R = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<R, HelloRequest>) {
            return hello(request);
          } else if constexpr (std::is_same_v<R, LoadRequest>) {
            return load(request);
          } else if constexpr (std::is_same_v<R, RunRequest>) {
            if (!loaded_) return ErrorReply{"no model loaded"};
            // Audio travels in the frame's samples, not in the request variant.
            auto transcript = loaded_->session.run(frame.samples.span(), request.options);
            if (!transcript) return engine_error_reply(std::move(transcript.error()));
            return TranscriptReply{std::move(*transcript)};
          } else if constexpr (std::is_same_v<R, StreamBeginRequest>) {
            if (!loaded_) return ErrorReply{"no model loaded"};
            auto stream = loaded_->session.begin_stream(request.run, request.stream);
            if (!stream) return engine_error_reply(std::move(stream.error()));
            stream_.emplace(std::move(*stream));
            stream_begun = true;
            return OkReply{};
          } else {
            return ErrorReply{"no active stream"};
          }
        },
        frame.request);
  }

  // Precondition: stream_ holds a stream. loaded_ is then also set, because load is refused while
  // a stream is open and finish drops the stream first.
  Response in_stream_reply(RequestFrame& frame) {
    return std::visit(
        [&](auto& request) -> Response {
          using R = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<R, FeedRequest>) {
            auto update = stream_->feed(frame.samples.span());
            if (!update) return engine_error_reply(std::move(update.error()));
            FedReply fed{*update, std::nullopt};
            // Text is read from the session only when the committed or tentative text changed;
            // otherwise the reply carries none.
            if (update->committed_changed || update->tentative_changed) {
              fed.text = read_stream_text(loaded_->session.handle());
            }
            return fed;
          } else if constexpr (std::is_same_v<R, FinalizeRequest>) {
            auto update = stream_->finalize();
            if (!update) {
              // A failed finalize also ends the stream, so the next request is handled outside
              // stream mode.
              stream_.reset();
              return engine_error_reply(std::move(update.error()));
            }
            FinalizedReply done{*update, {}, std::nullopt};
            // Language and text are both read while the stream still exists; it is dropped only
            // after that.
            if (request.want_language) done.language = collect_transcript(loaded_->session.handle()).language;
            done.text = read_stream_text(loaded_->session.handle());
            stream_.reset();
            return done;
          } else if constexpr (std::is_same_v<R, StreamResetRequest>) {
            // The stream's own reset runs before the optional destroys it.
            stream_->reset();
            stream_.reset();
            return OkReply{};
          } else {
            return ErrorReply{std::string(kStreamActive)};
          }
        },
        frame.request);
  }

  Response hello(const HelloRequest& request) {
    // A failed backend initialisation is reported on every hello instead of ending the worker.
    if (backend_init_error_) return ErrorReply{*backend_init_error_};
    if (!request.list_devices) return HelloReply{std::nullopt};
    std::vector<DeviceInfo> devices;
    for (const auto& d : list_devices()) devices.push_back(device_identity_key(d.describe()));
    return HelloReply{std::move(devices)};
  }

  Response load(const LoadRequest& request) {
    // The previous model goes first, so a failed load leaves no model loaded.
    loaded_.reset();

    ModelLoadOptions options;
    options.backend = request.backend;
    // With Auto, options.device stays empty and the engine chooses.
    switch (request.device.kind) {
      case DeviceSelector::Kind::Auto: break;
      // A stored key matches only GPU or integrated-GPU devices. If none matches, the load falls
      // back to automatic selection with a warning instead of failing.
      case DeviceSelector::Kind::Key: {
        for (auto& d : list_devices()) {
          if ((d.device_type == DeviceType::Gpu || d.device_type == DeviceType::Igpu) &&
              device_identity_key(d.describe()).key == request.device.key) {
            options.device = std::move(d);
            break;
          }
        }
        if (!options.device) {
          log::warn(kWorkerLogTarget,
                    "Stored transcribe GPU device '{}' is no longer available; using automatic device selection",
                    request.device.key);
        }
        break;
      }
      case DeviceSelector::Kind::Index: {
        const std::uint64_t n = request.device.index;
        for (auto& d : list_devices()) {
          if (d.index == n) {
            options.device = std::move(d);
            break;
          }
        }
        // For example, index 7 with no such device gives "No compute device with index 7 (see
        // --list-devices)".
        if (!options.device) return ErrorReply{fmt::format("No compute device with index {} (see --list-devices)", n)};
        const DeviceType t = options.device->device_type;
        if (t != DeviceType::Cpu && t != DeviceType::Gpu && t != DeviceType::Igpu) {
          return ErrorReply{fmt::format("Device index {} ({}) cannot host a model", n, options.device->kind)};
        }
        break;
      }
    }

    // Each step below that fails returns an error. The session or model built so far is discarded,
    // and loaded_ stays empty.
    auto model = load_engine_model(request.path, options);
    if (!model) return ErrorReply{"Failed to load model: " + model.error().display()};
    auto session = EngineSession::open(*model);
    if (!session) return ErrorReply{"Failed to create session: " + session.error().display()};

    std::optional<DeviceInfo> device;
    // The loaded device is reported only when the model names one.
    if (auto d = model->device()) device = device_identity_key(d->describe());
    LoadedInfo info;
    info.backend = model->backend_name();
    info.arch = model->arch();
    info.variant = model->variant();
    set_loaded_device(info, device);

    auto caps = model_capabilities(*model);
    if (!caps) return ErrorReply{"Failed to read model capabilities: " + caps.error().display()};
    info.capabilities = std::move(*caps);
    info.supports_initial_prompt = model->supports(TRANSCRIBE_FEATURE_INITIAL_PROMPT);
    info.supports_long_form = model->supports(TRANSCRIBE_FEATURE_LONG_FORM);
    info.supports_vocabulary = model->supports(TRANSCRIBE_FEATURE_VOCABULARY);

    // info is copied into the stored model before being moved into the reply.
    loaded_.emplace(LoadedModel{std::move(*session), info});
    return LoadedReply{std::move(info)};
  }

  int out_fd_;
  std::optional<std::string> backend_init_error_;
  // Declared before the stream: a stream never outlives the session it runs on.
  std::optional<LoadedModel> loaded_;
  std::optional<EngineStream> stream_;
};

}  // namespace

int run_transcribe_worker(const std::vector<std::string>& args) {
  // A reader that went away must show as a write error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Claim standard output for frames; from here on fd 1 is a copy of standard
  // error, so whatever the library prints cannot corrupt the frame stream.
  const int out_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  // The logger is not installed yet, so the failure is written straight to standard error. Status
  // 2 marks a setup failure.
  if (out_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int err = errno;
    const std::string line = fmt::format("transcribe worker: failed to claim stdout: {} (os error {})\n",
                                         std::strerror(err), err);
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    if (out_fd >= 0) ::close(out_fd);
    return 2;
  }

  // The level is read once, before any sink exists. An unset or unknown value gives Info.
  const int level = worker_log_level(std::getenv("KORVA_TRANSCRIBE_WORKER_LOG"));
  install_worker_logger(level);

  // The sender lives only in the reader thread. The thread is detached because it ends the process
  // itself.
  auto [sender, receiver] = channel<RequestFrame>();
  try {
    spawn_thread("transcribe-worker-in",
                 [tx = std::move(sender)]() mutable { read_worker_requests(std::move(tx)); })
        .detach();
  } catch (const std::system_error& e) {
    // Without a reader, no request can arrive, so the worker stops with 2.
    log::error(kWorkerLogTarget, "Failed to start the request reader: {}", e.what());
    ::close(out_fd);
    return 2;
  }

  install_engine_log_bridge();

  // Any argument equal to "--cpu-only" selects CPU-only backends.
  bool cpu_only = false;
  for (const auto& a : args)
    if (a == "--cpu-only") cpu_only = true;
  auto init = cpu_only ? init_backends_cpu_only() : init_backends_default();
  std::optional<std::string> backend_init_error;
  // A failed backend initialisation is not fatal. Its message is kept for hello replies.
  if (!init) backend_init_error = "Failed to initialize transcribe.cpp backends: " + init.error().display();

  // The backend mask is queried only when debug output would show it.
  if (level >= static_cast<int>(log::Level::Debug)) {
    log::debug(kWorkerLogTarget, "transcribe.cpp allowed backends: {:#x}", transcribe_allowed_backends());
  }

  Worker worker(out_fd, std::move(backend_init_error));
  return worker.serve(receiver);
}

}  // namespace korva::engine
