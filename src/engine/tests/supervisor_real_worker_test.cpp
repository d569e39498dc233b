// The engine thread driving the real executable in worker mode over stand-in
// models: faults come from the model files, the GPU is simulated.
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "engine/supervisor/engine.h"
#include "engine/tests/standin_support.h"

#ifndef KORVA_BIN
#error "KORVA_BIN must name the korva executable"
#endif

namespace korva::engine {
namespace {

using namespace std::chrono_literals;
using testing::alpha_beta_gamma;
using testing::write_model;
namespace tt = transcribe_testing;

class RealWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TRANSCRIBE_STANDIN_DEVICES", "gpu:Fake GPU:8589934592", 1);
    sink_ = std::make_shared<log::MemorySink>();
    sink_id_ = log::add_sink(sink_);
    log::set_max_level(log::Level::Info);
  }
  // The thread is joined only if start() ran. The command sender is released before the join so
  // that the engine thread is not left holding an open command channel while the test waits for
  // it.
  void TearDown() override {
    if (engine_.thread.joinable()) {
      engine_.commands.reset();
      engine_.thread.join();
    }
    log::remove_sink(sink_id_);
  }
  // Meant to be called once per test: gpu_allowed is true, and the timings allow tests to shorten
  // limits such as run_cpu_floor.
  void start(SupervisorTimings timings = {}) {
    auto env = std::make_shared<WorkerEnvironment>();
    env->program = KORVA_BIN;
    env->timings = timings;
    shared_ = std::make_shared<SupervisorShared>(true, env);
    engine_ = start_engine_supervisor(shared_);
  }
  // Sends the command with a fresh reply sender and then blocks until the reply arrives. A failed
  // send is reported through EXPECT, and the received value is dereferenced as if a reply always
  // comes.
  std::expected<LoadedInfo, EngineRunError> load(LoadSpec spec) {
    auto [tx, rx] = reply_channel<std::expected<LoadedInfo, EngineRunError>>();
    EXPECT_TRUE(engine_.commands.send(command::Load{std::move(tx), std::move(spec)}).has_value());
    return *rx.recv();
  }
  // The command carries the cancel_epoch value read at the moment it is sent.
  std::expected<Transcript, EngineRunError> transcribe(std::vector<float> audio) {
    auto [tx, rx] = reply_channel<std::expected<Transcript, EngineRunError>>();
    EXPECT_TRUE(engine_.commands
                    .send(command::Transcribe{std::move(tx), std::move(audio), RunOptions{},
                                              shared_->cancel_epoch.load()})
                    .has_value());
    return *rx.recv();
  }
  int count(log::Level level, std::string_view text) const {
    int n = 0;
    for (const auto& l : sink_->lines())
      if (l.level == level && l.message.find(text) != std::string::npos) ++n;
    return n;
  }

  std::shared_ptr<log::MemorySink> sink_;
  int sink_id_ = 0;
  std::shared_ptr<SupervisorShared> shared_;
  EngineThread engine_;
};

// The crash fires only in the GPU worker, so load still succeeds but off the GPU. Exactly one CPU
// retry warning and one GPU-unavailable warning are expected. The devices list from the crashed
// GPU worker is still kept and has 2 entries.
TEST_F(RealWorkerTest, GpuCrashOnLoadFallsBackToTheCpu) {
  auto model = tt::tones_model(testing::tone_vocab());
  tt::add_fault(model, {.op = "load", .kind = "crash", .gpu_only = true});
  const auto path = write_model("gpu-load-crash.gguf", model);
  start();
  auto info = load({path, DeviceSelector::automatic(), ComputeBackend::Auto});
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_FALSE(info->on_gpu);
  EXPECT_TRUE(shared_->gpu_unavailable);
  EXPECT_EQ(count(log::Level::Warn, "Retrying in a CPU-only worker"), 1);
  EXPECT_EQ(count(log::Level::Warn, "Transcription GPU marked unavailable: a worker for '" + path +
                                        "' with GPU backends transcription worker crashed ("),
            1);
  ASSERT_TRUE(shared_->devices);  // the GPU worker's greeting listed the simulated GPU
  EXPECT_EQ(shared_->devices->size(), 2u);
  auto text = transcribe(alpha_beta_gamma());
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(text->text, "alpha beta gamma");
}

// Here load succeeds on the GPU and only the run crashes. The run is then retried in a fresh
// worker and still returns the full text, and the GPU is marked unavailable.
TEST_F(RealWorkerTest, GpuRunCrashIsRetriedOnTheCpu) {
  auto model = tt::tones_model(testing::tone_vocab());
  tt::add_fault(model, {.op = "run", .kind = "crash", .gpu_only = true});
  const auto path = write_model("gpu-run-crash.gguf", model);
  start();
  auto info = load({path, DeviceSelector::automatic(), ComputeBackend::Auto});
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->on_gpu);
  auto text = transcribe(alpha_beta_gamma());
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(text->text, "alpha beta gamma");
  EXPECT_TRUE(shared_->gpu_unavailable);
  EXPECT_EQ(count(log::Level::Warn, "Retrying the transcription in a fresh worker"), 1);
}

// One sink spans the whole test. After the crash case has already logged one "Retrying" warning,
// the count staying at 1 shows that the status-8 backend failure caused no further retry.
TEST_F(RealWorkerTest, CpuRunCrashIsRetriedOnceAndStatusCodesAreNot) {
  auto crash = tt::tones_model(testing::tone_vocab());
  tt::add_fault(crash, {.op = "run", .kind = "crash"});
  start();
  ASSERT_TRUE(load({write_model("cpu-run-crash.gguf", crash), DeviceSelector::automatic(), ComputeBackend::Cpu}));
  auto r = transcribe(alpha_beta_gamma());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().display(), ::testing::StartsWith("transcription worker crashed (killed by signal 6"));
  EXPECT_EQ(count(log::Level::Warn, "Retrying the transcription in a fresh worker"), 1);

  auto status = tt::tones_model(testing::tone_vocab());
  tt::add_fault(status, {.op = "run", .kind = "status", .status = 8});
  ASSERT_TRUE(load({write_model("cpu-run-backend.gguf", status), DeviceSelector::automatic(), ComputeBackend::Cpu}));
  auto b = transcribe(alpha_beta_gamma());
  ASSERT_FALSE(b);
  EXPECT_THAT(b.error().display(), ::testing::StartsWith("transcription backend failed ("));
  EXPECT_EQ(count(log::Level::Warn, "Retrying"), 1);  // no retry for a backend failure on the CPU
}

// The hang fault fires once. 160 samples are too short to matter, so the 500 ms floor sets the
// timeout, which is why the message reads 0.5s. A hung CPU run is killed and logged at Error with
// no retry.
TEST_F(RealWorkerTest, HungCpuRunTimesOutWithoutRetry) {
  auto model = tt::tones_model(testing::tone_vocab());
  tt::add_fault(model, {.op = "run", .kind = "hang", .count = 1});
  SupervisorTimings t;
  t.run_cpu_floor = 500ms;
  start(t);
  ASSERT_TRUE(load({write_model("cpu-run-hang.gguf", model), DeviceSelector::automatic(), ComputeBackend::Cpu}));
  auto r = transcribe(std::vector<float>(160, 0.f));  // 0.2 s scaled: the floor rules
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "transcription worker did not respond within 0.5s");
  EXPECT_EQ(count(log::Level::Warn, "Retrying"), 0);
  EXPECT_EQ(count(log::Level::Error, "did not answer transcription within 0.5s; killed it"), 1);
}

}  // namespace
}  // namespace korva::engine
