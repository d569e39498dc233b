// The real executable in worker mode, driven over its pipes.
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/process.h"
#include "engine/protocol/frame.h"
#include "engine/tests/standin_support.h"

#ifndef KORVA_BIN
#error "KORVA_BIN must name the korva executable"
#endif

namespace korva::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::alpha_beta_gamma;
using testing::tones_model_path;
namespace tt = transcribe_testing;

// Bounds every wait on a reply or on the worker's exit.
constexpr auto kTimeout = std::chrono::seconds(30);
// The target that the worker's own records carry on stderr.
constexpr std::string_view kWorkerTarget = "korva_app_lib::engine_supervisor::worker";

// A worker child with its standard error collected on a thread.
using Env = std::map<std::string, std::string>;

// Spawns KORVA_BIN in worker mode with any extra arguments and environment. A thread drains stderr
// into err_ under mu_, so the child never blocks on a full stderr pipe, and tests can read it back
// afterwards.
class Worker {
 public:
  explicit Worker(std::map<std::string, std::string> env = {}, std::vector<std::string> extra_args = {}) {
    SpawnOptions o;
    o.program = KORVA_BIN;
    o.args = {"--transcribe-worker"};
    o.args.insert(o.args.end(), extra_args.begin(), extra_args.end());
    o.set_env = std::move(env);
    // Unsets both variables unless the test sets them, so values inherited from the shell running
    // the tests cannot change the device list or the log level.
    if (!o.set_env.contains("TRANSCRIBE_STANDIN_DEVICES")) o.unset_env.push_back("TRANSCRIBE_STANDIN_DEVICES");
    if (!o.set_env.contains("KORVA_TRANSCRIBE_WORKER_LOG")) o.unset_env.push_back("KORVA_TRANSCRIBE_WORKER_LOG");
    auto child = spawn(o);
    // A constructor cannot ASSERT, so a failed spawn throws and fails the test that way.
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    // The thread takes ownership of the stderr descriptor and closes it once a read returns end of
    // file or an error.
    stderr_thread_ = std::thread([this, fd = child_.take_stderr()] {
      char buf[4096];
      while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        err_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  // Kills the child first, so stderr reaches end of file and the join cannot hang on a worker that
  // is still running.
  ~Worker() {
    child_.kill();
    (void)child_.try_wait();
    child_ = Child();  // closes the pipes
    if (stderr_thread_.joinable()) stderr_thread_.join();
  }

  // Writes raw bytes, used for headers and frames that the encoder would not produce.
  void send_bytes(std::string_view bytes) {
    ASSERT_TRUE(write_all(child_.stdin_fd(), bytes.data(), bytes.size()));
  }
  void send(const Request& request, std::span<const float> samples = {}) {
    auto frame = encode_request_frame(request, samples);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    ASSERT_TRUE(write_all(child_.stdin_fd(), frame->data(), frame->size()));
  }

  // The raw JSON section of the next reply frame (its audio section must be empty).
  std::string reply_json() {
    // Reads the 4-byte JSON length, the JSON, then the 4-byte audio length, which must be zero. On
    // failure read_exact has already recorded a test failure, and the marker text makes any later
    // comparison fail readably.
    std::uint32_t length = 0;
    if (!read_exact(&length, 4)) return "<no reply>";
    std::string json(length, '\0');
    if (!read_exact(json.data(), length)) return "<truncated reply>";
    std::uint32_t audio = 0;
    if (!read_exact(&audio, 4)) return "<truncated reply>";
    EXPECT_EQ(audio, 0u);
    return json;
  }
  // The raw bytes of the next reply frame.
  std::string reply_frame() {
    // Rebuilds the frame from the parts it read. Comparing the result with frame_of therefore
    // checks the length, the JSON bytes and the empty audio section at once.
    const std::string json = reply_json();
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(json.size());
    std::memcpy(out.data(), &n, 4);
    return out + json + std::string(4, '\0');
  }
  // An undecodable reply becomes an ErrorReply holding a marker, so a test expecting another
  // variant fails instead of reading a wrong one.
  Response reply() {
    auto decoded = decode_response(reply_json());
    if (!decoded) return ErrorReply{"<undecodable reply: " + decoded.error().display() + ">"};
    return std::move(*decoded);
  }

  // Closing the parent's read end makes the worker's next reply write fail with a broken pipe.
  void close_stdout() { ::close(child_.take_stdout()); }

  // Closes our end of its input and waits for the exit.
  ExitStatus finish() {
    // Closing the worker's input gives it end of input, the normal signal to exit.
    child_.close_stdin();
    return wait();
  }
  ExitStatus wait() {
    // Waits against the real clock for at most kTimeout. If the worker does not exit, it records a
    // failure and returns a default ExitStatus.
    RealClock clock;
    auto status = child_.wait_for(clock, kTimeout);
    if (!status) {
      ADD_FAILURE() << "worker did not exit";
      return {};
    }
    return *status;
  }
  // Bytes left on its standard output (after it exited).
  std::string rest_of_stdout() {
    // Reads until end of file; this ends only because it is called after the worker has exited.
    std::string out;
    char buf[256];
    while (true) {
      const ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  std::string stderr_text() {
    // The thread is joined only after the child is reaped, so everything written to stderr is in
    // err_. Before that, the text read so far is returned.
    if (stderr_thread_.joinable() && child_.reaped()) stderr_thread_.join();
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  bool read_exact(void* dst, std::size_t size) {
    auto* p = static_cast<char*>(dst);
    // A single deadline covers the whole read: each poll waits only for the time still left.
    // Timing out or reaching end of file records a failure that includes the collected stderr.
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (size > 0) {
      pollfd pfd{child_.stdout_fd(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "no reply in time; stderr: " << stderr_text();
        return false;
      }
      const ssize_t n = ::read(child_.stdout_fd(), p, size);
      if (n <= 0) {
        ADD_FAILURE() << "worker output ended; stderr: " << stderr_text();
        return false;
      }
      // read may return fewer bytes than asked for, so the loop moves on and asks for the rest.
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  Child child_;
  std::thread stderr_thread_;
  std::mutex mu_;
  std::string err_;
};

// Builds the frame expected for a JSON-only reply: the length in host byte order, the JSON, then a
// zero audio length.
std::string frame_of(std::string_view json) {
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(json.size());
  std::memcpy(out.data(), &n, 4);
  return out + std::string(json) + std::string(4, '\0');
}

std::string error_text(const Response& r) {
  if (const auto* e = std::get_if<ErrorReply>(&r)) return e->message;
  // The prefix tells a backend error apart from a plain error in text comparisons; a non-error
  // response is named instead.
  if (const auto* e = std::get_if<BackendErrorReply>(&r)) return "BackendError: " + e->message;
  return "<not an error: " + std::string(response_name(r)) + ">";
}

std::uint64_t machine_memory() {
  // Physical pages times page size gives the machine's memory, which the expected Hello shows as
  // the CPU device's memory_total.
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

LoadRequest load_of(std::string path, DeviceSelector device = DeviceSelector::automatic(),
                    ComputeBackend backend = ComputeBackend::Auto) {
  return LoadRequest{std::move(path), backend, std::move(device)};
}

TEST(WorkerProcess, HelloWithAndWithoutDevices) {
  // Entries are separated by ';' and fields by ':'. CPU always comes first at index 0, and the
  // broken entry is left out of the list but still uses index 2, so the iGPU has index 3 and is
  // named Vulkan2. A fourth field sets device_id and switches the key from "name" to "id".
  Worker w(Env{{"TRANSCRIBE_STANDIN_DEVICES", "gpu:Fake GPU:8589934592;broken:B:1;igpu:Fake iGPU:2147483648:uuid-7"}});
  w.send(HelloRequest{false});
  EXPECT_EQ(w.reply_frame(), frame_of(R"({"Hello":{"devices":null}})"));
  w.send(HelloRequest{true});
  const std::string expected = fmt::format(
      R"({{"Hello":{{"devices":[)"
      R"({{"name":"CPU","description":"Stand-in CPU","kind":"CPU","device_type":"Cpu","device_id":null,)"
      R"("memory_total":{},"index":0,"key":"[\"CPU\",\"name\",\"CPU\"]"}},)"
      R"({{"name":"Vulkan0","description":"Fake GPU","kind":"GPU","device_type":"Gpu","device_id":null,)"
      R"("memory_total":8589934592,"index":1,"key":"[\"GPU\",\"name\",\"Vulkan0\"]"}},)"
      R"({{"name":"Vulkan2","description":"Fake iGPU","kind":"IGPU","device_type":"Igpu","device_id":"uuid-7",)"
      R"("memory_total":2147483648,"index":3,"key":"[\"IGPU\",\"id\",\"uuid-7\"]"}}]}}}})",
      machine_memory());
  EXPECT_EQ(w.reply_frame(), frame_of(expected));
  const ExitStatus status = w.finish();
  EXPECT_TRUE(status.success()) << status.display();
  // After a clean exit nothing further is waiting on standard output.
  EXPECT_EQ(w.rest_of_stdout(), "");
}

