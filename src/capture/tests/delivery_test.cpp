/*
 * Drives the delivery thread end to end against a simulated capture backend. The fixture registers
 * a default device, opens a stream on it, and spawns run_delivery_thread with the stream's
 * delivery side, a command channel and an exit channel. Each test starts a recording by sending a
 * TestSink, feeds audio through the simulated host callback, stops, and then checks three things:
 * the StopOutcome, what the sink wrote into its shared SinkLog, and the lines logged under
 * kDeliveryTarget. Calls go in the order open, start_recording, settle, pumping, stop, and
 * TearDown closes and joins a thread that is still running.
 */
#include "capture/delivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "base/thread.h"
#include "capture/tests/sim_backend.h"

namespace korva::capture {
namespace {

using namespace std::chrono_literals;
using platform::HostBuffer;
using platform::HostSampleFormat;
using platform::sim::SimDevice;
using platform::sim::SimSignal;

// What a test sink saw; shared with the test, which reads it after the stop.
struct SinkLog {
  // Guards every field below except destroyed; the sink's write on the delivery thread and total()
  // both take it.
  std::mutex mu;
  // Frame count of each chunk in arrival order, one entry per write that did not throw.
  std::vector<std::uint64_t> frames;
  // All interleaved samples of every chunk, concatenated in arrival order.
  std::vector<float> samples;
  std::vector<float> last_buffer;  // the full chunk buffer behind the last chunk
  // How many values last_buffer copies from a chunk's data. start_recording sets it to
  // frames_per_chunk times channels, so the copy covers the padding after a short final chunk.
  std::uint64_t buffer_samples = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  int throw_on_call = 0;  // 1-based; 0: never
  // Counts every write call, including the one that throws.
  int calls = 0;
  // Atomic because the sink's destructor sets it wherever the sink is destroyed, while the test
  // reads it without taking the lock.
  std::atomic<bool> destroyed{false};

  // Sums the per-chunk frame counts under the lock; chunks of 512, 512 and 100 frames give 1124.
  std::uint64_t total() {
    std::lock_guard lock(mu);
    std::uint64_t t = 0;
    for (auto f : frames) t += f;
    return t;
  }
};

// Writes each chunk into a SinkLog held by shared_ptr, so the test can still read what arrived
// after the sink itself is destroyed.
class TestSink final : public Sink {
 public:
  explicit TestSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  ~TestSink() override { log_->destroyed = true; }
  void write(const AudioChunk& c) override {
    std::lock_guard lock(log_->mu);
    // The counter is bumped before the throw check. With throw_on_call = 3, two chunks are
    // recorded and the third write throws before recording anything.
    if (++log_->calls == log_->throw_on_call) throw std::runtime_error("sink broke on purpose");
    // Samples are interleaved, so a chunk carries frames times channels values.
    EXPECT_EQ(c.samples.size(), c.frames * c.channels);
    log_->frames.push_back(c.frames);
    log_->samples.insert(log_->samples.end(), c.samples.begin(), c.samples.end());
    // Copies buffer_samples values from the start of the chunk's data rather than samples.size().
    // This lets tests check the zero padding behind a short last chunk.
    log_->last_buffer.assign(c.samples.data(), c.samples.data() + log_->buffer_samples);
    log_->channels = c.channels;
    log_->rate = c.sample_rate;
  }

 private:
  std::shared_ptr<SinkLog> log_;
};

// Holds one simulated device, the stream opened on it, the delivery thread and its channels, plus
// a memory log sink registered for the test's lifetime.
struct DeliveryFixture : ::testing::Test {
  void SetUp() override {
    memory = std::make_shared<log::MemorySink>();
    log_id = log::add_sink(memory);
  }
  void TearDown() override {
    // The thread is joinable only if open() spawned it and the test has not joined it already, as
    // ThreadEndsWhenEveryCommandSenderIsGone does.
    if (thread.joinable()) close();
    log::remove_sink(log_id);
  }

