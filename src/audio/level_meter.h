// The level meter of a take: 16 band levels of a 512-sample analysis window,
// for the recording overlay.
#pragma once

#include <array>
#include <complex>
#include <optional>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace korva::audio {

inline constexpr std::size_t kLevelWindow = 512;
inline constexpr std::size_t kLevelBands = 16;

// Bin ranges [lo, hi) of the 16 bands between 400 Hz and 4000 Hz.
std::array<std::pair<std::size_t, std::size_t>, kLevelBands> level_band_table();

class LevelVisualizer {
 public:
  LevelVisualizer();
  // Adds samples; returns the 16 levels when a 512-sample window filled up
  // (samples beyond the window are discarded with it).
  std::optional<std::vector<float>> feed(std::span<const float> samples);

 private:
  std::vector<float> window_;
  std::array<std::pair<std::size_t, std::size_t>, kLevelBands> bands_;
  std::vector<std::complex<float>> spectrum_;
  std::vector<float> accumulation_;
};

// In-place forward FFT of a power-of-two length, in natural bin order.
void forward_fft(std::vector<std::complex<float>>& data);

}  // namespace korva::audio
