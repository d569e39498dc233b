#include "capture/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace korva::capture {
namespace {

struct Rates {
  std::uint32_t in;
  std::uint32_t out;
  std::size_t block_in;
  std::size_t block_out;
  std::size_t delay;
};

TEST(FftResampler, BlockArithmetic) {
  const Rates table[] = {
      {48000, 16000, 1026, 342, 171},  {44100, 16000, 1323, 480, 240},
      {8000, 16000, 1024, 2048, 1024}, {96000, 16000, 1026, 171, 85},
      {22050, 16000, 1323, 960, 480},  {16000, 48000, 1024, 3072, 1536},
  };
  for (const auto& r : table) {
    auto conv = FftResampler::create(r.in, r.out, 1024, 1);
    ASSERT_TRUE(conv) << r.in << " -> " << r.out << ": " << conv.error();
    EXPECT_EQ((*conv)->input_block(), r.block_in) << r.in;
    EXPECT_EQ((*conv)->output_block(), r.block_out) << r.in;
    EXPECT_EQ((*conv)->delay_frames(), r.delay) << r.in;
  }
}

TEST(FftResampler, RefusesImpossibleSetups) {
  EXPECT_FALSE(FftResampler::create(0, 16000, 1024, 1));
  EXPECT_FALSE(FftResampler::create(48000, 0, 1024, 1));
  EXPECT_FALSE(FftResampler::create(48000, 16000, 1024, 0));
  // 48000 and 16001 share no factor: a transform with a large prime length.
  auto odd = FftResampler::create(48000, 16001, 1024, 1);
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().find("prime factor"), std::string::npos) << odd.error();
}

TEST(FftResampler, EachPassEmitsWholeBlocksOnly) {
  auto conv = *FftResampler::create(44100, 16000, 1024, 2);
  std::vector<float> in(2 * 1024, 0.25f);
  std::vector<float> out(2 * conv->max_output_frames());
  std::size_t total_in = 0, total_out = 0;
  for (int pass = 0; pass < 40; ++pass) {
    auto produced = conv->process(in.data(), 1024, out.data(), out.size() / 2);
    ASSERT_TRUE(produced);
    EXPECT_EQ(*produced % 480, 0u);
    total_in += 1024;
    total_out += *produced;
    EXPECT_EQ(total_out, (total_in / 1323) * 480);
  }
  // More than a chunk in one pass is refused.
  std::vector<float> big(2 * 2048);
  EXPECT_FALSE(conv->process(big.data(), 2048, out.data(), out.size() / 2));
}

// Runs `seconds` of a sine through a converter and returns the output.
std::vector<float> convert_sine(FftResampler& conv, std::uint32_t rate, double freq,
                                double seconds) {
  std::size_t frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out;
  std::vector<float> in(1024);
  std::vector<float> buf(conv.max_output_frames());
  for (std::size_t at = 0; at < frames; at += 1024) {
    for (std::size_t i = 0; i < 1024; ++i) {
      in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq *
                                                 static_cast<double>(at + i) / rate));
    }
    auto produced = conv.process(in.data(), 1024, buf.data(), buf.size());
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*produced));
  }
  return out;
}

// Amplitude of the component at `freq` in the steady middle of `x` (least
// squares on a sine and a cosine), and the RMS of everything else.
std::pair<double, double> fit(const std::vector<float>& x, std::uint32_t rate, double freq) {
  std::size_t from = x.size() / 4, to = x.size() * 3 / 4;
  double ss = 0, sc = 0, s2 = 0, c2 = 0, cs = 0;
  for (std::size_t i = from; i < to; ++i) {
    double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
    double sn = std::sin(w), cn = std::cos(w);
    ss += x[i] * sn;
    sc += x[i] * cn;
    s2 += sn * sn;
    c2 += cn * cn;
    cs += sn * cn;
  }
  double det = s2 * c2 - cs * cs;
  double a = (ss * c2 - sc * cs) / det, b = (sc * s2 - ss * cs) / det;
  double residual = 0;
  for (std::size_t i = from; i < to; ++i) {
    double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
    double r = x[i] - a * std::sin(w) - b * std::cos(w);
    residual += r * r;
  }
  return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(to - from))};
}

struct Quality {
  double ripple_db = 0;        // max - min gain over the passband
  double worst_rejection_db = 1e9;  // smallest attenuation of a sine above the output Nyquist
  double worst_snr_db = 1e9;   // in-band sine against everything else in the output
};

Quality measure(std::uint32_t in, std::uint32_t out, double edge) {
  Quality q;
  const double nyq_low = std::min(in, out) / 2.0;
  double lo = 1e9, hi = -1e9;
  for (double f = 50; f <= edge * nyq_low; f += nyq_low / 23.7) {
    auto conv = *FftResampler::create(in, out, 1024, 1);
    auto y = convert_sine(*conv, in, f, 1.0);
    auto [amp, noise] = fit(y, out, f);
    double gain = 20 * std::log10(amp / 0.5);
    lo = std::min(lo, gain);
    hi = std::max(hi, gain);
    q.worst_snr_db = std::min(q.worst_snr_db, 20 * std::log10((amp / std::sqrt(2.0)) / noise));
  }
  q.ripple_db = hi - lo;
  if (in > out) {
    for (double f = out / 2.0 + 10; f < in / 2.0; f += (in - out) / 2.0 / 17.3) {
      auto conv = *FftResampler::create(in, out, 1024, 1);
      auto y = convert_sine(*conv, in, f, 1.0);
      double rms = 0;
      for (std::size_t i = y.size() / 4; i < y.size() * 3 / 4; ++i) rms += y[i] * y[i];
      rms = std::sqrt(rms / static_cast<double>(y.size() / 2));
      q.worst_rejection_db = std::min(q.worst_rejection_db, 20 * std::log10((0.5 / std::sqrt(2.0)) / rms));
    }
  }
  return q;
}

