#include "capture/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace korva::capture {
namespace {

using Cd = std::complex<double>;

std::vector<Cd> direct_dft(const std::vector<Cd>& x, double sign) {
  const std::size_t n = x.size();
  std::vector<Cd> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    Cd sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const double a = sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) /
                       static_cast<double>(n);
      sum += x[j] * Cd(std::cos(a), std::sin(a));
    }
    out[k] = sum;
  }
  return out;
}

// Every pass kind: the radices with butterflies of their own and a prime
// without one, strides below and above a vector's width, runs of q that are
// not whole vectors, and the lengths the converter uses at 48 and 44.1 kHz.
TEST(SplitFft, MatchesTheDirectTransform) {
  const std::size_t sizes[] = {1,  2,  3,  4,   5,   7,   8,   11,  12,  16,   28,   30,
                               49, 60, 64, 105, 121, 143, 360, 480, 997, 1080, 1323, 1764};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (std::size_t n : sizes) {
    std::vector<float> re(n), im(n);
    std::vector<Cd> x(n);
    for (std::size_t i = 0; i < n; ++i) {
      re[i] = value(rng);
      im[i] = value(rng);
      x[i] = Cd(re[i], im[i]);
    }
    const std::vector<float> re_before = re, im_before = im;
    SplitFft fft(n);
    ASSERT_EQ(fft.size(), n);
    for (double sign : {-1.0, 1.0}) {
      std::vector<float> out_re(n), out_im(n);
      if (sign < 0) {
        fft.forward(re.data(), im.data(), out_re.data(), out_im.data());
      } else {
        fft.inverse(re.data(), im.data(), out_re.data(), out_im.data());
      }
      const std::vector<Cd> want = direct_dft(x, sign);
      double worst = 0, scale = 0;
      for (std::size_t k = 0; k < n; ++k) {
        worst = std::max(worst, std::abs(Cd(out_re[k], out_im[k]) - want[k]));
        scale = std::max(scale, std::abs(want[k]));
      }
      // Single precision: the error grows with the log of the length.
      EXPECT_LT(worst, 2e-6 * scale * (1 + std::log2(static_cast<double>(n))))
          << "n = " << n << (sign < 0 ? " forward" : " inverse");
    }
    EXPECT_EQ(re, re_before) << n;
    EXPECT_EQ(im, im_before) << n;
  }
}

TEST(SplitFft, RepeatedTransformsGiveTheSameResult) {
  // The plan's work space carries nothing from one transform to the next.
  SplitFft fft(1080);
  std::vector<float> re(1080), im(1080, 0.0f);
  for (std::size_t i = 0; i < re.size(); ++i) re[i] = static_cast<float>(std::sin(0.1 * i));
  std::vector<float> a_re(1080), a_im(1080), b_re(1080), b_im(1080);
  fft.forward(re.data(), im.data(), a_re.data(), a_im.data());
  std::vector<float> noise(1080, 0.7f);
  fft.forward(noise.data(), noise.data(), b_re.data(), b_im.data());
  fft.forward(re.data(), im.data(), b_re.data(), b_im.data());
  EXPECT_EQ(a_re, b_re);
  EXPECT_EQ(a_im, b_im);
}

}  // namespace
}  // namespace korva::capture
