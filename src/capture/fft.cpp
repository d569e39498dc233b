#include "capture/fft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "capture/vec4.h"

namespace korva::capture {

namespace {

using vec::load;
using vec::store;
using vec::v4;
using vec::v4i;
constexpr std::size_t kLanes = vec::kLanes;

template <class T>
struct Cx {
  T re;
  T im;
};
template <class T>
inline Cx<T> operator+(Cx<T> a, Cx<T> b) {
  return {a.re + b.re, a.im + b.im};
}
template <class T>
inline Cx<T> operator-(Cx<T> a, Cx<T> b) {
  return {a.re - b.re, a.im - b.im};
}
template <class T, class W>
inline Cx<T> mul(Cx<T> a, W wr, W wi) {
  return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
}

// One radix pass of the self-sorting (Stockham) decimation in frequency: with
// stride s and m = n / (s p), the points x[q + s (j + r m)], r < p, make one
// butterfly whose outputs, times w^(j t) with w = e^(-2 pi i / (p m)), go to
// y[q + s (p j + t)]. For every r the inputs are the contiguous run
// [r n/p, (r+1) n/p) indexed by i = q + s j.
struct Stage {
  unsigned p = 0;
  std::size_t s = 0;
  std::size_t m = 0;
  // s >= 4: twiddles by j, [j (p-1) + t - 1], one value over a run of q.
  // s < 4: twiddles by point, [(t-1) n/p + i], loaded as vectors.
  std::vector<float> tw_re, tw_im;
  std::vector<std::uint32_t> out_base;  // s < 4: q + s p j for point i
  std::vector<float> cos_tab, sin_tab;  // odd p: cos and sin of 2 pi k / p
};

// Radix costs per point, in scalar operations, with the twiddle products:
// 2 and 4 are additions and trivial rotations, an odd p pairs its inputs.
double flops_per_point(unsigned p) {
  if (p == 2) return 6.0;
  if (p == 4) return 8.5;
  const double h = (p - 1) / 2.0;
  return (8.0 * h * h + 10.0 * h + 6.0 * (p - 1)) / p;
}

// The work of one pass a point: arithmetic over four lanes where the points
// go in vectors, one lane at a time for the rest of a run of q shorter than a
// vector, and scattered stores where a pass with a stride below four cannot
// store whole vectors.
double pass_cost(unsigned p, std::size_t s) {
  const double f = flops_per_point(p);
  // Fitted to measured transforms of lengths 360 to 1764.
  constexpr double kMemory = 0.5;   // vector loads and stores, a point
  constexpr double kScatter = 2.0;  // lane extraction and single stores, a point
  if (s >= kLanes) {
    double vector_share = static_cast<double>(s - s % kLanes) / static_cast<double>(s);
    return vector_share * (f / kLanes + kMemory) + (1.0 - vector_share) * (f + kMemory);
  }
  if (s == 1 && (p == 2 || p == 4)) return f / kLanes + kMemory * 1.5;  // transposed stores
  return f / kLanes + kScatter;
}

double order_cost(const std::vector<unsigned>& radices) {
  double cost = 0;
  std::size_t s = 1;
  for (unsigned p : radices) {
    cost += pass_cost(p, s);
    s *= p;
  }
  return cost;
}

// The radices of n: pairs of twos as fours, a two left over, then the odd
// primes.
std::vector<unsigned> radices_of(std::size_t n) {
  std::vector<unsigned> r;
  while (n % 4 == 0) {
    r.push_back(4);
    n /= 4;
  }
  if (n % 2 == 0) {
    r.push_back(2);
    n /= 2;
  }
  for (std::size_t f = 3; f * f <= n; f += 2) {
    while (n % f == 0) {
      r.push_back(static_cast<unsigned>(f));
      n /= f;
    }
  }
  if (n > 1) r.push_back(static_cast<unsigned>(n));
  return r;
}

// The cheapest order of the passes by the figure above; the number of
// distinct orders tried is bounded, so long products settle for the best seen.
std::vector<unsigned> best_order(std::size_t n, double* cost_out) {
  std::vector<unsigned> r = radices_of(n);
  std::sort(r.begin(), r.end());
  std::vector<unsigned> best = r;
  double best_cost = order_cost(r);
  constexpr int kMaxOrders = 2000;
  int tried = 1;
  while (tried < kMaxOrders && std::next_permutation(r.begin(), r.end())) {
    ++tried;
    double c = order_cost(r);
    if (c < best_cost) {
      best_cost = c;
      best = r;
    }
  }
  if (cost_out) *cost_out = best_cost;
  return best;
}

template <class T>
inline void dft2(Cx<T>* a) {
  const Cx<T> x = a[0], y = a[1];
  a[0] = x + y;
  a[1] = x - y;
}

template <class T>
inline void dft4(Cx<T>* a) {
  const Cx<T> s02 = a[0] + a[2], d02 = a[0] - a[2];
  const Cx<T> s13 = a[1] + a[3], d13 = a[1] - a[3];
  a[0] = s02 + s13;
  a[2] = s02 - s13;
  // -i d13 = (d13.im, -d13.re)
  a[1] = {d02.re + d13.im, d02.im - d13.re};
  a[3] = {d02.re - d13.im, d02.im + d13.re};
}

// An odd-length DFT by its symmetric pairs: with u_r = a_r + a_(p-r) and
// v_r = a_r - a_(p-r), b_t = a_0 + sum u_r cos(2 pi rt/p) - i sum v_r sin(2 pi rt/p)
// and b_(p-t) the same with +i. P is the length when known at compile time
// (0: `p` at run time, with u and v from the caller).
template <unsigned P, class T>
inline void dft_odd(unsigned p_run, Cx<T>* a, const float* c, const float* s, Cx<T>* u_ext,
                    Cx<T>* v_ext) {
  const unsigned p = P ? P : p_run;
  const unsigned h = (p - 1) / 2;
  Cx<T> u_local[P ? (P - 1) / 2 : 1];
  Cx<T> v_local[P ? (P - 1) / 2 : 1];
  Cx<T>* u = P ? u_local : u_ext;
  Cx<T>* v = P ? v_local : v_ext;
  const Cx<T> a0 = a[0];
  Cx<T> b0 = a0;
  #pragma GCC unroll 8
  for (unsigned r = 1; r <= h; ++r) {
    u[r - 1] = a[r] + a[p - r];
    v[r - 1] = a[r] - a[p - r];
    b0 = b0 + u[r - 1];
  }
  #pragma GCC unroll 8
  for (unsigned t = 1; t <= h; ++t) {
    Cx<T> cr = a0;
    Cx<T> sr{};
    unsigned k = 0;
    #pragma GCC unroll 8
    for (unsigned r = 1; r <= h; ++r) {
      k += t;
      if (k >= p) k -= p;
      cr.re += u[r - 1].re * c[k];
      cr.im += u[r - 1].im * c[k];
      sr.re += v[r - 1].re * s[k];
      sr.im += v[r - 1].im * s[k];
    }
    a[t] = {cr.re + sr.im, cr.im - sr.re};
    a[p - t] = {cr.re - sr.im, cr.im + sr.re};
  }
  a[0] = b0;
}

template <unsigned P, class T>
inline void butterfly(const Stage& st, Cx<T>* a, Cx<T>* u, Cx<T>* v) {
  if constexpr (P == 2) {
    dft2(a);
  } else if constexpr (P == 4) {
    dft4(a);
  } else {
    dft_odd<P>(st.p, a, st.cos_tab.data(), st.sin_tab.data(), u, v);
  }
}

// 4x4 transpose of rows b0..b3 (row t holds output t of four points) into the
// four points' outputs, stored one after the other.
inline void store_transposed4(float* y, v4 b0, v4 b1, v4 b2, v4 b3) {
  const v4 t0 = __builtin_shuffle(b0, b1, v4i{0, 4, 1, 5});
  const v4 t1 = __builtin_shuffle(b0, b1, v4i{2, 6, 3, 7});
  const v4 t2 = __builtin_shuffle(b2, b3, v4i{0, 4, 1, 5});
  const v4 t3 = __builtin_shuffle(b2, b3, v4i{2, 6, 3, 7});
  store(y, __builtin_shuffle(t0, t2, v4i{0, 1, 4, 5}));
  store(y + 4, __builtin_shuffle(t0, t2, v4i{2, 3, 6, 7}));
  store(y + 8, __builtin_shuffle(t1, t3, v4i{0, 1, 4, 5}));
  store(y + 12, __builtin_shuffle(t1, t3, v4i{2, 3, 6, 7}));
}

inline void store_interleaved2(float* y, v4 b0, v4 b1) {
  store(y, __builtin_shuffle(b0, b1, v4i{0, 4, 1, 5}));
  store(y + 4, __builtin_shuffle(b0, b1, v4i{2, 6, 3, 7}));
}

// Scratch for the run-time radix: the pairs u and v, and the butterfly's points.
struct Scratch {
  std::vector<Cx<v4>> vec;     // 3 p
  std::vector<Cx<float>> one;  // 3 p
};

template <unsigned P>
void run_stage(const Stage& st, std::size_t n, const float* xr, const float* xi, float* yr,
               float* yi, Scratch& scratch) {
  const unsigned p = P ? P : st.p;
  const std::size_t s = st.s;
  const std::size_t m = st.m;
  const std::size_t np = n / p;
  constexpr unsigned kLocal = P ? P : 1;
  Cx<v4> av_local[kLocal];
  Cx<float> a1_local[kLocal];
  Cx<v4>* av = P ? av_local : scratch.vec.data();
  Cx<v4>* uv = P ? nullptr : scratch.vec.data() + p;
  Cx<v4>* vv = P ? nullptr : scratch.vec.data() + 2 * p;
  Cx<float>* a1 = P ? a1_local : scratch.one.data();
  Cx<float>* u1 = P ? nullptr : scratch.one.data() + p;
  Cx<float>* v1 = P ? nullptr : scratch.one.data() + 2 * p;

  // One point, one lane: the tails of the runs.
  auto scalar_point = [&](std::size_t i, std::size_t o, const float* wr, const float* wi,
                          std::size_t wstep) {
    #pragma GCC unroll 8
    for (unsigned r = 0; r < p; ++r) a1[r] = {xr[r * np + i], xi[r * np + i]};
    butterfly<P>(st, a1, u1, v1);
    yr[o] = a1[0].re;
    yi[o] = a1[0].im;
    #pragma GCC unroll 8
    for (unsigned t = 1; t < p; ++t) {
      const Cx<float> b = mul(a1[t], wr[(t - 1) * wstep], wi[(t - 1) * wstep]);
      yr[o + s * t] = b.re;
      yi[o + s * t] = b.im;
    }
  };

  if (s >= kLanes) {
    for (std::size_t j = 0; j < m; ++j) {
      const float* wr = st.tw_re.data() + j * (p - 1);
      const float* wi = st.tw_im.data() + j * (p - 1);
      const std::size_t base_in = j * s;
      const std::size_t base_out = j * s * p;
      std::size_t q = 0;
      for (; q + kLanes <= s; q += kLanes) {
        const std::size_t i = base_in + q;
        #pragma GCC unroll 8
        for (unsigned r = 0; r < p; ++r) av[r] = {load(xr + r * np + i), load(xi + r * np + i)};
        butterfly<P>(st, av, uv, vv);
        const std::size_t o = base_out + q;
        store(yr + o, av[0].re);
        store(yi + o, av[0].im);
        #pragma GCC unroll 8
        for (unsigned t = 1; t < p; ++t) {
          const Cx<v4> b = mul(av[t], wr[t - 1], wi[t - 1]);
          store(yr + o + s * t, b.re);
          store(yi + o + s * t, b.im);
        }
      }
      for (; q < s; ++q) scalar_point(base_in + q, base_out + q, wr, wi, 1);
    }
    return;
  }

  const float* twr = st.tw_re.data();
  const float* twi = st.tw_im.data();
  std::size_t i = 0;
  for (; i + kLanes <= np; i += kLanes) {
    #pragma GCC unroll 8
    for (unsigned r = 0; r < p; ++r) av[r] = {load(xr + r * np + i), load(xi + r * np + i)};
    butterfly<P>(st, av, uv, vv);
    #pragma GCC unroll 8
    for (unsigned t = 1; t < p; ++t) {
      av[t] = mul(av[t], load(twr + (t - 1) * np + i), load(twi + (t - 1) * np + i));
    }
    if (s == 1 && p == 4) {
      store_transposed4(yr + 4 * i, av[0].re, av[1].re, av[2].re, av[3].re);
      store_transposed4(yi + 4 * i, av[0].im, av[1].im, av[2].im, av[3].im);
    } else if (s == 1 && p == 2) {
      store_interleaved2(yr + 2 * i, av[0].re, av[1].re);
      store_interleaved2(yi + 2 * i, av[0].im, av[1].im);
    } else {
      #pragma GCC unroll 8
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::size_t o = st.out_base[i + lane];
        #pragma GCC unroll 8
        for (unsigned t = 0; t < p; ++t) {
          yr[o + s * t] = av[t].re[lane];
          yi[o + s * t] = av[t].im[lane];
        }
      }
    }
  }
  for (; i < np; ++i) scalar_point(i, st.out_base[i], twr + i, twi + i, np);
}

}  // namespace