// Passband flatness, in-band purity (aliases, images, block seams, rounding)
// and rejection of everything above the output's Nyquist frequency, measured
// on half-scale sines. The figures are printed for the record.
TEST(FftResampler, QualityOnSines) {
  struct Case {
    std::uint32_t in, out;
    double edge;  // top of the measured passband, as a fraction of the lower Nyquist
  };
  const Case cases[] = {{48000, 16000, 0.9}, {44100, 16000, 0.9}, {8000, 16000, 0.9},
                        {96000, 16000, 0.85}};
  for (auto [in, out, edge] : cases) {
    Quality q = measure(in, out, edge);
    std::printf("%u -> %u Hz: passband ripple %.6f dB (50 Hz .. %.0f Hz), in-band SNR >= %.1f dB",
                in, out, q.ripple_db, edge * std::min(in, out) / 2.0, q.worst_snr_db);
    if (in > out) std::printf(", rejection above %u Hz >= %.1f dB", out / 2, q.worst_rejection_db);
    std::printf("\n");
    EXPECT_LT(q.ripple_db, 0.02) << in;
    EXPECT_GT(q.worst_snr_db, 120) << in;
    if (in > out) {
      EXPECT_GT(q.worst_rejection_db, 110) << in;
    }
  }
}

// A pass gathered in runs of any length, with a stereo frame split between
// two runs, gives what the pass given whole gives, bit for bit.
TEST(FftResampler, PassInPiecesMatchesTheWholePass) {
  const std::size_t runs[] = {1, 3, 7, 480, 1023, 1024};
  for (std::uint32_t rate : {48000u, 44100u, 8000u}) {
    auto whole = *FftResampler::create(rate, 16000, 1024, 2);
    std::vector<float> want, got;
    std::vector<float> in(2 * 1024);
    std::vector<float> out(2 * whole->max_output_frames());
    const int passes = 9;
    for (int pass = 0; pass < passes; ++pass) {
      for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(pass * 2048 + i) * (1 + i % 2)));
      }
      const std::size_t frames = pass == passes - 1 ? 300 : 1024;  // a short last pass
      auto n = whole->process(in.data(), frames, out.data(), out.size() / 2);
      ASSERT_TRUE(n);
      want.insert(want.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * *n));
    }
    for (std::size_t run : runs) {
      auto pieces = *FftResampler::create(rate, 16000, 1024, 2);
      got.clear();
      for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t i = 0; i < in.size(); ++i) {
          in[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(pass * 2048 + i) * (1 + i % 2)));
        }
        const std::size_t samples = 2 * (pass == passes - 1 ? 300 : 1024);
        // Runs of `run` samples (odd ones split frames), ending where the pass does.
        for (std::size_t at = 0; at < samples;) {
          const std::size_t take = std::min(run, samples - at);
          ASSERT_EQ(pieces->add_input(in.data() + at, take), take) << rate << " run " << run;
          at += take;
        }
        EXPECT_EQ(pieces->pass_frames(), samples / 2);
        auto n = pieces->end_pass(out.data(), out.size() / 2);
        ASSERT_TRUE(n);
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * *n));
        EXPECT_EQ(pieces->pass_frames(), 0u);
      }
      EXPECT_EQ(got, want) << rate << " run " << run;
    }
  }
}

TEST(FftResampler, PassTakesNoMoreThanItsChunk) {
  auto conv = *FftResampler::create(48000, 16000, 1024, 2);
  std::vector<float> in(2 * 1100, 0.5f);
  EXPECT_EQ(conv->add_input(in.data(), 1001), 1001u);  // 500 frames and half a frame
  EXPECT_EQ(conv->pass_frames(), 500u);
  EXPECT_EQ(conv->add_input(in.data(), in.size()), 2 * 1024 - 1001);
  EXPECT_EQ(conv->pass_frames(), 1024u);
  EXPECT_EQ(conv->add_input(in.data(), in.size()), 0u);
  // A whole pass given to process on top of a started one is refused.
  std::vector<float> out(2 * conv->max_output_frames());
  ASSERT_TRUE(conv->end_pass(out.data(), out.size() / 2));
  EXPECT_EQ(conv->add_input(in.data(), 2), 2u);
  EXPECT_FALSE(conv->process(in.data(), 1024, out.data(), out.size() / 2));
  // Too little room for the block a pass completes is refused before anything changes.
  auto fresh = *FftResampler::create(48000, 16000, 1024, 1);
  std::vector<float> mono(1024, 0.5f), small(1);
  ASSERT_EQ(*fresh->process(mono.data(), 1024, small.data(), 1), 0u);  // 1024 < 1026: no block yet
  EXPECT_FALSE(fresh->process(mono.data(), 1024, small.data(), 1));
  EXPECT_EQ(*fresh->process(mono.data(), 1024, out.data(), out.size()), 342u);
}

TEST(FftResampler, ResetForgetsHistory) {
  auto conv = *FftResampler::create(48000, 16000, 1024, 1);
  std::vector<float> loud(1024, 0.9f), quiet(1024, 0.0f);
  std::vector<float> out(conv->max_output_frames());
  for (int i = 0; i < 5; ++i) (void)conv->process(loud.data(), 1024, out.data(), out.size());
  conv->reset();
  for (int i = 0; i < 5; ++i) {
    auto n = *conv->process(quiet.data(), 1024, out.data(), out.size());
    for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(out[j], 0.0f);
  }
}

}  // namespace
}  // namespace korva::capture