TEST(WorkerProcess, CpuOnlyAnywhereInTheArgumentsKeepsToTheCpu) {
  // --cpu-only is honoured even when it follows another argument, and the list then holds only the
  // CPU.
  Worker w(Env{{"TRANSCRIBE_STANDIN_DEVICES", "gpu:Fake GPU:8589934592"}}, {"--something", "--cpu-only"});
  w.send(HelloRequest{true});
  const Response r = w.reply();
  const auto* hello = std::get_if<HelloReply>(&r);
  ASSERT_NE(hello, nullptr) << error_text(r);
  ASSERT_TRUE(hello->devices.has_value());
  ASSERT_EQ(hello->devices->size(), 1u);
  EXPECT_EQ((*hello->devices)[0].name, "CPU");
}

TEST(WorkerProcess, LoadWithAnUnusableDeviceIndexAnswersErrorAndUnloads) {
  // Index 1 is the accelerator, index 2 is the unreadable entry and index 3 is the GPU. Each
  // failed load answers an error and also unloads the model loaded earlier.
  Worker w(Env{{"TRANSCRIBE_STANDIN_DEVICES", "accel:NPU:1;broken:B:1;gpu:Fake GPU:8589934592"}});
  w.send(load_of(tones_model_path()));
  ASSERT_TRUE(std::holds_alternative<LoadedReply>(w.reply()));

  struct Case {
    std::uint64_t index;
    std::string error;
  };
  const Case cases[] = {
      {9, "No compute device with index 9 (see --list-devices)"},
      {2, "No compute device with index 2 (see --list-devices)"},  // unreadable: left out of the list
      {1, "Device index 1 (ACCEL) cannot host a model"},
  };
  for (const auto& c : cases) {
    w.send(load_of(tones_model_path(), DeviceSelector::by_index(c.index)));
    EXPECT_EQ(w.reply_frame(), frame_of(fmt::format(R"({{"Error":"{}"}})", c.error)));
  }
  // The model loaded before is gone, and the worker still serves requests.
  w.send(RunRequest{}, alpha_beta_gamma());
  EXPECT_EQ(error_text(w.reply()), "no model loaded");
  w.send(HelloRequest{false});
  EXPECT_TRUE(std::holds_alternative<HelloReply>(w.reply()));

  // A valid index places the model there.
  w.send(load_of(tones_model_path(), DeviceSelector::by_index(3), ComputeBackend::Vulkan));
  const Response r = w.reply();
  const auto* loaded = std::get_if<LoadedReply>(&r);
  ASSERT_NE(loaded, nullptr) << error_text(r);
  EXPECT_EQ(loaded->info.device, "Fake GPU");
  EXPECT_TRUE(loaded->info.on_gpu);
  EXPECT_EQ(loaded->info.backend, "Vulkan");
  EXPECT_TRUE(w.finish().success());
}