struct SplitFft::Plan {
  std::vector<Stage> stages;
  std::vector<float> work_re[2];
  std::vector<float> work_im[2];
  Scratch scratch;
};

SplitFft::SplitFft(std::size_t n) : n_(n), plan_(std::make_unique<Plan>()) {
  Plan& plan = *plan_;
  std::size_t s = 1;
  unsigned widest = 1;
  for (unsigned p : best_order(n, nullptr)) {
    Stage st;
    st.p = p;
    st.s = s;
    st.m = n / (s * p);
    const std::size_t np = n / p;
    const double turn = -2.0 * std::numbers::pi / static_cast<double>(p * st.m);
    if (s >= kLanes) {
      st.tw_re.resize(st.m * (p - 1));
      st.tw_im.resize(st.m * (p - 1));
      for (std::size_t j = 0; j < st.m; ++j) {
        for (unsigned t = 1; t < p; ++t) {
          const double a = turn * static_cast<double>(j * t);
          st.tw_re[j * (p - 1) + t - 1] = static_cast<float>(std::cos(a));
          st.tw_im[j * (p - 1) + t - 1] = static_cast<float>(std::sin(a));
        }
      }
    } else {
      st.tw_re.resize(np * (p - 1));
      st.tw_im.resize(np * (p - 1));
      st.out_base.resize(np);
      for (std::size_t i = 0; i < np; ++i) {
        const std::size_t j = i / s;
        const std::size_t q = i % s;
        st.out_base[i] = static_cast<std::uint32_t>(q + s * p * j);
        for (unsigned t = 1; t < p; ++t) {
          const double a = turn * static_cast<double>(j * t);
          st.tw_re[(t - 1) * np + i] = static_cast<float>(std::cos(a));
          st.tw_im[(t - 1) * np + i] = static_cast<float>(std::sin(a));
        }
      }
    }
    if (p % 2 == 1) {
      st.cos_tab.resize(p);
      st.sin_tab.resize(p);
      for (unsigned k = 0; k < p; ++k) {
        const double a = 2.0 * std::numbers::pi * k / p;
        st.cos_tab[k] = static_cast<float>(std::cos(a));
        st.sin_tab[k] = static_cast<float>(std::sin(a));
      }
    }
    widest = std::max(widest, p);
    plan.stages.push_back(std::move(st));
    s *= p;
  }
  for (int b = 0; b < 2; ++b) {
    plan.work_re[b].assign(n, 0.0f);
    plan.work_im[b].assign(n, 0.0f);
  }
  plan.scratch.vec.resize(3 * widest);
  plan.scratch.one.resize(3 * widest);
}

