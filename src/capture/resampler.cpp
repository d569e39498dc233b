#include "capture/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "capture/fft.h"
#include "capture/vec4.h"

namespace korva::capture {

namespace {

using vec::load;
using vec::store;
using vec::v4;
using vec::v4i;
constexpr std::size_t kLanes = vec::kLanes;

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

// Lengths whose prime factors all have their own butterflies.
constexpr std::uint64_t kFastPrimeFactor = 7;

// Half-width of the squared Blackman-Harris window's main lobe, in bins of the
// filter length: the transition band is centred on the cutoff and this wide on
// each side, so the cutoff sits this far below the lower Nyquist frequency.
constexpr double kTransitionBins = 6.0;

// Work a point of a real transform's length outside the complex transform:
// splitting the spectrum, the filter, the overlap-add.
constexpr double kLinearCostPerPoint = 3.0;

struct Lengths {
  std::uint64_t units = 0;  // rate units in a transform
  std::uint64_t score = 0;  // largest prime factor of the two half lengths
};

// The transform spans `units` rate units: at least two input blocks (so that
// one block convolved with the filter, block + taps - 1 points, never wraps
// around) and at most four, with an even length at both rates so that each
// real transform is a complex one of half the length. Among spans whose half
// lengths have no prime factor beyond the fast butterflies the cheapest is
// taken; without one, the span with the smallest largest prime factor.
Lengths choose_lengths(std::uint64_t k, std::uint64_t in_unit, std::uint64_t out_unit) {
  Lengths fallback{2 * k, ~0ull};
  Lengths fast{};
  double fast_cost = 0;
  for (std::uint64_t j = 2 * k; j <= 4 * k; ++j) {
    const std::uint64_t mi = j * in_unit, mo = j * out_unit;
    if (mi % 2 != 0 || mo % 2 != 0) continue;
    const std::uint64_t score =
        std::max(largest_prime_factor(mi / 2), largest_prime_factor(mo / 2));
    if (score < fallback.score) fallback = {j, score};
    if (score > kFastPrimeFactor) continue;
    const double cost = SplitFft::cost(mi / 2) + SplitFft::cost(mo / 2) +
                        kLinearCostPerPoint * static_cast<double>(mi / 2 + mo / 2);
    if (fast.units == 0 || cost < fast_cost) {
      fast = {j, score};
      fast_cost = cost;
    }
  }
  return fast.units != 0 ? fast : fallback;
}

// The spectrum of a real signal of length 2M from the length-M transform Z
// of its even samples as real parts and odd ones as imaginary parts, times
// two: 2 X[k] = (Z[k] + conj Z[M-k]) + f[k] (Z[k] - conj Z[M-k]) with
// f[k] = -i e^(-2 pi i k / 2M) and Z[M] = Z[0]; here multiplied by h[k], for
// k = 0 .. last (last <= M). The reversed partner is read four lanes at a time.
void split_real_spectrum(const float* zr, const float* zi, std::size_t half, const float* fr,
                         const float* fi, const float* hr, const float* hi, std::size_t last,
                         float* yr, float* yi) {
  auto one = [&](std::size_t k) {
    const std::size_t at = k == half ? 0 : k;
    const std::size_t kk = k == 0 ? 0 : half - k;
    const float ar = zr[at] + zr[kk], ai = zi[at] - zi[kk];
    const float dr = zr[at] - zr[kk], di = zi[at] + zi[kk];
    const float xr = ar + (fr[k] * dr - fi[k] * di);
    const float xi = ai + (fr[k] * di + fi[k] * dr);
    yr[k] = xr * hr[k] - xi * hi[k];
    yi[k] = xr * hi[k] + xi * hr[k];
  };
  one(0);
  std::size_t k = 1;
  // Partners half-k-3 .. half-k stay at or above 1 while k + 3 < half.
  for (; k + kLanes - 1 <= last && k + kLanes - 1 < half; k += kLanes) {
    const v4 pr = vec::reverse(load(zr + half - k - 3));
    const v4 pi = vec::reverse(load(zi + half - k - 3));
    const v4 qr = load(zr + k), qi = load(zi + k);
    const v4 ar = qr + pr, ai = qi - pi;
    const v4 dr = qr - pr, di = qi + pi;
    const v4 f_r = load(fr + k), f_i = load(fi + k);
    const v4 xr = ar + (f_r * dr - f_i * di);
    const v4 xi = ai + (f_r * di + f_i * dr);
    const v4 h_r = load(hr + k), h_i = load(hi + k);
    store(yr + k, xr * h_r - xi * h_i);
    store(yi + k, xr * h_i + xi * h_r);
  }
  for (; k <= last; ++k) one(k);
}

// The input of the length-M inverse transform whose output holds a real
// signal of length 2M in its even (real) and odd (imaginary) parts, from
// that signal's spectrum Y[0 .. M]:
// Z[k] = (Y[k] + conj Y[M-k]) + g[k] (Y[k] - conj Y[M-k]), g[k] = i e^(2 pi i k / 2M).
void join_real_spectrum(const float* yr, const float* yi, std::size_t half, const float* gr,
                        const float* gi, float* zr, float* zi) {
  auto one = [&](std::size_t k) {
    const std::size_t kk = half - k;
    const float sr = yr[k] + yr[kk], si = yi[k] - yi[kk];
    const float dr = yr[k] - yr[kk], di = yi[k] + yi[kk];
    zr[k] = sr + (gr[k] * dr - gi[k] * di);
    zi[k] = si + (gr[k] * di + gi[k] * dr);
  };
  std::size_t k = 0;
  for (; k + kLanes <= half; k += kLanes) {
    const v4 pr = vec::reverse(load(yr + half - k - 3));
    const v4 pi = vec::reverse(load(yi + half - k - 3));
    const v4 qr = load(yr + k), qi = load(yi + k);
    const v4 sr = qr + pr, si = qi - pi;
    const v4 dr = qr - pr, di = qi + pi;
    const v4 g_r = load(gr + k), g_i = load(gi + k);
    store(zr + k, sr + (g_r * dr - g_i * di));
    store(zi + k, si + (g_r * di + g_i * dr));
  }
  for (; k < half; ++k) one(k);
}

// Writes `count` samples, one every `stride` floats from `x`, as positions
// pos.. of a signal kept as even samples in `re` and odd ones in `im`.
void write_split(float* re, float* im, std::size_t pos, const float* x, std::size_t count,
                 std::size_t stride) {
  std::size_t i = 0;
  if (count > 0 && pos % 2 == 1) {
    im[pos / 2] = x[0];
    i = 1;
    ++pos;
  }
  float* r = re + pos / 2;
  float* m = im + pos / 2;
  std::size_t pair = 0;
  if (stride == 1) {
    for (; i + 2 * kLanes <= count; i += 2 * kLanes, pair += kLanes) {
      const v4 a = load(x + i), b = load(x + i + kLanes);
      store(r + pair, __builtin_shuffle(a, b, v4i{0, 2, 4, 6}));
      store(m + pair, __builtin_shuffle(a, b, v4i{1, 3, 5, 7}));
    }
  }
  for (; i + 2 <= count; i += 2, ++pair) {
    r[pair] = x[i * stride];
    m[pair] = x[(i + 1) * stride];
  }
  if (i < count) r[pair] = x[i * stride];
}

}  // namespace

struct FftResampler::Impl {
  std::size_t half_in = 0;   // the input transform's length over two
  std::size_t half_out = 0;  // the output transform's length over two
  std::size_t keep = 0;      // the highest bin carried over
  SplitFft forward{1};
  SplitFft inverse{1};
  std::vector<float> filter_re, filter_im;  // bins 0..keep: the filter's spectrum, scaled
  std::vector<float> split_re, split_im;    // bins 0..keep: f[k] of split_real_spectrum
  std::vector<float> join_re, join_im;      // bins 0..half_out-1: g[k] of join_real_spectrum