  // Opens a stream on the default device with a 2 s timeout and spawns the delivery thread. The
  // clock given here is shared with EngineShared and stamps each recording's start.
  void open(std::uint32_t rate, std::uint16_t channels, RecorderConfig config,
            std::shared_ptr<Clock> with_clock = real_clock(),
            HostSampleFormat format = HostSampleFormat::F32) {
    clock = with_clock;
    SimDevice d;
    d.id = "mic";
    d.name = "Mic";
    d.config = {channels, rate, format};
    d.is_default = true;
    backend.host.add_device(d);
    auto [tx, rx] = channel<DeviceMessage>();
    device_rx = std::move(rx);
    shared = std::make_shared<EngineShared>(tx, clock);
    auto running = open_stream(backend, config, shared, tx, 2s);
    // An ASSERT here returns from open() only, so the thread is never spawned; the test is marked
    // failed.
    ASSERT_TRUE(running) << running.error().display();
    stream = std::move(running->stream);
    info = running->info;
    auto [cmd_tx, cmd_rx] = channel<DeliveryCommand>();
    commands = cmd_tx;
    auto [exit_tx, exit_rx] = channel<ExitSignal>();
    exit = std::move(exit_rx);
    // The start bundle sits behind a shared_ptr, so the thread's lambda stays copyable while
    // run_delivery_thread still receives the bundle by move, once.
    auto start = std::make_shared<DeliveryThreadStart>(DeliveryThreadStart{
        std::move(exit_tx), std::move(cmd_rx), std::move(running->delivery), shared});
    thread = spawn_thread("pelto-recorder-delivery",
                          [start] { run_delivery_thread(std::move(*start)); });
  }

  // Sends StartRecording with a new TestSink stamped with the clock's current time. buffer_samples
  // is set before the send, so the sink copies whole chunk buffers from its first write.
  std::shared_ptr<SinkLog> start_recording() {
    auto log = std::make_shared<SinkLog>();
    log->buffer_samples = info.frames_per_chunk * info.channels;
    (void)commands.send(DeliveryCommand{DeliveryCommand::StartRecording{
        std::make_unique<TestSink>(log), clock->now()}});
    return log;
  }

  // Asks for the stop and, like a running device, keeps calling back (with
  // empty buffers, so no audio is added) until the outcome arrives.
  std::optional<StopOutcome> stop(bool callbacks_run = true,
                                  FakeClock* advance = nullptr) {
    auto [reply_tx, reply_rx] = reply_channel<StopOutcome>();
    (void)commands.send(DeliveryCommand{DeliveryCommand::StopRecording{std::move(reply_tx)}});
    // At most 20000 polls of about 1 ms each, roughly 20 s, before the test gives up.
    for (int i = 0; i < 20000; ++i) {
      auto got = reply_rx.try_recv();
      if (got) return std::move(*got);
      // A reply closed without a value is how the thread answers a stop when no recording is
      // running.
      if (got.error() == RecvError::Disconnected) return std::nullopt;
      // An empty F32 buffer lets the stream's callback run without adding frames. The stall test
      // shows a stop cannot finish its drain while no callback runs.
      if (callbacks_run) backend.host.pump_raw("mic", HostBuffer{HostSampleFormat::F32, nullptr, 0});
      // With a FakeClock each poll moves time on by 50 ms, so 40 polls reach the 2.0 s the stall
      // test expects before the stop fails.
      if (advance) advance->advance(50ms);
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no stop outcome";
    return std::nullopt;
  }

  // Waits (in real time) until the delivery thread has made enough passes to
  // have read everything queued: each pass reads up to 50 ms of audio and an
  // idle pass waits at most 10 ms.
  void settle() {
    const std::uint64_t p0 = shared->delivery_progress.load();
    // Gives up after about 2000 polls of 1 ms without failing, so a slow thread only shortens the
    // wait.
    for (int i = 0; i < 2000 && shared->delivery_progress.load() < p0 + 24; ++i) {
      std::this_thread::sleep_for(1ms);
    }
  }

  void close() {
    (void)commands.send(DeliveryCommand{DeliveryCommand::CloseDelivery{}});
    // The thread signals its exit by dropping its sender. Success is therefore a Disconnected
    // error within 5 s, not a received value.
    auto r = exit.recv_for(*real_clock(), 5s);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), RecvError::Disconnected);
    thread.join();
  }