SplitFft::~SplitFft() = default;
SplitFft::SplitFft(SplitFft&&) noexcept = default;
SplitFft& SplitFft::operator=(SplitFft&&) noexcept = default;

double SplitFft::cost(std::size_t n) {
  double per_point = 0;
  best_order(n, &per_point);
  return per_point * static_cast<double>(n);
}

void SplitFft::forward(const float* in_re, const float* in_im, float* out_re, float* out_im) {
  Plan& plan = *plan_;
  const std::size_t count = plan.stages.size();
  if (count == 0) {
    std::copy_n(in_re, n_, out_re);
    std::copy_n(in_im, n_, out_im);
    return;
  }
  const float* xr = in_re;
  const float* xi = in_im;
  for (std::size_t k = 0; k < count; ++k) {
    const bool last = k + 1 == count;
    float* yr = last ? out_re : plan.work_re[k % 2].data();
    float* yi = last ? out_im : plan.work_im[k % 2].data();
    const Stage& st = plan.stages[k];
    switch (st.p) {
      case 2: run_stage<2>(st, n_, xr, xi, yr, yi, plan.scratch); break;
      case 3: run_stage<3>(st, n_, xr, xi, yr, yi, plan.scratch); break;
      case 4: run_stage<4>(st, n_, xr, xi, yr, yi, plan.scratch); break;
      case 5: run_stage<5>(st, n_, xr, xi, yr, yi, plan.scratch); break;
      case 7: run_stage<7>(st, n_, xr, xi, yr, yi, plan.scratch); break;
      default: run_stage<0>(st, n_, xr, xi, yr, yi, plan.scratch); break;
    }
    xr = yr;
    xi = yi;
  }
}

}  // namespace korva::capture
