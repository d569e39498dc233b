#include "capture/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include <fmt/format.h>
#include <kiss_fftr.h>

namespace korva::capture {

namespace {

// Largest prime factor of n (n >= 1).
std::uint64_t largest_prime_factor(std::uint64_t n) {
  std::uint64_t largest = 1;
  for (std::uint64_t p = 2; p * p <= n; ++p) {
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  }
  return n > 1 ? std::max(largest, n) : largest;
}

// The FFT's cost grows with the largest prime factor of its length; beyond
// this the per-block work would no longer keep up with real time.
constexpr std::uint64_t kMaxPrimeFactor = 1000;

// Half-width of the squared Blackman-Harris window's main lobe, in bins of the
// filter length: the transition band is centred on the cutoff and this wide on
// each side, so the cutoff sits this far below the lower Nyquist frequency.
constexpr double kTransitionBins = 6.0;

struct FftrDeleter {
  void operator()(kiss_fftr_state* s) const { kiss_fftr_free(s); }
};
using FftrPtr = std::unique_ptr<kiss_fftr_state, FftrDeleter>;

}  // namespace

struct FftResampler::Impl {
  std::uint64_t fft_in = 0;   // transform length at the input rate
  std::uint64_t fft_out = 0;  // the same span at the output rate
  FftrPtr forward;
  FftrPtr inverse;
  std::vector<kiss_fft_cpx> filter;  // spectrum of the scaled filter, fft_in / 2 + 1 bins
  std::vector<std::vector<float>> gathered;  // per channel, deinterleaved input
  std::vector<std::size_t> gathered_len;
  std::vector<std::vector<float>> overlap;   // per channel, fft_out - output block
  std::vector<float> time_in;                // fft_in
  std::vector<kiss_fft_cpx> freq_in;         // fft_in / 2 + 1
  std::vector<kiss_fft_cpx> freq_out;        // fft_out / 2 + 1
  std::vector<float> time_out;               // fft_out
  std::vector<float> block_out;              // output block, one channel
};

std::expected<std::unique_ptr<FftResampler>, std::string> FftResampler::create(
    std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk_frames,
    std::size_t channels) {
  if (input_rate == 0) return std::unexpected(std::string("input sample rate must be above 0"));
  if (output_rate == 0) return std::unexpected(std::string("output sample rate must be above 0"));
  if (channels == 0) return std::unexpected(std::string("channel count must be above 0"));
  if (chunk_frames == 0) return std::unexpected(std::string("input chunk must be above 0 frames"));

  std::uint64_t g = std::gcd(input_rate, output_rate);
  std::uint64_t in_unit = input_rate / g;
  std::uint64_t out_unit = output_rate / g;
  std::uint64_t k = std::max<std::uint64_t>(1, (chunk_frames + in_unit - 1) / in_unit);
  std::uint64_t block_in = k * in_unit;
  std::uint64_t block_out = k * out_unit;
  // The transform length: at least two input blocks (so that one block
  // convolved with the filter never wraps around), a whole number of rate
  // units so that the output transform has a whole length too, and of small
  // prime factors where one is near, which this FFT handles fastest.
  std::uint64_t units = 2 * k;
  std::uint64_t best_score = ~0ull;
  for (std::uint64_t j = 2 * k; j <= 4 * k; ++j) {
    std::uint64_t mi = j * in_unit, mo = j * out_unit;
    if (mi % 2 != 0 || mo % 2 != 0) continue;
    std::uint64_t score = std::max(largest_prime_factor(mi / 2), largest_prime_factor(mo / 2));
    if (score < best_score) {
      best_score = score;
      units = j;
    }
    if (score <= 5) break;
  }
  if (best_score > kMaxPrimeFactor) {
    return std::unexpected(fmt::format(
        "{} Hz to {} Hz needs transforms of {} and {} points, whose prime factor {} is above "
        "the supported {}",
        input_rate, output_rate, units * in_unit, units * out_unit, best_score, kMaxPrimeFactor));
  }
  const std::uint64_t fft_in = units * in_unit;
  const std::uint64_t fft_out = units * out_unit;

  auto impl = std::make_unique<Impl>();
  impl->fft_in = fft_in;
  impl->fft_out = fft_out;
  impl->forward.reset(kiss_fftr_alloc(static_cast<int>(fft_in), 0, nullptr, nullptr));
  impl->inverse.reset(kiss_fftr_alloc(static_cast<int>(fft_out), 1, nullptr, nullptr));
  if (!impl->forward || !impl->inverse) {
    return std::unexpected(std::string("cannot set up the FFT"));
  }

  // Windowed-sinc low-pass of block_in + 1 taps centred on block_in / 2, so that
  // the delay is exactly half an input block (half an output block at the
  // output rate).
  const double n_in = static_cast<double>(block_in);
  const double nyquist_low = std::min(input_rate, output_rate) / 2.0;  // Hz
  const double margin = kTransitionBins * static_cast<double>(input_rate) / n_in;  // Hz
  const double fc = std::max(nyquist_low - margin, nyquist_low * 0.5) / input_rate;  // cycles/sample
  std::vector<double> taps(block_in + 1);
  const double centre = n_in / 2.0;
  double sum = 0.0;
  for (std::size_t n = 0; n <= block_in; ++n) {
    double phase = 2.0 * std::numbers::pi * static_cast<double>(n) / n_in;
    double bh = 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) -
                0.01168 * std::cos(3 * phase);
    double x = static_cast<double>(n) - centre;
    double sinc = x == 0.0 ? 2.0 * fc
                           : std::sin(2.0 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
    taps[n] = bh * bh * sinc;
    sum += taps[n];
  }
  // Unity gain at DC, with the inverse transform's length scaling folded in.
  const double scale = 1.0 / (sum * static_cast<double>(fft_in));
  std::vector<float> filter_time(fft_in, 0.0f);
  for (std::size_t n = 0; n <= block_in; ++n) filter_time[n] = static_cast<float>(taps[n] * scale);
  impl->filter.resize(fft_in / 2 + 1);
  kiss_fftr(impl->forward.get(), filter_time.data(), impl->filter.data());

  impl->gathered.assign(channels, std::vector<float>(block_in - 1 + chunk_frames, 0.0f));
  impl->gathered_len.assign(channels, 0);
  impl->overlap.assign(channels, std::vector<float>(fft_out - block_out, 0.0f));
  impl->time_in.assign(fft_in, 0.0f);
  impl->freq_in.assign(fft_in / 2 + 1, kiss_fft_cpx{0, 0});
  impl->freq_out.assign(fft_out / 2 + 1, kiss_fft_cpx{0, 0});
  impl->time_out.assign(fft_out, 0.0f);
  impl->block_out.assign(block_out, 0.0f);
  return std::unique_ptr<FftResampler>(
      new FftResampler(std::move(impl), chunk_frames, block_in, block_out, channels));
}

FftResampler::FftResampler(std::unique_ptr<Impl> impl, std::size_t chunk, std::size_t block_in,
                           std::size_t block_out, std::size_t channels)
    : impl_(std::move(impl)),
      chunk_(chunk),
      block_in_(block_in),
      block_out_(block_out),
      channels_(channels) {}

FftResampler::~FftResampler() = default;

std::size_t FftResampler::max_output_frames() const {
  return ((block_in_ - 1 + chunk_) / block_in_) * block_out_;
}

void FftResampler::reset() {
  for (auto& len : impl_->gathered_len) len = 0;
  for (auto& o : impl_->overlap) std::fill(o.begin(), o.end(), 0.0f);
}

void FftResampler::run_block(std::size_t channel, float* out) {
  Impl& m = *impl_;
  std::vector<float>& src = m.gathered[channel];
  std::copy_n(src.begin(), block_in_, m.time_in.begin());
  std::fill(m.time_in.begin() + static_cast<std::ptrdiff_t>(block_in_), m.time_in.end(), 0.0f);
  kiss_fftr(m.forward.get(), m.time_in.data(), m.freq_in.data());

  // Filter, then keep the bins the output rate can carry; the filter has
  // already removed what lies above the lower of the two Nyquist frequencies.
  const std::size_t bins_in = m.fft_in / 2;
  const std::size_t bins_out = m.fft_out / 2;
  const std::size_t keep = std::min(bins_in, bins_out);
  for (std::size_t k = 0; k <= keep; ++k) {
    const kiss_fft_cpx a = m.freq_in[k];
    const kiss_fft_cpx b = m.filter[k];
    m.freq_out[k] = kiss_fft_cpx{a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
  }
  for (std::size_t k = keep + 1; k <= bins_out; ++k) m.freq_out[k] = kiss_fft_cpx{0, 0};
  m.freq_out[bins_out].i = 0.0f;  // the Nyquist bin of a real signal is real
  kiss_fftri(m.inverse.get(), m.freq_out.data(), m.time_out.data());

  // Overlap-add: this block's first output block is complete; the rest of
  // its span carries over into the next blocks.
  std::vector<float>& overlap = m.overlap[channel];
  const std::size_t carry = overlap.size();
  for (std::size_t i = 0; i < block_out_; ++i) {
    out[i] = m.time_out[i] + (i < carry ? overlap[i] : 0.0f);
  }
  for (std::size_t i = 0; i < carry; ++i) {
    float older = block_out_ + i < carry ? overlap[block_out_ + i] : 0.0f;
    overlap[i] = m.time_out[block_out_ + i] + older;
  }

  // Shift the rest of the gathered input down.
  std::size_t& len = m.gathered_len[channel];
  std::copy(src.begin() + static_cast<std::ptrdiff_t>(block_in_),
            src.begin() + static_cast<std::ptrdiff_t>(len), src.begin());
  len -= block_in_;
}

std::expected<std::size_t, std::string> FftResampler::process(const float* input,
                                                              std::size_t frames, float* output,
                                                              std::size_t output_frames) {
  if (frames > chunk_) {
    return std::unexpected(
        fmt::format("{} input frames given where a pass takes at most {}", frames, chunk_));
  }
  Impl& m = *impl_;
  const std::size_t blocks = (m.gathered_len[0] + chunk_) / block_in_;
  if (blocks * block_out_ > output_frames) {
    return std::unexpected(fmt::format("output room for {} frames where {} are needed",
                                       output_frames, blocks * block_out_));
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    std::vector<float>& dst = m.gathered[c];
    std::size_t& len = m.gathered_len[c];
    for (std::size_t i = 0; i < frames; ++i) dst[len + i] = input[i * channels_ + c];
    std::fill_n(dst.begin() + static_cast<std::ptrdiff_t>(len + frames), chunk_ - frames, 0.0f);
    len += chunk_;
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    float* out_block = output + b * block_out_ * channels_;
    for (std::size_t c = 0; c < channels_; ++c) {
      if (channels_ == 1) {
        run_block(c, out_block);
      } else {
        run_block(c, m.block_out.data());
        for (std::size_t i = 0; i < block_out_; ++i) out_block[i * channels_ + c] = m.block_out[i];
      }
    }
  }
  return blocks * block_out_;
}

}  // namespace korva::capture