  // Keeps only lines at one level under the delivery target; the default empty text matches every
  // message.
  std::vector<log::MemorySink::Line> lines(log::Level level, std::string_view contains = "") {
    std::vector<log::MemorySink::Line> out;
    for (auto& l : memory->lines()) {
      if (l.level == level && l.target == kDeliveryTarget &&
          l.message.find(contains) != std::string::npos) {
        out.push_back(l);
      }
    }
    return out;
  }

  std::shared_ptr<log::MemorySink> memory;
  int log_id = 0;
  std::shared_ptr<Clock> clock;
  testing::SimBackend backend;
  Receiver<DeviceMessage> device_rx;
  std::shared_ptr<EngineShared> shared;
  std::unique_ptr<StreamHandle> stream;
  StreamInfo info;
  Sender<DeliveryCommand> commands;
  Receiver<ExitSignal> exit;
  std::thread thread;
};

// Formats a duration as seconds with one decimal, so a test can rebuild the elapsed part of an
// error's display text.
std::string seconds_text(std::chrono::nanoseconds d) { return fmt::format("{:.1f}", std::chrono::duration<double>(d).count()); }

// A 16 kHz target with 512-frame chunks unless another size is given; every other config field
// keeps its default.
RecorderConfig to16k(std::uint64_t chunk = 512) {
  RecorderConfig c;
  c.sample_rate = 16000;
  c.frames_per_chunk = chunk;
  return c;
}

TEST_F(DeliveryFixture, FortyEightKilohertzStereoBecomesSixteenKilohertzMonoChunks) {
  open(48000, 2, to16k());
  backend.host.set_signal("mic", SimSignal::sine(440, 0.5));
  auto log = start_recording();
  settle();
  // 52321 frames is a whole number of neither 512-frame chunks nor 480-frame calls, so both the
  // converter tail and a short final chunk are exercised.
  const std::uint64_t fed = 48000 + 4321;
  // One pump call per 480 frames: 109 calls of 480, then one of a single frame.
  for (std::uint64_t done = 0; done < fed; done += 480) backend.host.pump("mic", std::min<std::uint64_t>(480, fed - done), 480);
  auto outcome = stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->end.kind, EndReason::Kind::Completed);
  EXPECT_EQ(outcome->dropped_frames, 0u);
  // 52321 / 3 rounds down to 17440; adding 171 gives 17611 frames delivered.
  EXPECT_EQ(log->total(), fed / 3 + 171);
  EXPECT_EQ(log->channels, 1);
  EXPECT_EQ(log->rate, 16000u);
  // Every chunk but the last is full: 17611 frames make 34 chunks of 512 and a last chunk of 203.
  for (std::size_t i = 0; i + 1 < log->frames.size(); ++i) ASSERT_EQ(log->frames[i], 512u);
  // The sink comes back.
  outcome->sink.reset();
  // Resetting the returned sink destroys it, which shows the outcome handed ownership back to the
  // caller.
  EXPECT_TRUE(log->destroyed);
  auto info_lines = lines(log::Level::Info, "recording stopped after ");
  ASSERT_EQ(info_lines.size(), 1u);
  EXPECT_NE(info_lines[0].message.find(fmt::format("{} frames", fed / 3 + 171)), std::string::npos)
      << info_lines[0].message;
  EXPECT_NE(info_lines[0].message.find(": first audio after "), std::string::npos);
}

