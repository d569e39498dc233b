/*
 * Tests DeliveryPipeline, which takes interleaved float frames at a device rate, converts them to
 * a target rate when the two differ, and hands them on in fixed-size chunks to a ChunkFunction,
 * with flush() draining whatever remains. Collect records each chunk's frame count, its valid
 * samples and a copy of the whole buffer behind it. run_recording feeds a 440 Hz sine in runs and
 * then flushes, returning the first error text. The tests check total frames delivered, the zero
 * padding of the last chunk, the converter's delay, pass-through at equal rates, reset, and the
 * error texts for an incomplete tail and for refused rates.
 */
#include "capture/pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace korva::capture {
namespace {

// A ChunkFunction that keeps everything it is handed, so tests can inspect counts, contents and
// padding after the run.
struct Collect final : ChunkFunction {
  std::vector<std::uint64_t> frames;
  std::vector<float> samples;  // valid samples, in order
  std::vector<float> last_buffer;  // the whole buffer behind the last chunk
  std::size_t buffer_size = 0;
  void chunk(std::span<const float> s, std::uint64_t n) override {
    frames.push_back(n);
    samples.insert(samples.end(), s.begin(), s.end());
    // Copies buffer_size floats from the chunk's start, past the valid samples, so padding can be
    // checked; buffer_size must equal the chunk size in samples, for example 8 for stereo chunks
    // of 4 frames.
    last_buffer.assign(s.data(), s.data() + buffer_size);
  }
  // Sum of all chunks' frame counts, which after a flush is the number of frames delivered for the
  // recording.
  std::uint64_t total() const {
    std::uint64_t t = 0;
    for (auto f : frames) t += f;
    return t;
  }
};

// Feeds `frames` frames of a sine in runs of `run` frames, then flushes.
std::optional<std::string> run_recording(DeliveryPipeline& p, Collect& out, std::uint32_t rate,
                                         std::uint64_t frames, std::size_t run) {
  // Each frame's single sine value is written to every channel, so the sample count is frames
  // times channels.
  const std::uint16_t ch = p.channels();
  std::vector<float> buf;
  for (std::uint64_t at = 0; at < frames; at += run) {
    // The last run may be short: 1025 frames in runs of 480 are fed as 480, 480 and 65.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(run, frames - at));
    buf.assign(n * ch, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      // Uses the absolute frame index at + i, so the sine continues smoothly across runs.
      float v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 *
                                                  static_cast<double>(at + i) / rate));
      for (std::size_t c = 0; c < ch; ++c) buf[i * ch + c] = v;
    }
    // The first error from feed ends the recording and is returned; otherwise the result is
    // flush's.
    if (auto e = p.feed(buf, out)) return e;
  }
  return p.flush(out);
}

TEST(DeliveryPipeline, DeliveredCountsAtStop) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t delay;
  };
  // Target 16000 Hz, chunks of 512 frames; several recording lengths, including
  // ones shorter than a converter pass and than a chunk.
  const Case cases[] = {{48000, 171}, {44100, 240}, {16000, 0}, {8000, 1024}};
  const std::uint64_t lengths[] = {1, 100, 1023, 1024, 1025, 4799, 48000, 100003, 441000};
  for (auto [rate, delay] : cases) {
    auto p = DeliveryPipeline::create(1, rate, 16000, 512);
    ASSERT_TRUE(p) << rate;
    // The expected delays are 171 frames at 48000 Hz, 240 at 44100 Hz, 0 at 16000 Hz and 1024 at
    // 8000 Hz, and only equal rates skip the converter.
    EXPECT_EQ(p->delay_frames(), delay);
    EXPECT_EQ(p->has_converter(), rate != 16000);
    for (std::uint64_t n : lengths) {
      // Reset before each length, so every recording starts from a fresh state and total() counts
      // only its own frames.
      p->reset();
      Collect out;
      out.buffer_size = 512;
      auto failure = run_recording(*p, out, rate, n, 480);
      EXPECT_EQ(failure, std::nullopt) << rate << " " << n;
      // Integer division drops the fraction: 48000 Hz and n = 100 give 100 * 16000 / 48000 = 33,
      // plus 171, so 204 frames.
      const std::uint64_t want = n * 16000 / rate + delay;
      EXPECT_EQ(out.total(), want) << rate << " Hz, " << n << " frames";
      // Every chunk but the last is full; the last is padded with zeros.
      for (std::size_t i = 0; i + 1 < out.frames.size(); ++i) ASSERT_EQ(out.frames[i], 512u);
      ASSERT_FALSE(out.frames.empty());
      EXPECT_GE(out.frames.back(), 1u);
      // Every sample after the last chunk's valid frames, up to the 512-sample buffer end, must be
      // zero.
      for (std::size_t i = out.frames.back(); i < 512; ++i) ASSERT_EQ(out.last_buffer[i], 0.0f);
    }
  }
}