// A stored key naming the CPU device logs a warning and falls back to automatic selection, which
// takes the GPU. A key matching the GPU's id is accepted with no warning.
TEST(WorkerProcess, KeyOfACpuDeviceFallsBackToAutomaticChoice) {
  Worker w(Env{{"TRANSCRIBE_STANDIN_DEVICES", "gpu:Fake GPU:8589934592:gpu-1"}});
  w.send(load_of(tones_model_path(), DeviceSelector::by_key(R"(["CPU","name","CPU"])")));
  const Response r = w.reply();
  const auto* loaded = std::get_if<LoadedReply>(&r);
  ASSERT_NE(loaded, nullptr) << error_text(r);
  EXPECT_EQ(loaded->info.device, "Fake GPU");  // Auto takes the first GPU
  w.send(load_of(tones_model_path(), DeviceSelector::by_key(R"(["GPU","id","gpu-1"])"), ComputeBackend::Vulkan));
  EXPECT_TRUE(std::holds_alternative<LoadedReply>(w.reply()));
  EXPECT_TRUE(w.finish().success());
  const std::string err = w.stderr_text();
  EXPECT_THAT(err, HasSubstr(fmt::format(
                       "\x01WARN\t{}\tStored transcribe GPU device '[\"CPU\",\"name\",\"CPU\"]' is no longer "
                       "available; using automatic device selection\n",
                       kWorkerTarget)));
  EXPECT_THAT(err, Not(HasSubstr("gpu-1\"]' is no longer")));
}