// Every host sample format, through the audio callback, the ring, the
// converter and the chunker: 44.1 kHz stereo in, 16 kHz mono out.
TEST(DeliveryEndToEnd, EverySampleFormatAt44100Hz) {
  using F = HostSampleFormat;
  // Each format gets a fresh fixture, so the device, thread and log sink do not carry over between
  // formats.
  for (F format : {F::U8, F::I8, F::U16, F::I16, F::U24, F::I24, F::U32, F::I32, F::U64, F::I64,
                   F::F32, F::F64}) {
    SCOPED_TRACE(std::string(platform::host_sample_format_name(format)));
    // Under TEST rather than TEST_F the fixture is built by hand. The empty TestBody override
    // makes this ::testing::Test subclass constructible, and SetUp and TearDown are called
    // explicitly.
    struct Harness final : DeliveryFixture {
      void TestBody() override {}
    } f;
    f.SetUp();
    f.open(44100, 2, to16k(480), real_clock(), format);
    f.backend.host.set_signal("mic", SimSignal::sine(440, 0.5));
    auto log = f.start_recording();
    f.settle();
    const std::uint64_t fed = 22050;
    f.backend.host.pump("mic", fed, 441);
    auto outcome = f.stop();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->end.kind, EndReason::Kind::Completed);
    // 22050 frames at 44.1 kHz is half a second: 22050 × 16000 / 44100 = 8000 output frames, plus
    // 240.
    EXPECT_EQ(log->total(), fed * 16000 / 44100 + 240);
    // The steady part is the sine at 16 kHz, 240 frames late (the converter's
    // delay), to within the format's quantisation.
    const double tolerance = (format == F::U8 || format == F::I8) ? 0.01 : 1e-4;
    double worst = 0;
    // Starts at 600 to skip the delay and start-up, and ends at 7000, short of the 8240 frames
    // delivered, to skip the tail.
    for (std::size_t i = 600; i < 7000; ++i) {
      double t = (static_cast<double>(i) - 240.0) / 16000.0;
      worst = std::max(worst, std::fabs(log->samples[i] - 0.5 * std::sin(2 * M_PI * 440 * t)));
    }
    EXPECT_LT(worst, tolerance);
    f.TearDown();
  }
}

// At equal rates no frames are added. The 100 frames come out as one short chunk, and its buffer
// is zero from index 100 to 159.
TEST_F(DeliveryFixture, ShortRecordingGetsOnePaddedChunk) {
  open(16000, 1, to16k(160));
  backend.host.set_signal("mic", SimSignal::sine(440, 0.5));
  auto log = start_recording();
  settle();
  backend.host.pump("mic", 100, 100);
  auto outcome = stop();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(log->frames, (std::vector<std::uint64_t>{100}));
  for (std::size_t i = 100; i < 160; ++i) EXPECT_EQ(log->last_buffer[i], 0.0f);
}

// A recording with no audio at all still completes and logs a summary of 0 frames.
TEST_F(DeliveryFixture, StopWithoutAudio) {
  open(16000, 1, to16k(160));
  start_recording();
  settle();
  auto outcome = stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->end.kind, EndReason::Kind::Completed);
  auto info_lines = lines(log::Level::Info, "recording stopped after ");
  ASSERT_EQ(info_lines.size(), 1u);
  EXPECT_TRUE(info_lines[0].message.ends_with(" s: no audio, 0 frames")) << info_lines[0].message;
}

// With no recording running, the thread drops the reply sender, so stop() sees Disconnected and
// returns nullopt.
TEST_F(DeliveryFixture, StopWithoutARecordingClosesTheReply) {
  open(16000, 1, to16k(160));
  EXPECT_FALSE(stop());
}