// At 48000 to 16000 Hz the total is n / 3 + 171: 3 gives 172, 3000 gives 1171, and 96001 gives
// 32000 + 171 = 32171.
TEST(DeliveryPipeline, FortyEightKilohertzDeliversAThirdPlusTheDelay) {
  auto p = *DeliveryPipeline::create(1, 48000, 16000, 160);
  for (std::uint64_t n : {3u, 3000u, 96001u}) {
    p.reset();
    Collect out;
    out.buffer_size = 160;
    run_recording(p, out, 48000, n, 1000);
    EXPECT_EQ(out.total(), n / 3 + 171) << n;
  }
}

TEST(DeliveryPipeline, EqualRatesPassSamplesThrough) {
  // Two channels with 4-frame chunks: 11 frames arrive as 4, 4 and 3. The first feed carries only
  // 3 frames, so a partial chunk must be held across feeds.
  auto p = *DeliveryPipeline::create(2, 16000, 16000, 4);
  Collect out;
  out.buffer_size = 8;
  std::vector<float> in;
  for (int i = 0; i < 22; ++i) in.push_back(static_cast<float>(i));  // 11 stereo frames
  EXPECT_EQ(p.feed(std::span<const float>(in).first(6), out), std::nullopt);
  EXPECT_EQ(p.feed(std::span<const float>(in).subspan(6), out), std::nullopt);
  EXPECT_EQ(p.flush(out), std::nullopt);
  EXPECT_EQ(out.frames, (std::vector<std::uint64_t>{4, 4, 3}));
  EXPECT_EQ(out.samples, in);
  // Samples 6 and 7 are both channels of the missing fourth frame of the last chunk, expected to
  // be zero.
  EXPECT_EQ(out.last_buffer[6], 0.0f);
  EXPECT_EQ(out.last_buffer[7], 0.0f);
}

// A flush before any feed delivers no chunk, not even a padded one, and counts no emitted frames.
TEST(DeliveryPipeline, FlushWithNothingFedRunsNoPass) {
  auto p = *DeliveryPipeline::create(1, 48000, 16000, 160);
  Collect out;
  EXPECT_EQ(p.flush(out), std::nullopt);
  EXPECT_TRUE(out.frames.empty());
  EXPECT_EQ(p.frames_emitted(), 0u);
}

TEST(DeliveryPipeline, ConvertedAudioFollowsTheInputAfterTheDelay) {
  // 48 kHz -> 16 kHz: output frame i lies at input time 3 i - 513 (half an input block).
  auto p = *DeliveryPipeline::create(1, 48000, 16000, 320);
  Collect out;
  out.buffer_size = 320;
  run_recording(p, out, 48000, 48000, 480);
  double worst = 0;
  // Starting at i = 400 puts the compared input time at 3 * 400 - 513 = 687 frames, well inside
  // the sine. Stopping at 15000 (input frame 44487) stays clear of the end of the 48000-frame
  // input.
  for (std::size_t i = 400; i < 15000; ++i) {
    double t = (3.0 * static_cast<double>(i) - 513.0) / 48000.0;
    double want = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * t);
    worst = std::max(worst, std::fabs(out.samples[i] - want));
  }
  EXPECT_LT(worst, 1e-5);
}

// After reset, one second of silence must come out as only zeros, so no part of the earlier sine
// lingers in the converter. The total is the 16000 converted frames plus the 240-frame delay.
TEST(DeliveryPipeline, ResetClearsTheConvertersTail) {
  auto p = *DeliveryPipeline::create(1, 44100, 16000, 160);
  Collect first;
  first.buffer_size = 160;
  run_recording(p, first, 44100, 20000, 441);
  p.reset();
  Collect second;
  second.buffer_size = 160;
  std::vector<float> silence(44100, 0.0f);
  p.feed(silence, second);
  p.flush(second);
  for (float v : second.samples) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(second.total(), 16000u + 240u);
}

TEST(DeliveryPipeline, ShortTailIsReportedAfterTheLastChunk) {
  // 768000 Hz -> 729 Hz: a converter block of 256000 input frames, far more
  // than the eight empty passes of a flush can fill.
  auto p = *DeliveryPipeline::create(1, 768000, 729, 64);
  EXPECT_EQ(p.delay_frames(), 121u);
  Collect out;
  out.buffer_size = 64;
  std::vector<float> in(1000, 0.5f);
  EXPECT_EQ(p.feed(in, out), std::nullopt);
  // flush reports the shortfall as text instead of delivering partial output, and no chunk reaches
  // the function.
  EXPECT_EQ(p.flush(out), std::optional<std::string>("resampler tail incomplete: 0 of 121 frames emerged"));
  EXPECT_TRUE(out.frames.empty());
}

TEST(DeliveryPipeline, RefusedRatesReportTheConvertersText) {
  // The converter's refusal message is passed through as the error, so the test only looks for the
  // phrase "prime factor" in it.
  auto p = DeliveryPipeline::create(1, 48000, 16001, 160);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("prime factor"), std::string::npos);
}

}  // namespace
}  // namespace korva::capture