TEST(WorkerProcess, LoadAndRunOnToneAudio) {
  Worker w;
  w.send(RunRequest{}, alpha_beta_gamma());
  EXPECT_EQ(w.reply_frame(), frame_of(R"({"Error":"no model loaded"})"));

  // The CPU backend with automatic selection places the model on the CPU device, not on a GPU.
  w.send(load_of(tones_model_path(), DeviceSelector::automatic(), ComputeBackend::Cpu));
  const Response r = w.reply();
  const auto* loaded = std::get_if<LoadedReply>(&r);
  ASSERT_NE(loaded, nullptr) << error_text(r);
  EXPECT_EQ(loaded->info.backend, "CPU");
  EXPECT_EQ(loaded->info.device, "Stand-in CPU");
  EXPECT_FALSE(loaded->info.on_gpu);
  EXPECT_EQ(loaded->info.variant, "tones");
  EXPECT_TRUE(loaded->info.supports_long_form);
  EXPECT_FALSE(loaded->info.supports_initial_prompt);
  EXPECT_EQ(loaded->info.capabilities.native_sample_rate, 16000);

  RunRequest run;
  run.options.timestamps = TimestampKind::Word;
  w.send(run, alpha_beta_gamma());
  const Response t = w.reply();
  const auto* transcript = std::get_if<TranscriptReply>(&t);
  ASSERT_NE(transcript, nullptr) << error_text(t);
  EXPECT_EQ(transcript->transcript.text, "alpha beta gamma");
  ASSERT_EQ(transcript->transcript.words.size(), 3u);
  EXPECT_EQ(transcript->transcript.words[1].text, "beta");
  // Word timestamps are in milliseconds: "beta" spans 350 to 450.
  EXPECT_EQ(transcript->transcript.words[1].t0_ms, 350);
  EXPECT_EQ(transcript->transcript.words[1].t1_ms, 450);

  // Two requests back to back are answered in order, each once.
  RunRequest bad;
  bad.options.task = RunTask::Instruct;
  // Both frames are written before either reply is read, so the replies must come back in the
  // order the requests were sent.
  w.send(bad, alpha_beta_gamma());
  w.send(HelloRequest{false});
  EXPECT_THAT(error_text(w.reply()), HasSubstr("unsupported request: run: "));
  EXPECT_EQ(w.reply_frame(), frame_of(R"({"Hello":{"devices":null}})"));

  // A model file that cannot be loaded.
  w.send(load_of("/nonexistent/model.gguf"));
  EXPECT_THAT(error_text(w.reply()),
              HasSubstr("Failed to load model: model file not found: load /nonexistent/model.gguf: "));
  EXPECT_TRUE(w.finish().success());
}