  // Input blocks in the making, per channel two of them (one fills while the
  // other waits for its pass to end), each as half_in even samples then
  // half_in odd ones. Nothing is ever written past the block, so the padding
  // up to the transform length stays zero.
  std::vector<float> input;
  std::size_t filling = 0;      // the buffer being filled
  std::size_t position = 0;     // frames in it
  bool block_ready = false;     // the other buffer holds a whole block
  std::size_t pass_frames = 0;  // whole frames taken in this pass
  std::size_t next_channel = 0; // of a frame begun but not finished

  std::vector<float> overlap;  // per channel, fft_out: the output span still being summed
  std::vector<float> z_re, z_im, y_re, y_im, w_re, w_im, t_re, t_im;

  float* input_re(std::size_t channel, std::size_t buffer) {
    return input.data() + (channel * 2 + buffer) * 2 * half_in;
  }
  float* input_im(std::size_t channel, std::size_t buffer) {
    return input_re(channel, buffer) + half_in;
  }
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
  const Lengths lengths = choose_lengths(k, in_unit, out_unit);
  if (lengths.score > kMaxPrimeFactor) {
    return std::unexpected(fmt::format(
        "{} Hz to {} Hz needs transforms of {} and {} points, whose prime factor {} is above "
        "the supported {}",
        input_rate, output_rate, lengths.units * in_unit, lengths.units * out_unit, lengths.score,
        kMaxPrimeFactor));
  }
  const std::uint64_t fft_in = lengths.units * in_unit;
  const std::uint64_t fft_out = lengths.units * out_unit;