// 1600 frames would make ten 160-frame chunks, but the third write throws. The recording ends as
// SinkPanicked with 320 frames delivered, the engine stays unfailed, and the next recording works.
TEST_F(DeliveryFixture, SinkPanicEndsOnlyThatRecording) {
  open(16000, 1, to16k(160));
  backend.host.set_signal("mic", SimSignal::sine(440, 0.5));
  auto log = start_recording();
  log->throw_on_call = 3;
  settle();
  backend.host.pump("mic", 1600, 160);
  settle();
  auto outcome = stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->end.kind, EndReason::Kind::SinkPanicked);
  EXPECT_EQ(outcome->end.panic, "sink broke on purpose");
  EXPECT_EQ(log->calls, 3);  // no fourth chunk
  EXPECT_EQ(log->frames.size(), 2u);
  EXPECT_EQ(lines(log::Level::Error, "the sink panicked; ending the recording: sink broke on purpose").size(), 1u);
  auto warn = lines(log::Level::Warn, "(SinkPanicked): first audio after ");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_NE(warn[0].message.find(", 320 frames"), std::string::npos) << warn[0].message;
  EXPECT_FALSE(shared->has_failed());

  // The next recording works again.
  auto next = start_recording();
  settle();
  backend.host.pump("mic", 320, 160);
  auto second = stop();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->end.kind, EndReason::Kind::Completed);
  // 320 frames in at 16 kHz come out as 320: equal rates add no extra frames.
  EXPECT_EQ(next->total(), 320u);
}

TEST_F(DeliveryFixture, StopWhenTheCallbackNeverRunsAgain) {
  auto fake = std::make_shared<FakeClock>();
  open(48000, 1, to16k(160), fake);
  backend.host.set_signal("mic", SimSignal::sine(440, 0.5));
  auto log = start_recording();
  backend.host.pump("mic", 4800, 480);  // audio already in the ring is still delivered
  auto outcome = stop(/*callbacks_run=*/false, fake.get());
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->end.kind, EndReason::Kind::Failed);
  EXPECT_EQ(outcome->end.error->kind(), RecorderErrorKind::Stalled);
  EXPECT_EQ(*outcome->end.error->detail(), "the audio callback did not run for 2.0 s while stopping");
  EXPECT_EQ(shared->failure()->kind(), RecorderErrorKind::Stalled);
  // 4800 / 3 = 1600, plus 171 gives 1771, the same extra frames as a completed stop.
  EXPECT_EQ(log->total(), 4800u / 3 + 171);
  EXPECT_EQ(lines(log::Level::Warn, "recording ended early after ").size(), 1u);
  EXPECT_EQ(lines(log::Level::Warn, "(Stalled)").size(), 1u);
  // The fence stays closed after a failed drain.
  EXPECT_TRUE(shared->stop_gate.load());
}

// The default signal is exact zeros. A wholly silent recording warns, while silence inside a
// recording that has sound is reported only at Debug.
TEST_F(DeliveryFixture, SilenceReports) {
  open(16000, 1, to16k(160));
  auto log = start_recording();
  settle();
  backend.host.pump("mic", 16000, 160);  // one second of exact zeros
  ASSERT_TRUE(stop());
  auto warn = lines(log::Level::Warn, "the whole recording (1.0 s) was exact digital silence: "
                                      "microphone access denied, a muted device, or a stale stream");
  EXPECT_EQ(warn.size(), 1u);

  // One second of zeros between sound; NaN counts as sound.
  start_recording();
  settle();
  backend.host.set_signal("mic", SimSignal::nan());
  backend.host.pump("mic", 160, 160);
  backend.host.set_signal("mic", SimSignal::silence());
  backend.host.pump("mic", 16000, 160);
  backend.host.set_signal("mic", SimSignal::sine(300, 0.2));
  backend.host.pump("mic", 1600, 160);
  ASSERT_TRUE(stop());
  // Still one warning in all: it came from the first recording, and the second adds none.
  EXPECT_EQ(lines(log::Level::Warn, "exact digital silence").size(), 1u);
  EXPECT_EQ(lines(log::Level::Debug, "the recording contained 1.0 s of exact digital silence: a "
                                     "muted device or a stalled stream").size(),
            1u);
}

