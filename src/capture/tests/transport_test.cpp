/*
 * Checks the sample conversion and the audio callback that writes captured samples into the ring
 * read by delivery. A table gives one input value per kind and the float it must become bit for
 * bit, and each row is checked through convert_sample and again through a mono callback. The other
 * tests build a callback over a small ring with a channel mode and push interleaved input, then
 * drain the ring with take. As the mode table shows, 0 keeps every channel, 1 averages them and 2
 * keeps the channel at the given index. They cover averaging edge cases, wrap-around, drops on a
 * full ring and the stop gate.
 */
#include "capture/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "capture/ring.h"

namespace korva::capture {
namespace {

// Lays the values out back to back in native byte order, as a host buffer of that type would hold
// them.
template <class T>
std::vector<unsigned char> bytes_of(std::initializer_list<T> values) {
  std::vector<unsigned char> out(values.size() * sizeof(T));
  std::size_t i = 0;
  for (T v : values) std::memcpy(out.data() + sizeof(T) * i++, &v, sizeof(T));
  return out;
}

// One input value of a kind and the f32 it must become, bit for bit.
struct Conversion {
  SampleKind kind;
  std::vector<unsigned char> sample;
  float want;
};

// Integer rows follow one rule: signed values are divided by 2 to the power of bits minus one, and
// unsigned values are first offset by that same amount. For U8, 255 gives (255 - 128) / 128 =
// 0.9921875. The 24-bit kinds sit in 4-byte containers with 2^23 as the scale. The 32- and 64-bit
// maxima round to exactly 1.0f, and F64 values too large for float become infinities.
std::vector<Conversion> conversion_table() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  return {
      {SampleKind::U8, bytes_of<std::uint8_t>({128}), 0.0f},
      {SampleKind::U8, bytes_of<std::uint8_t>({0}), -1.0f},
      {SampleKind::U8, bytes_of<std::uint8_t>({255}), 0.9921875f},
      {SampleKind::U8, bytes_of<std::uint8_t>({192}), 0.5f},
      {SampleKind::I8, bytes_of<std::int8_t>({-128}), -1.0f},
      {SampleKind::I8, bytes_of<std::int8_t>({127}), 0.9921875f},
      {SampleKind::I8, bytes_of<std::int8_t>({-64}), -0.5f},
      {SampleKind::U16, bytes_of<std::uint16_t>({32768}), 0.0f},
      {SampleKind::U16, bytes_of<std::uint16_t>({0}), -1.0f},
      {SampleKind::U16, bytes_of<std::uint16_t>({65535}), 0.999969482421875f},
      {SampleKind::I16, bytes_of<std::int16_t>({-32768}), -1.0f},
      {SampleKind::I16, bytes_of<std::int16_t>({32767}), 0.999969482421875f},
      {SampleKind::I16, bytes_of<std::int16_t>({16384}), 0.5f},
      {SampleKind::U24, bytes_of<std::uint32_t>({0x800000}), 0.0f},
      {SampleKind::U24, bytes_of<std::uint32_t>({0}), -1.0f},
      {SampleKind::U24, bytes_of<std::uint32_t>({0xFFFFFF}), 0.99999988079071044921875f},
      // The container is not masked: a stray top byte leaves the range.
      {SampleKind::U24, bytes_of<std::uint32_t>({0x01800000}), 2.0f},
      {SampleKind::I24, bytes_of<std::int32_t>({-8388608}), -1.0f},
      {SampleKind::I24, bytes_of<std::int32_t>({8388607}), 0.99999988079071044921875f},
      {SampleKind::I24, bytes_of<std::int32_t>({0x01000000}), 2.0f},
      {SampleKind::U32, bytes_of<std::uint32_t>({0x80000000u}), 0.0f},
      {SampleKind::U32, bytes_of<std::uint32_t>({0}), -1.0f},
      {SampleKind::U32, bytes_of<std::uint32_t>({0xFFFFFFFFu}), 1.0f},
      {SampleKind::I32, bytes_of<std::int32_t>({std::numeric_limits<std::int32_t>::min()}), -1.0f},
      {SampleKind::I32, bytes_of<std::int32_t>({2147483647}), 1.0f},
      {SampleKind::I32, bytes_of<std::int32_t>({1 << 30}), 0.5f},
      {SampleKind::U64, bytes_of<std::uint64_t>({0x8000000000000000ull}), 0.0f},
      {SampleKind::U64, bytes_of<std::uint64_t>({0}), -1.0f},
      {SampleKind::U64, bytes_of<std::uint64_t>({~0ull}), 1.0f},
      {SampleKind::I64, bytes_of<std::int64_t>({std::numeric_limits<std::int64_t>::min()}), -1.0f},
      {SampleKind::I64, bytes_of<std::int64_t>({std::numeric_limits<std::int64_t>::max()}), 1.0f},
      {SampleKind::I64, bytes_of<std::int64_t>({-(1ll << 62)}), -0.5f},
      {SampleKind::F32, bytes_of<float>({0.25f}), 0.25f},
      {SampleKind::F32, bytes_of<float>({-3.5f}), -3.5f},  // nothing is clamped
      {SampleKind::F32, bytes_of<float>({inf}), inf},
      {SampleKind::F32, bytes_of<float>({nan}), nan},
      {SampleKind::F32, bytes_of<float>({-0.0f}), -0.0f},
      {SampleKind::F64, bytes_of<double>({0.1}), 0.1f},
      {SampleKind::F64, bytes_of<double>({1e300}), inf},
      {SampleKind::F64, bytes_of<double>({-1e300}), -inf},
  };
}

// Any two NaNs compare equal whatever their payload. Everything else must match bit for bit, which
// tells -0.0 from 0.0 where == would not.
bool same_bits(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof(float)) == 0;
}

