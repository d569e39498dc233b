// Four-lane float vectors for the converter's inner loops: one SSE or NEON
// register, written with the compiler's vector extension so that the same
// code builds for every target.
#pragma once

#include <cstring>

namespace korva::capture::vec {

using v4 = float __attribute__((vector_size(16)));
using v4i = int __attribute__((vector_size(16)));
inline constexpr unsigned kLanes = 4;

// Unaligned loads and stores.
inline v4 load(const float* p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, v4 v) { std::memcpy(p, &v, sizeof v); }

// The lanes in reverse order.
inline v4 reverse(v4 v) { return __builtin_shuffle(v, v4i{3, 2, 1, 0}); }

}  // namespace korva::capture::vec