// Each loop step adds to frames_dropped and waits until the delivery thread takes the counter back
// to zero, so 100 and 50 are charged as two separate overruns.
TEST_F(DeliveryFixture, OverrunsAreChargedToTheRecording) {
  open(16000, 1, to16k(160));
  start_recording();
  settle();
  for (std::uint64_t dropped : {100u, 50u}) {
    shared->frames_dropped.fetch_add(dropped);
    while (shared->frames_dropped.load() != 0) std::this_thread::sleep_for(1ms);
  }
  // Host xruns are kept apart from dropped_frames and reported only in their own warning.
  shared->host_overruns.fetch_add(3);
  auto outcome = stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->dropped_frames, 150u);
  EXPECT_EQ(lines(log::Level::Warn, "microphone capture ring dropped 100 frames; continuing the active recording").size(), 1u);
  // Only the first drop gets this warning; the 50-frame drop is counted in the summary alone.
  EXPECT_EQ(lines(log::Level::Warn, "microphone capture ring dropped").size(), 1u);
  auto summary = lines(log::Level::Warn, "recording stopped after ");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_TRUE(summary[0].message.ends_with("with audio dropped: no audio, 0 frames, 150 dropped in 2 overruns"))
      << summary[0].message;
  EXPECT_EQ(lines(log::Level::Warn, "the platform reported 3 xruns during the recording: audio may be missing "
                                    "before the library received it, not counted in dropped_frames").size(), 1u);
}

// A second start replaces the first recording. The first sink is destroyed without a summary, so
// only one stop line is logged.
TEST_F(DeliveryFixture, SecondStartDropsTheFirstSinkSilently) {
  open(16000, 1, to16k(160));
  auto first = start_recording();
  auto second = start_recording();
  settle();
  EXPECT_TRUE(first->destroyed);
  EXPECT_FALSE(second->destroyed);
  ASSERT_TRUE(stop());
  EXPECT_EQ(lines(log::Level::Info, "recording stopped after ").size(), 1u);
}

// With the failure already set at the start, the recording never writes to its sink and the stop
// reports that failure.
TEST_F(DeliveryFixture, EngineFailureBeforeStart) {
  open(16000, 1, to16k(160));
  backend.host.set_signal("mic", SimSignal::sine(440, 0.5));
  shared->set_failure(RecorderError(RecorderErrorKind::DeviceLost));
  auto log = start_recording();
  settle();
  backend.host.pump("mic", 1600, 160);
  auto outcome = stop();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->end.kind, EndReason::Kind::Failed);
  EXPECT_EQ(outcome->end.error->kind(), RecorderErrorKind::DeviceLost);
  EXPECT_EQ(log->calls, 0);
}

// 9600 frames at 48 kHz give 3200 + 171 = 3371 frames. All of them are delivered once the failure
// ends the recording, and audio pumped after the failure is not.
TEST_F(DeliveryFixture, EngineFailureDuringARecordingDeliversWhatCameBefore) {
  open(48000, 1, to16k(160));
  backend.host.set_signal("mic", SimSignal::sine(440, 0.5));
  auto log = start_recording();
  settle();
  backend.host.pump("mic", 9600, 480);
  settle();
  shared->set_failure(shared->error(RecorderErrorKind::DeviceLost));
  settle();
  EXPECT_EQ(log->total(), 9600u / 3 + 171);  // tail and padded last chunk included
  backend.host.pump("mic", 9600, 480);  // after the failure: not delivered
  settle();
  auto outcome = stop();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->end.kind, EndReason::Kind::Failed);
  EXPECT_EQ(outcome->end.error->kind(), RecorderErrorKind::DeviceLost);
  EXPECT_EQ(log->total(), 9600u / 3 + 171);
  EXPECT_EQ(lines(log::Level::Warn, "(DeviceLost)").size(), 1u);
}