struct CallbackFixture : ::testing::Test {
  // A callback over a fresh ring of `capacity` samples.
  void make(std::uint64_t mode, std::uint64_t index, std::uint64_t channels,
            std::uint64_t capacity = 4096) {
    // A fresh channel and shared state per call reset the callback and drop counters. mode and
    // index choose the channel handling, and channels is the frame width the callback splits input
    // by.
    auto [tx, rx] = channel<DeviceMessage>();
    device_rx = std::move(rx);
    shared = std::make_shared<EngineShared>(std::move(tx), std::make_shared<FakeClock>());
    auto [producer, cons] = AudioRing::create(capacity);
    consumer = std::move(cons);
    state = std::make_unique<AudioCallbackState>(
        AudioCallbackState{mode, index, std::move(producer), shared, channels});
  }
  void push(SampleKind kind, const void* data, std::uint64_t len) {
    audio_callback(*state, SampleSlice{kind, data, len});
  }
  // Drains everything readable. The region comes in two spans when it crosses the end of the
  // storage, and both are joined in order before the samples are released.
  std::vector<float> take() {
    std::uint64_t n = consumer.readable();
    RingRegion r;
    EXPECT_TRUE(consumer.read_region(n, r));
    std::vector<float> out(r.first.begin(), r.first.end());
    out.insert(out.end(), r.second.begin(), r.second.end());
    consumer.release(n);
    return out;
  }

  Receiver<DeviceMessage> device_rx;
  std::shared_ptr<EngineShared> shared;
  RingConsumer consumer;
  std::unique_ptr<AudioCallbackState> state;
};

TEST_F(CallbackFixture, ConversionTableForEveryKind) {
  // Counts rows per kind, indexed by the kind's numeric value, so the final loop fails if any kind
  // has no row.
  int kinds_seen[kSampleKindCount] = {};
  for (const auto& c : conversion_table()) {
    SCOPED_TRACE(std::string(sample_kind_name(c.kind)));
    // The raw sample must be exactly one sample of its kind wide, e.g. 4 bytes for U24.
    ASSERT_EQ(c.sample.size(), sample_kind_bytes(c.kind));
    EXPECT_TRUE(same_bits(convert_sample(c.kind, c.sample.data()), c.want));
    // The same value through the callback, mono.
    make(0, 0, 1);
    push(c.kind, c.sample.data(), 1);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same_bits(got[0], c.want)) << got[0] << " vs " << c.want;
    ++kinds_seen[static_cast<int>(c.kind)];
  }
  for (int k = 0; k < kSampleKindCount; ++k) EXPECT_GE(kinds_seen[k], 1) << k;
}