  auto impl = std::make_unique<Impl>();
  Impl& m = *impl;
  m.half_in = fft_in / 2;
  m.half_out = fft_out / 2;
  // Filter, then keep the bins the output rate can carry; the filter has
  // already removed what lies above the lower of the two Nyquist frequencies.
  m.keep = std::min(m.half_in, m.half_out);
  m.forward = SplitFft(m.half_in);
  m.inverse = SplitFft(m.half_out);

  m.split_re.resize(m.keep + 1);
  m.split_im.resize(m.keep + 1);
  for (std::size_t b = 0; b <= m.keep; ++b) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(b) / static_cast<double>(fft_in);
    m.split_re[b] = static_cast<float>(-std::sin(a));
    m.split_im[b] = static_cast<float>(-std::cos(a));
  }
  m.join_re.resize(m.half_out);
  m.join_im.resize(m.half_out);
  for (std::size_t b = 0; b < m.half_out; ++b) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(b) / static_cast<double>(fft_out);
    m.join_re[b] = static_cast<float>(-std::sin(a));
    m.join_im[b] = static_cast<float>(std::cos(a));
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
  {
    std::vector<float> even(m.half_in), odd(m.half_in), zr(m.half_in), zi(m.half_in);
    write_split(even.data(), odd.data(), 0, filter_time.data(), fft_in, 1);
    m.forward.forward(even.data(), odd.data(), zr.data(), zi.data());
    // The split yields twice the spectrum; the running blocks are doubled by
    // it too, so the filter carries a quarter.
    std::vector<float> quarter(m.keep + 1, 0.25f), none(m.keep + 1, 0.0f);
    m.filter_re.resize(m.keep + 1);
    m.filter_im.resize(m.keep + 1);
    split_real_spectrum(zr.data(), zi.data(), m.half_in, m.split_re.data(), m.split_im.data(),
                        quarter.data(), none.data(), m.keep, m.filter_re.data(), m.filter_im.data());
  }

