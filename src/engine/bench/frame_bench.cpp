// Throughput of the worker frames: 60 minutes of 16 kHz audio written as one
// Run request frame (samples copied into it, or shared with it) into a pipe by
// one thread and read back by another, next to
// the same bytes moved by a plain memcpy into a buffer, one write-all and plain
// reads into a buffer. The difference is what framing costs beyond the pipe.
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "engine/protocol/frame.h"

namespace {

using namespace korva::engine;

constexpr std::size_t kSamples = std::size_t(60) * 60 * 16000;  // one hour at 16 kHz
constexpr std::size_t kAudioBytes = kSamples * 4;

const std::vector<float>& hour_of_audio() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kSamples);
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = 0.5f * std::sin(float(k % 16000) * 0.0785f);
    return s;
  }();
  return samples;
}

struct PipeFds {
  PipeFds() {
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    // A larger pipe, the same for both benchmarks; ignored where not allowed.
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  }
  ~PipeFds() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

void BM_FrameThroughPipe(benchmark::State& state) {
  const std::vector<float>& samples = hour_of_audio();
  // One for all frames, as the worker's reader has for its life.
  auto recycler = std::make_shared<SampleRecycler>();
  for (auto _ : state) {
    PipeFds pipe;
    std::thread writer([&] {
      auto frame = encode_request_frame(RunRequest{}, samples);
      if (!frame || !write_frame(pipe.fds[1], *frame)) std::abort();
      pipe.close_write();
    });
    FrameInput in(pipe.fds[0], 8192, recycler);
    auto read = read_request_frame(in);
    writer.join();
    if (!read || !*read || (*read)->samples.size() != kSamples) {
      state.SkipWithError("frame did not arrive whole");
      break;
    }
    benchmark::DoNotOptimize((*read)->samples.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAudioBytes));
}

// The same frame carrying the samples without copying them, as the supervisor
// sends a transcription's audio.
void BM_SharedFrameThroughPipe(benchmark::State& state) {
  const auto samples = std::make_shared<const std::vector<float>>(hour_of_audio());
  auto recycler = std::make_shared<SampleRecycler>();
  for (auto _ : state) {
    PipeFds pipe;
    std::thread writer([&] {
      auto frame = encode_request_frame_sharing(RunRequest{}, samples);
      if (!frame || !write_frame(pipe.fds[1], *frame)) std::abort();
      pipe.close_write();
    });
    FrameInput in(pipe.fds[0], 8192, recycler);
    auto read = read_request_frame(in);
    writer.join();
    if (!read || !*read || (*read)->samples.size() != kSamples) {
      state.SkipWithError("frame did not arrive whole");
      break;
    }
    benchmark::DoNotOptimize((*read)->samples.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAudioBytes));
}

// The same bytes without framing: memcpy into a fresh buffer, one write-all,
// plain reads into a fresh buffer. `Alloc` chooses how the buffers are made.
template <class Alloc>
void memcpy_and_write(benchmark::State& state, Alloc alloc) {
  const std::vector<float>& samples = hour_of_audio();
  for (auto _ : state) {
    PipeFds pipe;
    std::thread writer([&] {
      auto buffer = alloc(kAudioBytes);
      std::memcpy(buffer.get(), samples.data(), kAudioBytes);
      if (!write_all_bytes(pipe.fds[1], {buffer.get(), kAudioBytes})) std::abort();
      pipe.close_write();
    });
    auto received = alloc(kAudioBytes);
    std::size_t got = 0;
    while (got < kAudioBytes) {
      ssize_t n = ::read(pipe.fds[0], received.get() + got, kAudioBytes - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    writer.join();
    if (got != kAudioBytes) {
      state.SkipWithError("bytes did not arrive whole");
      break;
    }
    benchmark::DoNotOptimize(received.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAudioBytes));
}

// Buffers from the default allocator (4 KiB pages, faulted in on first touch).
void BM_MemcpyAndWriteThroughPipe(benchmark::State& state) {
  memcpy_and_write(state, [](std::size_t n) { return std::make_unique_for_overwrite<std::uint8_t[]>(n); });
}

// Buffers from the frame allocator, so that only the framing itself differs.
void BM_MemcpyAndWriteFrameAllocator(benchmark::State& state) {
  memcpy_and_write(state, [](std::size_t n) {
    return std::unique_ptr<std::uint8_t[], detail::FrameMemoryFree>(
        static_cast<std::uint8_t*>(detail::allocate_frame_memory(n)));
  });
}

// The pipe alone: the same bytes written from and read into buffers that were
// touched before, so no page faults and no copy beyond the kernel's.
void BM_PipeOnlyWarmBuffers(benchmark::State& state) {
  const std::vector<float>& samples = hour_of_audio();
  std::vector<std::uint8_t> received(kAudioBytes);
  for (auto _ : state) {
    PipeFds pipe;
    std::thread writer([&] {
      if (!write_all_bytes(pipe.fds[1], {reinterpret_cast<const std::uint8_t*>(samples.data()),
                                         kAudioBytes}))
        std::abort();
      pipe.close_write();
    });
    std::size_t got = 0;
    while (got < kAudioBytes) {
      ssize_t n = ::read(pipe.fds[0], received.data() + got, kAudioBytes - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    writer.join();
    if (got != kAudioBytes) {
      state.SkipWithError("bytes did not arrive whole");
      break;
    }
    benchmark::DoNotOptimize(received.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAudioBytes));
}

BENCHMARK(BM_FrameThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SharedFrameThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MemcpyAndWriteThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MemcpyAndWriteFrameAllocator)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipeOnlyWarmBuffers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