// Builds a stereo frame of two values of `kind` from two table rows.
TEST_F(CallbackFixture, ChannelTableForEveryKind) {
  // For each kind: the values -1.0 and 0.5 (0.5 is exact in every kind).
  struct Pair {
    SampleKind kind;
    std::vector<unsigned char> frame;  // two samples
  };
  auto cat = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // 0.5 in each unsigned kind is the midpoint plus a quarter of the range, e.g. 32768 + 16384 =
  // 49152 for U16.
  const Pair pairs[] = {
      {SampleKind::U8, bytes_of<std::uint8_t>({0, 192})},
      {SampleKind::I8, bytes_of<std::int8_t>({-128, 64})},
      {SampleKind::U16, bytes_of<std::uint16_t>({0, 49152})},
      {SampleKind::I16, bytes_of<std::int16_t>({-32768, 16384})},
      {SampleKind::U24, bytes_of<std::uint32_t>({0, 0xC00000})},
      {SampleKind::I24, bytes_of<std::int32_t>({-8388608, 4194304})},
      {SampleKind::U32, bytes_of<std::uint32_t>({0, 0xC0000000u})},
      {SampleKind::I32, bytes_of<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 1 << 30})},
      {SampleKind::U64, cat(bytes_of<std::uint64_t>({0}), bytes_of<std::uint64_t>({0xC000000000000000ull}))},
      {SampleKind::I64, bytes_of<std::int64_t>({std::numeric_limits<std::int64_t>::min(), 1ll << 62})},
      {SampleKind::F32, bytes_of<float>({-1.0f, 0.5f})},
      {SampleKind::F64, bytes_of<double>({-1.0, 0.5})},
  };
  struct Mode {
    std::uint64_t mode, index;
    std::vector<float> want;
  };
  // Mode 1 averages -1.0 and 0.5 to -0.25; mode 2 with index 0 or 1 keeps only that channel.
  const Mode modes[] = {
      {0, 0, {-1.0f, 0.5f}}, {1, 0, {-0.25f}}, {2, 0, {-1.0f}}, {2, 1, {0.5f}}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(sample_kind_name(p.kind)));
    for (const auto& m : modes) {
      make(m.mode, m.index, 2);
      // Two frames: the pair, then the pair again; a trailing odd sample is ignored.
      std::vector<unsigned char> input = cat(cat(p.frame, p.frame), std::vector<unsigned char>(
                                                                        p.frame.begin(), p.frame.begin() + static_cast<std::ptrdiff_t>(p.frame.size() / 2)));
      // Five samples make two whole stereo frames and one leftover, so each mode's output appears
      // twice.
      push(p.kind, input.data(), 5);
      std::vector<float> want = m.want;
      want.insert(want.end(), m.want.begin(), m.want.end());
      EXPECT_EQ(take(), want) << "mode " << m.mode << " index " << m.index;
    }
  }
}

TEST_F(CallbackFixture, StereoI16Examples) {
  // In I16, 16384 converts to 0.5 and -16384 to -0.5.
  const std::int16_t frame[] = {16384, -16384};
  make(1, 0, 2);
  push(SampleKind::I16, frame, 2);
  auto avg = take();
  ASSERT_EQ(avg.size(), 1u);
  // 0.5 plus -0.5 is +0.0, so the average must not carry a sign bit.
  EXPECT_EQ(avg[0], 0.0f);
  EXPECT_FALSE(std::signbit(avg[0]));
  make(2, 1, 2);
  push(SampleKind::I16, frame, 2);
  EXPECT_EQ(take(), (std::vector<float>{-0.5f}));
  make(0, 0, 2);
  push(SampleKind::I16, frame, 2);
  EXPECT_EQ(take(), (std::vector<float>{0.5f, -0.5f}));
}

TEST_F(CallbackFixture, AverageOfNegativeZerosStaysNegativeZero) {
  // Three negative zeros must average to -0.0; a sum that began at +0.0 would give +0.0.
  const float frame[] = {-0.0f, -0.0f, -0.0f};
  make(1, 0, 3);
  push(SampleKind::F32, frame, 3);
  auto got = take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::signbit(got[0]));
}