TEST(WorkerProcess, BackendFailuresOfARunAnswerBackendError) {
  auto f = tt::tones_model(testing::tone_vocab());
  // The model file is written with a fault on "run" with status 8, which the worker answers as a
  // BackendError rather than a plain error.
  tt::add_fault(f, {.op = "run", .status = 8});
  const std::string path = testing::write_model("worker-run-fault.gguf", f);
  Worker w;
  w.send(load_of(path));
  ASSERT_TRUE(std::holds_alternative<LoadedReply>(w.reply()));
  w.send(RunRequest{}, alpha_beta_gamma());
  EXPECT_THAT(error_text(w.reply()), HasSubstr("BackendError: backend error: run: "));
}

TEST(WorkerProcess, StreamsAndTheirRefusals) {
  Worker w;
  w.send(FeedRequest{}, alpha_beta_gamma());
  EXPECT_EQ(w.reply_frame(), frame_of(R"({"Error":"no active stream"})"));
  w.send(StreamBeginRequest{});
  EXPECT_EQ(w.reply_frame(), frame_of(R"({"Error":"no model loaded"})"));
  w.send(load_of(tones_model_path()));
  ASSERT_TRUE(std::holds_alternative<LoadedReply>(w.reply()));
  // Without an active stream, finalize and reset are refused just as feed is.
  for (const Request& r : {Request{FinalizeRequest{true}}, Request{StreamResetRequest{}}}) {
    w.send(r);
    EXPECT_EQ(w.reply_frame(), frame_of(R"({"Error":"no active stream"})"));
  }

  w.send(StreamBeginRequest{});
  EXPECT_EQ(w.reply_frame(), frame_of(R"("Ok")"));
  const std::string active = frame_of(R"({"Error":"a stream is active; finalize or reset it first"})");
  // While a stream is active, load, run, hello and a second begin are all refused with the same
  // error.
  for (const Request& r : {Request{load_of(tones_model_path())}, Request{RunRequest{}}, Request{HelloRequest{true}},
                           Request{StreamBeginRequest{}}}) {
    w.send(r, std::holds_alternative<RunRequest>(r) ? std::span<const float>(alpha_beta_gamma()) : std::span<const float>());
    EXPECT_EQ(w.reply_frame(), active) << request_name(r);
  }

  // The stream still works after the refusals.
  tt::ToneWriter audio(testing::tone_vocab());
  // 200 of silence, then two words and a segment break, enough for the feed reply to carry
  // committed text.
  audio.silence(200).words({"alpha", "beta"}).segment_break();
  w.send(FeedRequest{}, audio.samples());
  const Response fed = w.reply();
  const auto* fed_reply = std::get_if<FedReply>(&fed);
  ASSERT_NE(fed_reply, nullptr) << error_text(fed);
  ASSERT_TRUE(fed_reply->text.has_value());
  EXPECT_EQ(fed_reply->text->committed, "alpha beta");

  // A feed with nothing new changes no text, and carries none.
  w.send(FeedRequest{});
  const Response quiet = w.reply();
  ASSERT_TRUE(std::holds_alternative<FedReply>(quiet)) << error_text(quiet);
  EXPECT_FALSE(std::get<FedReply>(quiet).text.has_value());

  w.send(FinalizeRequest{true});
  const Response fin = w.reply();
  const auto* finalized = std::get_if<FinalizedReply>(&fin);
  ASSERT_NE(finalized, nullptr) << error_text(fin);
  EXPECT_EQ(finalized->text.full, "alpha beta");
  EXPECT_TRUE(finalized->update.is_final);
  EXPECT_EQ(finalized->language, std::nullopt);  // the tones model detects no language

  // The stream is over; the model stays loaded.
  w.send(FeedRequest{}, audio.samples());
  EXPECT_EQ(w.reply_frame(), frame_of(R"({"Error":"no active stream"})"));
  w.send(RunRequest{}, alpha_beta_gamma());
  ASSERT_TRUE(std::holds_alternative<TranscriptReply>(w.reply()));

  // StreamReset ends a stream too.
  w.send(StreamBeginRequest{});
  EXPECT_EQ(w.reply_frame(), frame_of(R"("Ok")"));
  w.send(FeedRequest{}, audio.samples());
  ASSERT_TRUE(std::holds_alternative<FedReply>(w.reply()));
  w.send(StreamResetRequest{});
  EXPECT_EQ(w.reply_frame(), frame_of(R"("Ok")"));
  w.send(StreamResetRequest{});
  EXPECT_EQ(w.reply_frame(), frame_of(R"({"Error":"no active stream"})"));
  w.send(StreamBeginRequest{});
  EXPECT_EQ(w.reply_frame(), frame_of(R"("Ok")"));
  EXPECT_TRUE(w.finish().success());
}

