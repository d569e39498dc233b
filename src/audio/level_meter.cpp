/*
 * Turns samples into 16 band levels between 0 and 1 for a meter. feed gathers at least 512
 * samples, removes their mean, applies the Hann window built in the constructor, runs forward_fft
 * and averages bin power over the ranges from level_band_table. Each result uses up everything
 * gathered, including samples past the window.
 */
#include "audio/level_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korva::audio {

// Band edges grow with k²: edge(k) = 400 + 3600·(k/16)² Hz, and a bin is f·512/16000 rounded down.
// So band 0 is bins [12, 13) and band 15 is [114, 128). A band that would be empty is widened to
// one bin, and 256 caps both ends.
std::array<std::pair<std::size_t, std::size_t>, kLevelBands> level_band_table() {
  std::array<std::pair<std::size_t, std::size_t>, kLevelBands> bands{};
  auto edge = [](std::size_t k) {
    float t = static_cast<float>(k) / static_cast<float>(kLevelBands);
    return 400.0f + 3600.0f * t * t;
  };
  auto bin = [](float f) { return static_cast<std::size_t>(f * 512.0f / 16000.0f); };
  for (std::size_t k = 0; k < kLevelBands; ++k) {
    std::size_t lo = bin(edge(k));
    std::size_t hi = bin(edge(k + 1));
    if (hi <= lo) hi = lo + 1;
    bands[k] = {std::min<std::size_t>(lo, 256), std::min<std::size_t>(hi, 256)};
  }
  return bands;
}

// A bit-reversal permutation comes first, then radix-2 butterflies with twiddles e^(-2πik/len)
// computed in double.
void forward_fft(std::vector<std::complex<float>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        std::complex<float> w(static_cast<float>(std::cos(angle * k)), static_cast<float>(std::sin(angle * k)));
        std::complex<float> u = a[i + k];
        std::complex<float> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

LevelVisualizer::LevelVisualizer() : window_(kLevelWindow), bands_(level_band_table()), spectrum_(kLevelWindow) {
  for (std::size_t i = 0; i < kLevelWindow; ++i)
    window_[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 512.0f));
  accumulation_.reserve(1024);
}

std::optional<std::vector<float>> LevelVisualizer::feed(std::span<const float> samples) {
  accumulation_.insert(accumulation_.end(), samples.begin(), samples.end());
  if (accumulation_.size() < kLevelWindow) return std::nullopt;
  float mean = 0;
  for (std::size_t i = 0; i < kLevelWindow; ++i) mean += accumulation_[i];
  mean /= static_cast<float>(kLevelWindow);
  for (std::size_t i = 0; i < kLevelWindow; ++i) spectrum_[i] = {(accumulation_[i] - mean) * window_[i], 0.0f};
  forward_fft(spectrum_);
  std::vector<float> levels(kLevelBands, 0.0f);
  for (std::size_t k = 0; k < kLevelBands; ++k) {
    auto [lo, hi] = bands_[k];
    if (lo >= hi) continue;
    float p = 0;
    for (std::size_t b = lo; b < hi; ++b) p += std::norm(spectrum_[b]);
    p /= static_cast<float>(hi - lo);
    // Near-zero power is pinned at -80 dB. -68 dB maps to 0, and levels saturate from about -38.8
    // dB, where 1.3·x reaches 1. For example, -49 dB gives 0.5, then 0.65, then about 0.74.
    float db = p <= 1e-12f ? -80.0f : 20.0f * std::log10(std::sqrt(p) / 512.0f);
    float x = std::clamp((db + 68.0f) / 38.0f, 0.0f, 1.0f) * 1.3f;
    levels[k] = std::clamp(std::pow(x, 0.7f), 0.0f, 1.0f);
  }
  // Smoothing runs in place, left to right, so each band mixes with an already smoothed left
  // neighbour; the outer two bands stay as computed.
  for (std::size_t k = 1; k + 1 < kLevelBands; ++k)
    levels[k] = 0.15f * levels[k - 1] + 0.7f * levels[k] + 0.15f * levels[k + 1];
  accumulation_.clear();
  return levels;
}

}  // namespace korva::audio
