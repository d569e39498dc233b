// A mixed-radix fast Fourier transform of any length over split arrays (real
// parts and imaginary parts apart), which keeps every butterfly a plain
// element-wise operation, done on four neighbouring points at once.
// The plan holds the twiddles and the work space, so a transform allocates
// nothing; a plan is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>

namespace korva::capture {

class SplitFft {
 public:
  // A plan for length n >= 1. Factors 2, 3, 4, 5 and 7 have their own
  // butterflies; any other prime factor p costs about p operations a point.
  explicit SplitFft(std::size_t n);
  ~SplitFft();
  SplitFft(SplitFft&&) noexcept;
  SplitFft& operator=(SplitFft&&) noexcept;

  std::size_t size() const { return n_; }

  // X[k] = sum x[j] e^(-2 pi i jk / n), unscaled. The output must not overlap
  // the input; the input is left as it was.
  void forward(const float* in_re, const float* in_im, float* out_re, float* out_im);
  // x[j] = sum X[k] e^(+2 pi i jk / n), unscaled: n times the true inverse.
  void inverse(const float* in_re, const float* in_im, float* out_re, float* out_im) {
    // Conjugation is a swap of the two parts: inverse(z) = swap(forward(swap(z))).
    forward(in_im, in_re, out_im, out_re);
  }

  // A relative figure for the work of a transform of length n, used to choose
  // between lengths: a point of a butterfly pass counts by its radix's cost,
  // more where the pass cannot store whole vectors.
  static double cost(std::size_t n);

 private:
  struct Plan;
  std::size_t n_ = 0;
  std::unique_ptr<Plan> plan_;
};

}  // namespace korva::capture