TEST(WorkerProcess, FailedFeedKeepsTheStreamAndFailedFinalizeEndsIt) {
  auto f = tt::tones_model(testing::tone_vocab());
  // count 1 makes only the first feed fail: it answers an error, but the stream stays open and the
  // next feed succeeds.
  tt::add_fault(f, {.op = "feed", .status = 12, .count = 1});
  const std::string feed_fault = testing::write_model("worker-feed-fault.gguf", f);
  Worker w;
  w.send(load_of(feed_fault));
  ASSERT_TRUE(std::holds_alternative<LoadedReply>(w.reply()));
  w.send(StreamBeginRequest{});
  ASSERT_EQ(w.reply_frame(), frame_of(R"("Ok")"));
  w.send(FeedRequest{}, alpha_beta_gamma());
  EXPECT_THAT(error_text(w.reply()), HasSubstr("unsupported request: stream feed: "));
  w.send(FeedRequest{}, alpha_beta_gamma());
  ASSERT_TRUE(std::holds_alternative<FedReply>(w.reply()));
  w.send(FinalizeRequest{false});
  const Response fin = w.reply();
  ASSERT_TRUE(std::holds_alternative<FinalizedReply>(fin)) << error_text(fin);
  EXPECT_EQ(std::get<FinalizedReply>(fin).language, std::nullopt);

  auto g = tt::tones_model(testing::tone_vocab());
  // A fault on finalize answers an error and also ends the stream, so the next feed finds no
  // active stream.
  tt::add_fault(g, {.op = "finalize", .status = 13});
  // Loading here is allowed because the finalize above ended the earlier stream.
  w.send(load_of(testing::write_model("worker-finalize-fault.gguf", g)));
  ASSERT_TRUE(std::holds_alternative<LoadedReply>(w.reply()));
  w.send(StreamBeginRequest{});
  ASSERT_EQ(w.reply_frame(), frame_of(R"("Ok")"));
  w.send(FinalizeRequest{true});
  EXPECT_THAT(error_text(w.reply()), HasSubstr("operation aborted: stream finalize: "));
  w.send(FeedRequest{}, alpha_beta_gamma());
  EXPECT_EQ(w.reply_frame(), frame_of(R"({"Error":"no active stream"})"));
  EXPECT_TRUE(w.finish().success());
}

TEST(WorkerProcess, OversizedSectionEndsTheWorkerWithStatusOne) {
  Worker w;
  // A lone header holding 0x40000001 (1073741825) is enough: the worker exits with status 1 and
  // writes nothing to its output.
  std::string header(4, '\0');
  const std::uint32_t n = 0x40000001;
  std::memcpy(header.data(), &n, 4);
  w.send_bytes(header);
  const ExitStatus status = w.wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(w.rest_of_stdout(), "");
  EXPECT_THAT(w.stderr_text(),
              HasSubstr(fmt::format("\x01" "ERROR\t{}\tProtocol read failed: frame section too large: 1073741825\n",
                                    kWorkerTarget)));
}

TEST(WorkerProcess, UndecodableRequestEndsTheWorkerWithStatusOne) {
  Worker w;
  // A frame naming an unknown request makes the worker exit with status 1 after logging the read
  // failure.
  w.send_bytes(frame_of(R"({"Sing":{}})"));
  const ExitStatus status = w.wait();
  EXPECT_EQ(status.code, 1);
  EXPECT_THAT(w.stderr_text(), HasSubstr(fmt::format("\x01" "ERROR\t{}\tProtocol read failed: ", kWorkerTarget)));
}