// Long stereo float runs are averaged four frames at a time; every frame must
// come out as the general formula gives it, bit for bit, including where the
// ring's storage wraps in the middle of a run.
TEST_F(CallbackFixture, StereoFloatAverageMatchesTheGeneralFormulaOverLongRuns) {
  const float big = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float edge_pairs[][2] = {{-0.0f, -0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {big, big},
                                 {-big, -big},   {tiny, 0.0f},  {tiny, tiny}, {1.0f, -1.0f},
                                 {0.1f, 0.2f},   {3.0f, 1e-8f}};
  std::vector<float> input;
  for (const auto& pair : edge_pairs) input.insert(input.end(), {pair[0], pair[1]});
  // Ten edge frames and 27 sine frames make 37, which is nine groups of four plus one frame left
  // over.
  for (int i = 0; i < 27; ++i) {
    input.insert(input.end(), {static_cast<float>(std::sin(0.37 * i)), static_cast<float>(i) / 7.0f});
  }
  const std::size_t frames = input.size() / 2;
  std::vector<float> want;
  // Starting the sum at -0.0 keeps a frame of two negative zeros at -0.0, while -0.0 plus 0.0
  // still gives +0.0.
  for (std::size_t i = 0; i < frames; ++i) want.push_back((-0.0f + input[2 * i] + input[2 * i + 1]) / 2.0f);

  // A 64-sample ring holds the 37 mono results once. The second run writes 27 samples up to the
  // end of storage and the last 10 from slot 0.
  make(1, 0, 2, /*capacity=*/64);
  push(SampleKind::F32, input.data(), input.size());
  auto first = take();
  push(SampleKind::F32, input.data(), input.size());  // starts at slot 37 and wraps
  auto second = take();
  for (const auto* got : {&first, &second}) {
    ASSERT_EQ(got->size(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
      EXPECT_TRUE(same_bits((*got)[i], want[i])) << "frame " << i << ": " << (*got)[i] << " vs " << want[i];
    }
  }
}

TEST_F(CallbackFixture, FullRingDropsTheNewestFrames) {
  make(0, 0, 2, /*capacity=*/100);
  // Mode 0 keeps both channels, so 80 frames need 160 samples but only 100 fit. 50 frames are
  // written and 30 are counted as dropped, counted in frames rather than samples.
  std::vector<float> input(160, 0.25f);  // 80 stereo frames
  for (int i = 0; i < 80; ++i) input[2 * i] = static_cast<float>(i);
  push(SampleKind::F32, input.data(), input.size());
  EXPECT_EQ(shared->frames_dropped.load(), 30u);
  EXPECT_EQ(shared->callbacks_seen.load(), 1u);
  auto got = take();
  ASSERT_EQ(got.size(), 100u);
  // Index 98 holds channel 0 of frame 49, whose value is its frame number.
  EXPECT_EQ(got[98], 49.0f);  // the 50 oldest frames were kept
  // After take empties the ring, the same push drops the same 30 frames again.
  push(SampleKind::F32, input.data(), input.size());
  EXPECT_EQ(shared->frames_dropped.load(), 60u);
}

TEST_F(CallbackFixture, WritesWrapAroundTheStorage) {
  // Mode 2 with index 1 keeps the odd values, 7 samples per push into a 10-sample ring. The second
  // push fills slots 7 to 9 and wraps to 0 to 3.
  make(2, 1, 2, /*capacity=*/10);
  std::vector<float> frames;
  for (int i = 0; i < 14; ++i) frames.push_back(static_cast<float>(i));  // 7 stereo frames
  push(SampleKind::F32, frames.data(), frames.size());
  EXPECT_EQ(take(), (std::vector<float>{1, 3, 5, 7, 9, 11, 13}));
  push(SampleKind::F32, frames.data(), frames.size());  // starts at slot 7, wraps
  EXPECT_EQ(take(), (std::vector<float>{1, 3, 5, 7, 9, 11, 13}));
}

TEST_F(CallbackFixture, EmptyOrPartialInputCountsNothingButAcknowledgesTheGate) {
  make(0, 0, 2);
  const float one = 1.0f;
  // A single sample is less than a stereo frame, so nothing is written and no callback is counted.
  push(SampleKind::F32, &one, 1);
  EXPECT_EQ(shared->callbacks_seen.load(), 0u);
  EXPECT_EQ(consumer.readable(), 0u);
  shared->stop_gate.store(true);
  // Even an empty slice acknowledges the closed gate, without being counted as a callback.
  push(SampleKind::F32, nullptr, 0);
  EXPECT_TRUE(shared->stop_gate_ack.load());
  EXPECT_EQ(shared->callbacks_seen.load(), 0u);
}

TEST_F(CallbackFixture, ClosedGateCountsCallbacksButWritesNothing) {
  make(1, 0, 2);
  const float frame[] = {0.5f, 0.5f, 0.5f, 0.5f};
  shared->stop_gate.store(true);
  push(SampleKind::F32, frame, 4);  // the last write before the gate closes
  EXPECT_TRUE(shared->stop_gate_ack.load());
  // The four samples were two stereo frames, averaged to two samples.
  EXPECT_EQ(take().size(), 2u);
  for (int i = 0; i < 3; ++i) push(SampleKind::F32, frame, 4);
  EXPECT_EQ(shared->callbacks_seen.load(), 4u);
  EXPECT_EQ(consumer.readable(), 0u);
  // Input refused by the closed gate is counted neither in the ring nor as dropped frames.
  EXPECT_EQ(shared->frames_dropped.load(), 0u);
  // Clearing both flags opens the ring again.
  shared->stop_gate_ack.store(false);
  shared->stop_gate.store(false);
  push(SampleKind::F32, frame, 4);
  EXPECT_EQ(consumer.readable(), 2u);
}

}  // namespace
}  // namespace korva::capture