  m.input.assign(channels * 2 * 2 * m.half_in, 0.0f);
  m.overlap.assign(channels * fft_out, 0.0f);
  m.z_re.assign(m.half_in, 0.0f);
  m.z_im.assign(m.half_in, 0.0f);
  m.y_re.assign(m.half_out + 1, 0.0f);
  m.y_im.assign(m.half_out + 1, 0.0f);
  m.w_re.assign(m.half_out, 0.0f);
  m.w_im.assign(m.half_out, 0.0f);
  m.t_re.assign(m.half_out, 0.0f);
  m.t_im.assign(m.half_out, 0.0f);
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

std::size_t FftResampler::pass_frames() const { return impl_->pass_frames; }

void FftResampler::reset() {
  Impl& m = *impl_;
  m.filling = 0;
  m.position = 0;
  m.block_ready = false;
  m.pass_frames = 0;
  m.next_channel = 0;
  std::fill(m.overlap.begin(), m.overlap.end(), 0.0f);
}

void FftResampler::run_block(std::size_t channel, std::size_t buffer, float* out) {
  Impl& m = *impl_;
  m.forward.forward(m.input_re(channel, buffer), m.input_im(channel, buffer), m.z_re.data(),
                    m.z_im.data());
  split_real_spectrum(m.z_re.data(), m.z_im.data(), m.half_in, m.split_re.data(),
                      m.split_im.data(), m.filter_re.data(), m.filter_im.data(), m.keep,
                      m.y_re.data(), m.y_im.data());
  std::fill(m.y_re.begin() + static_cast<std::ptrdiff_t>(m.keep) + 1, m.y_re.end(), 0.0f);
  std::fill(m.y_im.begin() + static_cast<std::ptrdiff_t>(m.keep) + 1, m.y_im.end(), 0.0f);
  m.y_im[m.half_out] = 0.0f;  // the Nyquist bin of a real signal is real
  join_real_spectrum(m.y_re.data(), m.y_im.data(), m.half_out, m.join_re.data(), m.join_im.data(),
                     m.w_re.data(), m.w_im.data());
  m.inverse.inverse(m.w_re.data(), m.w_im.data(), m.t_re.data(), m.t_im.data());

  // Overlap-add: the span's first output block is complete; the rest carries
  // over into the next blocks.
  const std::size_t span = 2 * m.half_out;
  float* acc = m.overlap.data() + channel * span;
  std::size_t n = 0;
  for (; n + kLanes <= m.half_out; n += kLanes) {
    const v4 even = load(m.t_re.data() + n), odd = load(m.t_im.data() + n);
    store(acc + 2 * n, load(acc + 2 * n) + __builtin_shuffle(even, odd, v4i{0, 4, 1, 5}));
    store(acc + 2 * n + kLanes,
          load(acc + 2 * n + kLanes) + __builtin_shuffle(even, odd, v4i{2, 6, 3, 7}));
  }
  for (; n < m.half_out; ++n) {
    acc[2 * n] += m.t_re[n];
    acc[2 * n + 1] += m.t_im[n];
  }
  if (channels_ == 1) {
    std::copy_n(acc, block_out_, out);
  } else {
    for (std::size_t i = 0; i < block_out_; ++i) out[i * channels_ + channel] = acc[i];
  }
  std::copy(acc + block_out_, acc + span, acc);
  std::fill(acc + span - block_out_, acc + span, 0.0f);
}

std::size_t FftResampler::add_input(const float* samples, std::size_t count) {
  Impl& m = *impl_;
  const std::size_t room = (chunk_ - m.pass_frames) * channels_ - m.next_channel;
  count = std::min(count, room);
  const std::size_t taken = count;
  // Whole frames go in as runs up to the end of the block being filled.
  while (count > 0) {
    if (m.next_channel == 0 && count >= channels_) {
      const std::size_t frames = std::min(count / channels_, block_in_ - m.position);
      for (std::size_t c = 0; c < channels_; ++c) {
        write_split(m.input_re(c, m.filling), m.input_im(c, m.filling), m.position, samples + c,
                    frames, channels_);
      }
      samples += frames * channels_;
      count -= frames * channels_;
      m.position += frames;
      m.pass_frames += frames;
    } else {
      // A frame split between calls, one sample at a time.
      write_split(m.input_re(m.next_channel, m.filling), m.input_im(m.next_channel, m.filling),
                  m.position, samples, 1, 1);
      ++samples;
      --count;
      if (++m.next_channel < channels_) continue;
      m.next_channel = 0;
      ++m.position;
      ++m.pass_frames;
    }
    if (m.position == block_in_) {
      m.block_ready = true;
      m.filling ^= 1;
      m.position = 0;
    }
  }
  return taken;
}

std::size_t FftResampler::pass_output_frames() const {
  const Impl& m = *impl_;
  // A pass is never longer than a block, so it completes at most one.
  const bool completes = m.block_ready || m.position + (chunk_ - m.pass_frames) >= block_in_;
  return completes ? block_out_ : 0;
}

std::expected<std::size_t, std::string> FftResampler::end_pass(float* output,
                                                               std::size_t output_frames) {
  Impl& m = *impl_;
  const std::size_t produced = pass_output_frames();
  if (produced > output_frames) {
    return std::unexpected(fmt::format("output room for {} frames where {} are needed",
                                       output_frames, produced));
  }
  // The rest of the pass is silence.
  static constexpr float kZeros[64] = {};
  while (m.pass_frames < chunk_) {
    const std::size_t samples =
        std::min<std::size_t>(std::size(kZeros), (chunk_ - m.pass_frames) * channels_ - m.next_channel);
    add_input(kZeros, samples);
  }
  if (m.block_ready) {
    for (std::size_t c = 0; c < channels_; ++c) run_block(c, m.filling ^ 1, output);
    m.block_ready = false;
  }
  m.pass_frames = 0;
  return produced;
}

std::expected<std::size_t, std::string> FftResampler::process(const float* input,
                                                              std::size_t frames, float* output,
                                                              std::size_t output_frames) {
  Impl& m = *impl_;
  if (frames > chunk_ - m.pass_frames) {
    return std::unexpected(fmt::format("{} input frames given where a pass takes at most {}",
                                       frames, chunk_ - m.pass_frames));
  }
  if (pass_output_frames() > output_frames) {
    return std::unexpected(fmt::format("output room for {} frames where {} are needed",
                                       output_frames, pass_output_frames()));
  }
  add_input(input, frames * channels_);
  return end_pass(output, output_frames);
}

}  // namespace korva::capture
