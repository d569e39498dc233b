// How long a take waits for its first samples on the PulseAudio server: a
// record stream is built on the microphone korva_mic of scripts/ci-services,
// started, and timed until the first buffer arrives; then it is closed and the
// next take starts a moment later, as takes follow one another. Every take is
// one iteration, so the spread shows whether later takes wait longer than the
// first.
//
//   build/dev/src/platform/platform_pulse_first_audio_bench
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/linux/pulse_audio_host.h"

namespace {

using namespace korva::platform;
using Clock = std::chrono::steady_clock;

constexpr const char* kMicrophone = "korva_mic";

struct FirstBuffer {
  std::mutex mutex;
  std::condition_variable arrived;
  bool seen = false;
};

class SignalFirstBuffer final : public HostDataCallback {
 public:
  explicit SignalFirstBuffer(FirstBuffer& first) : first_(first) {}
  void on_data(const HostBuffer& buffer) noexcept override {
    if (buffer.samples == 0) return;
    std::lock_guard lock(first_.mutex);
    if (!first_.seen) {
      first_.seen = true;
      first_.arrived.notify_all();
    }
  }

 private:
  FirstBuffer& first_;
};

class IgnoreErrors final : public HostErrorCallback {
 public:
  void on_error(HostError) override {}
};

void BM_FirstAudioOfTakesOnTheMicrophone(benchmark::State& state) {
  linux_host::PulseAudioHost host;
  auto config = host.input_config(kMicrophone);
  if (!config) return state.SkipWithError(("no microphone korva_mic: " + config.error().text()).c_str());
  std::vector<double> waits_ms;
  for (auto _ : state) {
    FirstBuffer first;
    const auto opened = Clock::now();
    auto stream = host.build_input_stream(kMicrophone, StreamRoute::Fixed, *config, config->sample_rate,
                                          std::make_unique<SignalFirstBuffer>(first),
                                          std::make_unique<IgnoreErrors>());
    if (!stream) return state.SkipWithError(stream.error().text().c_str());
    if (auto started = (*stream)->start(); !started) return state.SkipWithError(started.error().text().c_str());
    {
      std::unique_lock lock(first.mutex);
      if (!first.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return first.seen; })) {
        return state.SkipWithError("no audio within 10 s");
      }
    }
    const std::chrono::duration<double> waited = Clock::now() - opened;
    state.SetIterationTime(waited.count());
    waits_ms.push_back(waited.count() * 1000.0);
    stream->reset();
    // The gap between two takes: long enough for the server to settle idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  if (waits_ms.empty()) return;
  state.counters["first_take_ms"] = waits_ms.front();
  state.counters["slowest_ms"] = *std::max_element(waits_ms.begin(), waits_ms.end());
}
BENCHMARK(BM_FirstAudioOfTakesOnTheMicrophone)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
