/*
 * Converts each device buffer to f32 and writes it into the capture ring from the audio callback.
 * audio_callback works out how many whole frames fit, asks the producer for a region of that many
 * slots, and commits it after filling it. write_converted picks a converter by sample kind.
 * write_kind then branches on the channel mode to one of three instantiations, and write_frames
 * splits the work over the region's two runs. The stop gate with its acknowledgement, the callback
 * count and the dropped-frame count are atomics in EngineShared, read by other threads.
 */
#include "capture/transport.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "capture/vec4.h"

namespace korva::capture {

namespace {

// Per-kind conversion: integers become an f32 first (round to nearest), then
// are scaled by an exact power of two in single precision.
struct ConvU8 {
  using T = std::uint8_t;
  // Flipping the top bit maps the unsigned range onto the signed one, so 0 gives -1.0, 128 gives
  // 0.0 and 255 gives 127/128 = 0.9921875; U16, U32 and U64 use the same trick.
  static float conv(T v) { return static_cast<float>(static_cast<std::int8_t>(v ^ 0x80u)) * 0x1p-7f; }
};
struct ConvI8 {
  using T = std::int8_t;
  static float conv(T v) { return static_cast<float>(v) * 0x1p-7f; }
};
struct ConvU16 {
  using T = std::uint16_t;
  static float conv(T v) {
    return static_cast<float>(static_cast<std::int16_t>(v ^ 0x8000u)) * 0x1p-15f;
  }
};
struct ConvI16 {
  using T = std::int16_t;
  static float conv(T v) { return static_cast<float>(v) * 0x1p-15f; }
};
struct ConvU24 {
  // The whole 4-byte container is scaled; nothing is masked.
  using T = std::uint32_t;
  static float conv(T v) {
    // Subtracting the midpoint: 0x800000 gives 0.0, 0 gives -8388608 * 2^-23 = -1.0, and 0xFFFFFF
    // gives just under 1.0.
    return static_cast<float>(static_cast<std::int32_t>(v - 0x800000u)) * 0x1p-23f;
  }
};
struct ConvI24 {
  using T = std::int32_t;
  static float conv(T v) { return static_cast<float>(v) * 0x1p-23f; }
};
struct ConvU32 {
  using T = std::uint32_t;
  static float conv(T v) {
    return static_cast<float>(static_cast<std::int32_t>(v ^ 0x80000000u)) * 0x1p-31f;
  }
};
struct ConvI32 {
  using T = std::int32_t;
  static float conv(T v) { return static_cast<float>(v) * 0x1p-31f; }
};
struct ConvU64 {
  using T = std::uint64_t;
  static float conv(T v) {
    return static_cast<float>(static_cast<std::int64_t>(v ^ 0x8000000000000000ull)) * 0x1p-63f;
  }
};
struct ConvI64 {
  using T = std::int64_t;
  static float conv(T v) { return static_cast<float>(v) * 0x1p-63f; }
};
struct ConvF32 {
  using T = float;
  // Float input is neither scaled nor clamped, so values outside [-1, 1] pass through unchanged.
  static float conv(T v) { return v; }
};
struct ConvF64 {
  using T = double;
  static float conv(T v) { return static_cast<float>(v); }
};

// Reads one sample without assuming the buffer's alignment.
template <class T>
inline T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The mean of the two channels of `count` float frames, four frames at a
// time: (-0 + l + r) / 2 as the general loop works it out, where adding -0
// changes nothing and halving is exact, so this is (l + r) * 0.5.
void average_stereo_f32(const unsigned char* in, float* out, std::uint64_t count) {
  // Whole groups of four frames go through the vector loop, and the scalar loop finishes the 0 to
  // 3 frames left; for example, count 10 gives two vector passes and two scalar frames.
  std::uint64_t i = 0;
  for (; i + vec::kLanes <= count; i += vec::kLanes) {
    vec::v4 a, b;
    std::memcpy(&a, in + i * 2 * sizeof(float), sizeof a);
    std::memcpy(&b, in + (i * 2 + vec::kLanes) * sizeof(float), sizeof b);
    // Shuffle indices 0 to 3 name lanes of a (l0 r0 l1 r1) and 4 to 7 lanes of b (l2 r2 l3 r3), so
    // the even indices gather the four left samples and the odd ones the four right samples.
    const vec::v4 left = __builtin_shuffle(a, b, vec::v4i{0, 2, 4, 6});
    const vec::v4 right = __builtin_shuffle(a, b, vec::v4i{1, 3, 5, 7});
    vec::store(out + i, (left + right) * 0.5f);
  }
  for (; i < count; ++i) {
    const float left = load<float>(in + i * 2 * sizeof(float));
    const float right = load<float>(in + (i * 2 + 1) * sizeof(float));
    out[i] = (left + right) * 0.5f;
  }
}

// Fills `out` with `count` output frames starting at input frame `frame`.
template <class C, int Mode>
inline void convert_run(const unsigned char* in, std::uint64_t frame, std::uint64_t c,
                        std::uint64_t index, float* out, std::uint64_t count) {
  using T = typename C::T;
  constexpr std::uint64_t w = sizeof(T);
  if constexpr (Mode == 0) {
    // All channels: the run is `count` samples, starting at sample frame * c.
    const unsigned char* p = in + frame * c * w;
    for (std::uint64_t i = 0; i < count; ++i) out[i] = C::conv(load<T>(p + i * w));
  } else if constexpr (Mode == 1) {
    // Only float input with exactly two channels takes the vector path; every other kind and
    // channel count uses the general loop.
    if constexpr (std::is_same_v<T, float>) {
      if (c == 2) {
        average_stereo_f32(in + frame * 2 * w, out, count);
        return;
      }
    }
    // Each output is the sum of the frame's c converted samples divided by c; for example, c = 3
    // with 0.5, 0.25, 0.75 gives 1.5 / 3 = 0.5.
    const float inv = static_cast<float>(c);
    for (std::uint64_t i = 0; i < count; ++i) {
      const unsigned char* p = in + (frame + i) * c * w;
      // Starting from -0 rather than +0 keeps a frame of negative zeros at -0, since -0 + -0 is
      // -0.
      float sum = -0.0f;
      for (std::uint64_t j = 0; j < c; ++j) sum += C::conv(load<T>(p + j * w));
      out[i] = sum / inv;
    }
  } else {
    // Mode 2 reads the sample at (frame + i) * c + index; for example, c = 4 and index 2 read
    // samples 2, 6, 10 and so on.
    const unsigned char* p = in + index * w;
    for (std::uint64_t i = 0; i < count; ++i) out[i] = C::conv(load<T>(p + (frame + i) * c * w));
  }
}

template <class C, int Mode>
void write_frames(const unsigned char* in, std::uint64_t c, std::uint64_t index,
                  const RingRegion& region, std::uint64_t s) {
  // The region is frame-aligned: both runs hold whole frames of s samples
  // (the capacity is a multiple of s). Mode 0 writes s = c samples per frame.
  std::uint64_t frames_first = region.first.size() / s;
  std::uint64_t frames_second = region.second.size() / s;
  if (Mode == 0) {
    convert_run<C, 0>(in, 0, c, index, region.first.data(), region.first.size());
    convert_run<C, 0>(in, frames_first, c, index, region.second.data(), region.second.size());
  } else {
    convert_run<C, Mode>(in, 0, c, index, region.first.data(), frames_first);
    convert_run<C, Mode>(in, frames_first, c, index, region.second.data(), frames_second);
  }
}

template <class C>
void write_kind(std::uint64_t mode, const unsigned char* in, std::uint64_t c, std::uint64_t index,
                const RingRegion& region, std::uint64_t s) {
  // With one channel every mode reduces to a plain conversion, which matches the caller's s = c =
  // 1.
  if (c == 1 || mode == 0) {
    write_frames<C, 0>(in, c, index, region, s);
  } else if (mode == 1) {
    write_frames<C, 1>(in, c, index, region, s);
  } else {
    write_frames<C, 2>(in, c, index, region, s);
  }
}

void write_converted(SampleKind kind, std::uint64_t mode, const void* data, std::uint64_t c,
                     std::uint64_t index, const RingRegion& region, std::uint64_t s) {
  const auto* in = static_cast<const unsigned char*>(data);
  switch (kind) {
    case SampleKind::U8: write_kind<ConvU8>(mode, in, c, index, region, s); break;
    case SampleKind::I8: write_kind<ConvI8>(mode, in, c, index, region, s); break;
    case SampleKind::U16: write_kind<ConvU16>(mode, in, c, index, region, s); break;
    case SampleKind::I16: write_kind<ConvI16>(mode, in, c, index, region, s); break;
    case SampleKind::U24: write_kind<ConvU24>(mode, in, c, index, region, s); break;
    case SampleKind::I24: write_kind<ConvI24>(mode, in, c, index, region, s); break;
    case SampleKind::U32: write_kind<ConvU32>(mode, in, c, index, region, s); break;
    case SampleKind::I32: write_kind<ConvI32>(mode, in, c, index, region, s); break;
    case SampleKind::U64: write_kind<ConvU64>(mode, in, c, index, region, s); break;
    case SampleKind::I64: write_kind<ConvI64>(mode, in, c, index, region, s); break;
    case SampleKind::F32: write_kind<ConvF32>(mode, in, c, index, region, s); break;
    case SampleKind::F64: write_kind<ConvF64>(mode, in, c, index, region, s); break;
  }
}

}  // namespace

// Uses the same converters and unaligned load as the callback, so the result equals what the ring
// holds for an unaveraged sample.
float convert_sample(SampleKind kind, const void* sample) {
  const auto* p = static_cast<const unsigned char*>(sample);
  switch (kind) {
    case SampleKind::U8: return ConvU8::conv(load<ConvU8::T>(p));
    case SampleKind::I8: return ConvI8::conv(load<ConvI8::T>(p));
    case SampleKind::U16: return ConvU16::conv(load<ConvU16::T>(p));
    case SampleKind::I16: return ConvI16::conv(load<ConvI16::T>(p));
    case SampleKind::U24: return ConvU24::conv(load<ConvU24::T>(p));
    case SampleKind::I24: return ConvI24::conv(load<ConvI24::T>(p));
    case SampleKind::U32: return ConvU32::conv(load<ConvU32::T>(p));
    case SampleKind::I32: return ConvI32::conv(load<ConvI32::T>(p));
    case SampleKind::U64: return ConvU64::conv(load<ConvU64::T>(p));
    case SampleKind::I64: return ConvI64::conv(load<ConvI64::T>(p));
    case SampleKind::F32: return ConvF32::conv(load<ConvF32::T>(p));
    case SampleKind::F64: return ConvF64::conv(load<ConvF64::T>(p));
  }
  return 0.0f;
}

void audio_callback(AudioCallbackState& state, const SampleSlice& slice) noexcept {
  EngineShared& shared = *state.shared;
  const std::uint64_t c = state.device_channels;
  // Samples that do not make a whole frame are ignored; for example, len 7 with c = 2 gives 3
  // frames.
  const std::uint64_t frames = slice.len / c;
  // Buffers without a whole frame are not counted, so the watchdog sees the count move only when
  // audio arrives.
  if (frames >= 1) shared.callbacks_seen.fetch_add(1, std::memory_order_relaxed);
  // Once a stop is both requested and acknowledged, later buffers are neither written nor counted
  // as dropped. The callback that first sees the gate still writes its buffer, then acknowledges
  // below.
  if (shared.stop_gate.load(std::memory_order_acquire) &&
      shared.stop_gate_ack.load(std::memory_order_acquire)) {
    return;
  }
  const std::uint64_t s = state.channel_mode == 0 ? c : 1;
  const std::uint64_t free = state.producer.free_slots();
  // Example: 10 free slots with c = 2 in mode 0 gives s = 2 and fit = 5. With 8 frames, n = 5, so
  // 10 slots are written and 3 frames are counted as dropped.
  const std::uint64_t fit = free / s;
  const std::uint64_t n = fit < frames ? fit : frames;
  if (n > 0) {
    RingRegion region;
    if (!state.producer.write_region(n * s, region)) {
      // Cannot happen: n * s never exceeds the slots just reported free.
      std::terminate();  // the producer just reported this many writable slots
    }
    write_converted(slice.kind, state.channel_mode, slice.data, c, state.channel_index, region, s);
    state.producer.commit(n * s);
  }
  if (frames > fit) shared.frames_dropped.fetch_add(frames - n, std::memory_order_relaxed);
  // The release store comes after commit, so a thread that reads the acknowledgement with acquire
  // also sees this callback's ring writes.
  if (shared.stop_gate.load(std::memory_order_acquire)) {
    shared.stop_gate_ack.store(true, std::memory_order_release);
  }
}

}  // namespace korva::capture
