// FLAC encoding of a 10-minute take for upload, next to sox encoding the same
// samples from a WAV file (process start and file I/O included, as a user of
// sox would pay them). Goal: the upload encoding takes at most 1.5 times as
// long as sox.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "online/upload_audio.h"

namespace {

constexpr std::size_t kTenMinutes = 10 * 60 * 16000;

// Voice-like audio: a gliding fundamental with harmonics, syllable-rate
// loudness changes and a little noise.
const std::vector<float>& take() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kTenMinutes);
    std::uint32_t noise = 12345;
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      double t = static_cast<double>(i) / 16000.0;
      double f0 = 140.0 + 40.0 * std::sin(2 * M_PI * 0.3 * t);
      phase += 2 * M_PI * f0 / 16000.0;
      double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
      double voice = 0.5 * std::sin(phase) + 0.25 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase);
      noise = noise * 1664525u + 1013904223u;
      double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
      s[i] = static_cast<float>(0.6 * envelope * voice + hiss);
    }
    return s;
  }();
  return samples;
}

void BM_UploadFlac10Minutes(benchmark::State& state) {
  const auto& samples = take();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto audio = korva::online::encode_upload_audio(samples, true);
    bytes = audio.bytes.size();
    benchmark::DoNotOptimize(audio.bytes.data());
  }
  state.counters["flac_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UploadFlac10Minutes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SoxFlac10Minutes(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / fmt::format("korva-flac-bench-{}", ::getpid());
  fs::create_directories(dir);
  auto wav = korva::online::wav_bytes(take());
  std::ofstream(dir / "take.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  std::string command = fmt::format("sox -q '{}' '{}'", (dir / "take.wav").string(), (dir / "take.flac").string());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
  }
  std::error_code ec;
  state.counters["flac_bytes"] = static_cast<double>(fs::file_size(dir / "take.flac", ec));
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_SoxFlac10Minutes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
