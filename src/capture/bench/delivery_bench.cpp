// One hour of 48 kHz (and 44.1 kHz) stereo float capture turned into 16 kHz mono chunks:
// the engine's own path (audio callback with channel averaging into the ring,
// then the delivery pipeline's rate conversion and chunking) next to libsoxr
// doing the same conversion on the same averaged samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <soxr.h>

#include "base/channel.h"
#include "base/clock.h"
#include "capture/engine_shared.h"
#include "capture/pipeline.h"
#include "capture/ring.h"
#include "capture/transport.h"

namespace {

using namespace korva::capture;

// The delivered rate. Both benchmarks convert to it.
constexpr std::uint32_t kTarget = 16000;
constexpr std::size_t kPacketsPerSecond = 100;   // 10 ms buffers, as a device hands them over
constexpr std::size_t kPackets = 3600 * kPacketsPerSecond;  // one hour
constexpr std::uint64_t kChunk = 512;            // a voice-activity frame

std::vector<float> stereo_packet(std::uint32_t rate, std::size_t index) {
  // Frames per 10 ms packet: 48000/100 = 480 and 44100/100 = 441, each frame two interleaved
  // floats.
  const std::size_t frames = rate / kPacketsPerSecond;
  std::vector<float> p(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    // Time comes from the global frame index, so packets continue each other's phase: left is 440
    // Hz at 0.5 and right is 1000 Hz at 0.25.
    double t = static_cast<double>(index * frames + i) / rate;
    p[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * t));
    p[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000.0 * t));
  }
  return p;
}

// A chunk function that only counts delivered frames. It keeps the first sample of the latest
// chunk so the work is observed.
struct CountingChunks final : ChunkFunction {
  std::uint64_t frames = 0;
  float last = 0.0f;
  void chunk(std::span<const float> samples, std::uint64_t n) override {
    frames += n;
    last = samples[0];
  }
};

// A hundred distinct packets cycled through, so the input is not one buffer
// sitting in the cache.
std::vector<std::vector<float>> packets(std::uint32_t rate) {
  std::vector<std::vector<float>> v;
  // The hundred packets span exactly one second. Both tones complete whole cycles in that second,
  // so cycling back to packet 0 continues the waveform without a jump.
  for (std::size_t i = 0; i < 100; ++i) v.push_back(stereo_packet(rate, i));
  return v;
}

void BM_EngineOneHour(benchmark::State& state) {
  const auto kRate = static_cast<std::uint32_t>(state.range(0));
  const auto input = packets(kRate);
  double seconds = 0;
  std::uint64_t out_frames = 0;
  for (auto _ : state) {
    // All engine parts are built fresh inside the timed loop, but t0 is taken after set-up, so
    // construction is not measured.
    auto [tx, rx] = korva::channel<DeviceMessage>();
    auto shared = std::make_shared<EngineShared>(tx, korva::real_clock());
    // The ring holds 2 × rate slots, many times one packet's 2 × rate/100 floats. It is emptied
    // after every callback.
    auto [producer, consumer] = AudioRing::create(2ull * kRate);
    AudioCallbackState cb{1, 0, std::move(producer), shared, 2};
    auto pipeline = DeliveryPipeline::create(1, kRate, kTarget, kChunk);
    CountingChunks chunks;
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kPackets; ++i) {
      const auto& p = input[i % input.size()];
      audio_callback(cb, SampleSlice{SampleKind::F32, p.data(), p.size()});
      // After each callback, everything readable is taken in up to two regions (the second when
      // the ring wraps), fed to the pipeline and released. This runs the delivery side in lockstep
      // with the producer.
      std::uint64_t n = consumer.readable();
      RingRegion region;
      consumer.read_region(n, region);
      pipeline->feed(region.first, chunks);
      if (!region.second.empty()) pipeline->feed(region.second, chunks);
      consumer.release(n);
    }
    // Flushing pushes out the pipeline's buffered tail, so out_frames includes it.
    pipeline->flush(chunks);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out_frames = chunks.frames;
    benchmark::DoNotOptimize(chunks.last);
  }
  // Real-time factor is wall seconds per second of audio over the hour; below 1 means faster than
  // real time.
  state.counters["rtf"] = seconds / 3600.0;
  state.counters["out_frames"] = static_cast<double>(out_frames);
}
// Each rate runs the full hour exactly once, reported in milliseconds.
BENCHMARK(BM_EngineOneHour)->Arg(48000)->Arg(44100)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SoxrOneHour(benchmark::State& state) {
  const auto kRate = static_cast<std::uint32_t>(state.range(0));
  const std::size_t kPacket = kRate / kPacketsPerSecond;
  const auto input = packets(kRate);
  double seconds = 0;
  std::uint64_t out_frames = 0;
  for (auto _ : state) {
    soxr_error_t err = nullptr;
    // Interleaved float32 in and out, one channel, and the high-quality preset.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t soxr = soxr_create(kRate, kTarget, 1, &err, &io, &q, nullptr);
    if (err) {
      // On creation failure the run is marked as errored and the benchmark returns without
      // counters.
      state.SkipWithError(err);
      return;
    }
    std::vector<float> mono(kPacket);
    // The output buffer matches the input size. At 48 kHz a 480-frame packet yields about 160
    // output frames, so it has room to spare.
    std::vector<float> out(kPacket);
    std::vector<float> chunk;
    chunk.reserve(kChunk);
    std::uint64_t frames = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kPackets; ++i) {
      const auto& p = input[i % input.size()];
      // Averages left and right into mono, the same input the engine path delivers, so both
      // benchmarks resample the same samples.
      for (std::size_t f = 0; f < kPacket; ++f) mono[f] = (-0.0f + p[2 * f] + p[2 * f + 1]) / 2.0f;
      std::size_t done = 0;
      soxr_process(soxr, mono.data(), kPacket, nullptr, out.data(), out.size(), &done);
      // Output is regrouped into 512-frame chunks and counted per full chunk, mirroring the
      // engine's chunking.
      for (std::size_t f = 0; f < done; ++f) {
        chunk.push_back(out[f]);
        if (chunk.size() == kChunk) {
          frames += kChunk;
          benchmark::DoNotOptimize(chunk.data());
          chunk.clear();
        }
      }
    }
    std::size_t done = 0;
    // Null input tells soxr the input has ended. Repeating until nothing comes out drains the
    // filter's delayed samples, which are counted directly.
    do {
      soxr_process(soxr, nullptr, 0, nullptr, out.data(), out.size(), &done);
      frames += done;
    } while (done > 0);
    // Adds the final partial chunk, which never reached 512 frames.
    frames += chunk.size();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out_frames = frames;
    soxr_delete(soxr);
  }
  state.counters["rtf"] = seconds / 3600.0;
  state.counters["out_frames"] = static_cast<double>(out_frames);
}
BENCHMARK(BM_SoxrOneHour)->Arg(48000)->Arg(44100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