TEST(WorkerProcess, AReplyThatCannotBeWrittenEndsTheWorkerWithStatusOne) {
  {
    Worker w;
    // The read end is closed before the request is sent, so the Hello reply cannot be written.
    w.close_stdout();
    w.send(HelloRequest{false});
    EXPECT_EQ(w.wait().code, 1);
    EXPECT_THAT(w.stderr_text(),
                HasSubstr(fmt::format("\x01" "ERROR\t{}\tProtocol write failed: Broken pipe (os error 32)\n",
                                      kWorkerTarget)));
  }
  {
    Worker w;
    w.send(load_of(tones_model_path()));
    ASSERT_TRUE(std::holds_alternative<LoadedReply>(w.reply()));
    w.send(StreamBeginRequest{});
    ASSERT_EQ(w.reply_frame(), frame_of(R"("Ok")"));
    // Here the failing write is a reply given while a stream is open, and the worker logs it with
    // its own "during stream" message.
    w.close_stdout();
    w.send(FeedRequest{}, alpha_beta_gamma());
    EXPECT_EQ(w.wait().code, 1);
    EXPECT_THAT(w.stderr_text(),
                HasSubstr(fmt::format(
                    "\x01" "ERROR\t{}\tProtocol write failed during stream: Broken pipe (os error 32)\n",
                    kWorkerTarget)));
  }
}

TEST(WorkerProcess, EndOfInputEndsTheWorkerWithoutReply) {
  Worker w;
  // End of input with nothing sent ends the worker cleanly and without output.
  const ExitStatus status = w.finish();
  EXPECT_TRUE(status.success()) << status.display();
  EXPECT_EQ(w.rest_of_stdout(), "");

  // Requests still queued or being served at end of input get no reply either.
  Worker busy;
  // One hello and twenty loads are queued before the input closes; the worker must still exit with
  // success.
  std::string frames = frame_of(R"({"Hello":{"list_devices":false}})");
  for (int k = 0; k < 20; ++k) frames += frame_of(R"({"Load":{"path":"/nonexistent","backend":"Auto","device":"Auto"}})");
  busy.send_bytes(frames);
  const ExitStatus busy_status = busy.finish();
  EXPECT_TRUE(busy_status.success()) << busy_status.display();
}

TEST(WorkerProcess, LogLevelFromTheEnvironment) {
  {
    // debug enables both the worker's own debug records and the library's records under the
    // transcribe_binding target.
    Worker w(Env{{"KORVA_TRANSCRIBE_WORKER_LOG", "debug"}});
    // A reply shows that start-up is over; end of input could otherwise end
    // the process before it.
    w.send(HelloRequest{false});
    ASSERT_TRUE(std::holds_alternative<HelloReply>(w.reply()));
    EXPECT_TRUE(w.finish().success());
    const std::string err = w.stderr_text();
    EXPECT_THAT(err, HasSubstr(fmt::format("\x01" "DEBUG\t{}\ttranscribe.cpp allowed backends: 0x2\n", kWorkerTarget)));
    EXPECT_THAT(err, HasSubstr("\x01" "DEBUG\ttranscribe_binding\t"));
  }
  // A padded value, info and an unknown word all leave debug records out.
  for (const char* level : {"DEBUG ", "info", "bogus"}) {
    Worker w(Env{{"KORVA_TRANSCRIBE_WORKER_LOG", level}});
    w.send(HelloRequest{false});
    ASSERT_TRUE(std::holds_alternative<HelloReply>(w.reply()));
    EXPECT_TRUE(w.finish().success());
    EXPECT_THAT(w.stderr_text(), Not(HasSubstr("DEBUG"))) << level;
  }
  {
    // Library messages at info reach standard error as records; Off silences everything.
    Worker w(Env{{"KORVA_TRANSCRIBE_WORKER_LOG", "OFF"}});
    // At OFF, even a fatal protocol failure writes nothing to stderr.
    w.send_bytes(frame_of(R"({"Sing":{}})"));
    EXPECT_EQ(w.wait().code, 1);
    EXPECT_EQ(w.stderr_text(), "");
  }
}

}  // namespace
}  // namespace korva::engine