// 1000 frames at 768 kHz fall far short of one converter block, so the stop cannot flush a
// complete tail. It ends as a Processing failure, which is also set on the shared state.
TEST_F(DeliveryFixture, ShortConverterTailFailsTheRecordingAsProcessing) {
  RecorderConfig config;
  config.sample_rate = 729;  // a block of 256000 device frames per converter pass
  config.frames_per_chunk = 64;
  open(768000, 1, config);
  backend.host.set_signal("mic", SimSignal::sine(100, 0.5));
  start_recording();
  settle();
  backend.host.pump("mic", 1000, 500);
  auto outcome = stop();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->end.kind, EndReason::Kind::Failed);
  EXPECT_EQ(outcome->end.error->kind(), RecorderErrorKind::Processing);
  // seconds_text rebuilds the elapsed part from the error itself, so the exact match does not
  // depend on timing.
  EXPECT_EQ(outcome->end.error->display(),
            "audio processing failed (a bug in pelto-recorder) " +
                seconds_text(*outcome->end.error->elapsed()) +
                " s into the stream: resampler tail incomplete: 0 of 121 frames emerged");
  EXPECT_EQ(shared->failure()->kind(), RecorderErrorKind::Processing);
}

// Closing mid-recording destroys the sink without producing a stop outcome and leaves stop_gate
// set.
TEST_F(DeliveryFixture, CloseDuringARecordingDiscardsIt) {
  open(16000, 1, to16k(160));
  auto log = start_recording();
  settle();
  close();
  EXPECT_TRUE(log->destroyed);
  EXPECT_TRUE(shared->stop_gate.load());
  EXPECT_EQ(lines(log::Level::Debug, "recorder closed during a recording; discarded it").size(), 1u);
}

// Dropping the only command sender ends the thread just as CloseDelivery does. The test joins it
// here, so TearDown skips close().
TEST_F(DeliveryFixture, ThreadEndsWhenEveryCommandSenderIsGone) {
  open(16000, 1, to16k(160));
  auto log = start_recording();
  commands.reset();
  auto r = exit.recv_for(*real_clock(), 5s);
  EXPECT_EQ(r.error(), RecvError::Disconnected);
  thread.join();
  EXPECT_TRUE(log->destroyed);
}

// The real-time side and the delivery side running at once: a counting signal
// pumped from its own thread must arrive complete and in order.
TEST_F(DeliveryFixture, ConcurrentCaptureAndDelivery) {
  open(16000, 1, to16k(160));
  std::atomic<bool> running{true};
  std::atomic<std::uint64_t> next{1};
  auto log = start_recording();
  settle();
  // Keeps calling back during the stop as well, which is why stop() below is told not to pump
  // empty buffers itself.
  std::thread capture([&] {
    std::vector<float> packet(80);
    while (running) {
      // A running counter modulo 1000000, kept below 2^24 so every value is exact in float.
      for (auto& v : packet) v = static_cast<float>(next++ % 1000000);
      backend.host.pump_raw("mic", HostBuffer{HostSampleFormat::F32, packet.data(), packet.size()});
      std::this_thread::sleep_for(200us);
    }
  });
  std::this_thread::sleep_for(300ms);
  auto outcome = stop(/*callbacks_run=*/false);
  running = false;
  capture.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->end.kind, EndReason::Kind::Completed);
  EXPECT_EQ(outcome->dropped_frames, 0u);
  std::lock_guard lock(log->mu);
  ASSERT_GT(log->samples.size(), 1000u);
  std::size_t valid = log->samples.size();
  for (std::size_t i = 1; i < valid; ++i) {
    // Each sample must be its predecessor plus one, with 999999 wrapping to 0. A lost, repeated or
    // reordered frame breaks the chain, and the check relies on 16 kHz in and out leaving values
    // unchanged.
    float want = std::fmod(log->samples[i - 1] + 1.0f, 1000000.0f);
    ASSERT_EQ(log->samples[i], want) << i;
  }
}

}  // namespace
}  // namespace korva::capture
