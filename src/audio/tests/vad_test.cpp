/*
 * Tests the frame-count helper, SmoothedVad and PredictorVad. SmoothedVad is driven through
 * Smoothed, which wraps a FakeVad that reads its answer from each frame's first sample. Each frame
 * also carries a serial in its second sample, so a returned run can be checked frame by frame. The
 * smoothing tests trace onset, pre-roll, hangover, reset and detector errors at 256 and 512
 * samples per frame. The PredictorVad tests feed synthetic tones and silence and check input
 * validation.
 */
#include "audio/vad.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "audio/vad_predictor.h"
#include "fake_vad.h"

namespace korva::audio {
namespace {

using testing::FakeVad;

// A frame whose first sample tells the fake detector speech (1) or silence (0);
// the second sample is a serial number so that returned frames can be identified.
std::vector<float> frame(std::size_t size, bool speech, int serial) {
  // Sizes 0 and 1 are handled: an empty frame carries nothing, and a one-sample frame carries the
  // speech flag but no serial.
  std::vector<float> f(std::max<std::size_t>(size, 2), 0.0f);
  f.resize(size);
  if (size == 0) return f;
  f[0] = speech ? 1.0f : 0.0f;
  if (size > 1) f[1] = static_cast<float>(serial);
  return f;
}

// Serial numbers of the frames in a returned run.
std::vector<int> serials(std::span<const float> run, std::size_t size) {
  std::vector<int> out;
  // Reads the serial at offset 1 of each whole frame, so size must be at least 2; a trailing
  // partial frame is ignored.
  for (std::size_t at = 0; at + size <= run.size(); at += size) out.push_back(static_cast<int>(run[at + 1]));
  return out;
}

struct Smoothed {
  explicit Smoothed(std::size_t size) : size(size) {
    auto fake = std::make_unique<FakeVad>(size);
    detector = fake.get();
    vad = std::make_unique<SmoothedVad>(std::move(fake));
  }
  // Pushes one frame; the serials it returns (empty for nothing).
  std::vector<int> push(bool speech) {
    auto f = frame(size, speech, next++);
    auto r = vad->push_frame(f);
    EXPECT_TRUE(r.has_value());
    // The outer result fails on a detector error and the inner optional is empty when nothing is
    // returned; both give an empty list.
    if (!r.has_value() || !r->has_value()) return {};
    return serials(**r, size);
  }
  std::size_t size;
  int next = 0;
  FakeVad* detector = nullptr;
  std::unique_ptr<SmoothedVad> vad;
};

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(VadFrames, CountsCoverTheDuration) {
  struct Case {
    std::size_t size;
    std::uint32_t ms, frames;
  };
  // Counts round up at 16 kHz: 256 samples and 450 ms give 7,200,000 / 256,000 = 28.125, so 29;
  // 512 samples and 60 ms give 1.875, so 2; 0 ms gives 0.
  const Case cases[] = {{256, 60, 4},   {256, 450, 29}, {256, 1650, 104}, {512, 60, 2},
                        {512, 450, 15}, {512, 1650, 52}, {16000, 60, 1},  {512, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(vad_frames_for_ms(c.ms, c.size), c.frames) << c.size << "/" << c.ms;
}

TEST(VadFramesDeathTest, ZeroFrameSizeStops) {
  EXPECT_DEATH(vad_frames_for_ms(450, 0), "VAD frame size must be non-zero");
}

TEST(SmoothedVad, LengthsFollowTheFrameSize) {
  // Onset covers 60 ms, and prefill and hangover both cover 450 ms, so the counts are 4 and 29
  // frames at 256 samples and 2 and 15 at 512.
  for (auto [size, onset, prefill] : {std::tuple<std::size_t, unsigned, unsigned>{256, 4, 29}, {512, 2, 15}}) {
    Smoothed s(size);
    EXPECT_EQ(s.vad->onset_frames(), onset);
    EXPECT_EQ(s.vad->prefill_frames(), prefill);
    EXPECT_EQ(s.vad->hangover_frames(), prefill);
    EXPECT_EQ(s.vad->frame_size(), size);
  }
}

TEST(SmoothedVad, OnsetFromTheFirstFrame) {
  for (std::size_t size : {256u, 512u}) {
    Smoothed s(size);
    const int onset = static_cast<int>(s.vad->onset_frames());
    // The first onset − 1 speech frames are held back; the onset-th returns frames 0 through onset
    // − 1 together, and each later speech frame returns only itself.
    for (int i = 0; i + 1 < onset; ++i) EXPECT_TRUE(s.push(true).empty()) << size;
    EXPECT_EQ(s.push(true), range(0, onset)) << size;
    EXPECT_EQ(s.push(true), std::vector<int>{onset}) << size;
  }
}

TEST(SmoothedVad, PreRollAfterLongSilence) {
  struct Case {
    std::size_t size;
    int silent;
    std::size_t returned;
  };
  // 256: 26 silent frames lead in, 4 speech frames; the queue holds 30 = prefill + 1.
  // 512: 14 silent frames lead in, 2 speech frames; the queue holds 16.
  for (const auto& c : {Case{256, 40, 30}, Case{512, 40, 16}}) {
    Smoothed s(c.size);
    // At 256 the queue keeps 30 frames, so after 40 silent and 4 speech frames the run is frames
    // 14 to 43; at 512 it keeps 16, giving frames 26 to 41.
    for (int i = 0; i < c.silent; ++i) EXPECT_TRUE(s.push(false).empty());
    const int onset = static_cast<int>(s.vad->onset_frames());
    for (int i = 0; i + 1 < onset; ++i) EXPECT_TRUE(s.push(true).empty());
    auto run = s.push(true);
    const int last = c.silent + onset - 1;
    EXPECT_EQ(run, range(last + 1 - static_cast<int>(c.returned), last + 1)) << c.size;
  }
}

TEST(SmoothedVad, HangoverThenEnd) {
  for (std::size_t size : {256u, 512u}) {
    Smoothed s(size);
    const int onset = static_cast<int>(s.vad->onset_frames());
    const int hang = static_cast<int>(s.vad->hangover_frames());
    for (int i = 0; i < onset; ++i) s.push(true);
    // During hangover each silent frame is returned alone while the counter counts down to 0; the
    // next silent frame ends speech and stays queued unreturned, hence one withheld frame.
    for (int i = 0; i < hang; ++i) EXPECT_EQ(s.push(false).size(), 1u) << size << " hangover " << i;
    EXPECT_TRUE(s.push(false).empty()) << size;
    auto state = *s.vad->smoothing_state();
    EXPECT_FALSE(state.in_speech);
    EXPECT_EQ(state.withheld_frames, 1u);
    EXPECT_TRUE(s.push(false).empty());
  }
}

TEST(SmoothedVad, LoneSpeechFrameNeverStartsSpeech) {
  Smoothed s(256);
  for (int round = 0; round < 10; ++round) {
    // At 256 onset needs 4 speech frames in a row; each silent frame resets the counter, so
    // alternating frames never reach it.
    EXPECT_TRUE(s.push(true).empty());
    EXPECT_EQ(s.vad->smoothing_state()->onset_counter, 1u);
    EXPECT_TRUE(s.push(false).empty());
    EXPECT_EQ(s.vad->smoothing_state()->onset_counter, 0u);
  }
}

TEST(SmoothedVad, NewOnsetDoesNotRepeatHangoverFrames) {
  Smoothed s(512);  // onset 2, prefill 15, hangover 15
  s.push(true);
  s.push(true);                                  // frames 0, 1 emitted
  for (int i = 0; i < 15; ++i) s.push(false);    // 2..16 emitted as hangover
  EXPECT_TRUE(s.push(false).empty());            // 17 ends speech
  EXPECT_TRUE(s.push(false).empty());            // 18
  EXPECT_TRUE(s.push(true).empty());             // 19
  // Frames 2 to 16 were already returned, so the new onset returns only the unreturned 17 to 20
  // rather than the whole 16-frame queue.
  EXPECT_EQ(s.push(true), (std::vector<int>{17, 18, 19, 20}));
}

TEST(SmoothedVad, SetHangoverAffectsOnlyLaterRefills) {
  Smoothed s(512);
  s.push(true);
  s.push(true);  // in speech, counter 15
  // The running counter stays at 15; the new value of 3 is first loaded when the next segment
  // starts.
  s.vad->set_hangover_frames(3);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(s.push(false).size(), 1u) << i;  // the running count stays
  EXPECT_TRUE(s.push(false).empty());
  s.push(true);
  s.push(true);  // new segment, counter 3
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.push(false).size(), 1u);
  EXPECT_TRUE(s.push(false).empty());
}

TEST(SmoothedVad, ResetBehavesLikeNew) {
  Smoothed used(256);
  for (int i = 0; i < 50; ++i) used.push(i % 7 < 5);
  used.vad->reset();
  EXPECT_EQ(used.detector->resets, 1);
  Smoothed fresh(256);
  // Serials restart at 0 on both sides so the returned runs compare equal.
  used.next = fresh.next = 0;
  for (int i = 0; i < 80; ++i) {
    // Six silent frames, then twelve speech frames, repeating.
    bool speech = (i / 6) % 3 != 0;
    EXPECT_EQ(used.push(speech), fresh.push(speech)) << i;
    EXPECT_EQ(used.vad->smoothing_state(), fresh.vad->smoothing_state()) << i;
  }
}

TEST(SmoothedVad, DetectorErrorIsReturnedAndChangesNothing) {
  Smoothed s(512);
  s.push(true);
  // The failing call leaves the onset counter at 1, so the next speech frame is the second in a
  // row and starts speech, as onset is 2 at 512.
  s.detector->fail_next = true;
  auto f = frame(512, true, 99);
  auto r = s.vad->push_frame(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "scripted failure");
  EXPECT_EQ(s.vad->smoothing_state()->onset_counter, 1u);
  auto ok = s.vad->is_voice(frame(512, true, 100));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(*ok);  // second speech frame in a row: onset
}

TEST(SmoothedVad, SmoothingStateCountsTheWithheldTail) {
  Smoothed s(256);
  s.push(false);
  s.push(true);
  s.push(true);
  auto st = *s.vad->smoothing_state();
  // Silent, speech, speech at 256: nothing is returned because onset needs 4, so all three frames
  // are withheld, two of them voiced, and the counter stands at 2.
  EXPECT_EQ(st.withheld_frames, 3u);
  EXPECT_EQ(st.withheld_voiced_frames, 2u);
  EXPECT_EQ(st.onset_counter, 2u);
  EXPECT_FALSE(st.in_speech);
  EXPECT_EQ(s.detector->smoothing_state(), std::nullopt);
}

std::vector<float> tone(std::size_t n, float amplitude, double freq = 220.0) {
  std::vector<float> v(n);
  // A sine of the given amplitude at freq Hz, assuming 16 kHz sampling.
  for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * freq * i / 16000.0));
  return v;
}

TEST(PredictorVad, SilenceThenToneThenSilence) {
  PredictorVad vad;
  // 64 frames × 256 samples = 16,384 samples, 1.024 s at 16 kHz.
  const std::size_t part = 64;  // frames, about a second
  std::vector<float> audio(part * 256, 0.0f);
  auto loud = tone(part * 256, 0.3f);
  audio.insert(audio.end(), loud.begin(), loud.end());
  audio.resize(audio.size() + part * 256, 0.0f);
  auto probs = vad.frame_probabilities(audio);
  ASSERT_TRUE(probs.has_value());
  ASSERT_EQ(probs->size(), 3 * part);
  // The first tone frame and the first three silent frames after the tone are left unchecked,
  // giving the detector room to change its answer.
  for (std::size_t k = 0; k < part; ++k) EXPECT_LT((*probs)[k], 0.5f) << k;
  for (std::size_t k = part + 1; k < 2 * part; ++k) EXPECT_GE((*probs)[k], 0.5f) << k;
  for (std::size_t k = 2 * part + 3; k < probs->size(); ++k) EXPECT_LT((*probs)[k], 0.5f) << k;
}

TEST(PredictorVad, InputChecks) {
  PredictorVad vad;
  auto short_frame = vad.push_frame(std::vector<float>(100, 0.0f));
  ASSERT_FALSE(short_frame.has_value());
  EXPECT_EQ(short_frame.error().display(), "expected 256 samples, got 100");

  auto partial = vad.frame_probabilities(std::vector<float>(256 * 3 + 128, 0.0f));
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().display(), "expected whole 256-sample frames, got 896 samples");

  // An empty input is zero whole frames and succeeds with an empty list.
  auto empty = vad.frame_probabilities({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto nan = std::vector<float>(256, 0.0f);
  // One non-finite sample anywhere refuses the frame: NaN through push_frame and infinity through
  // frame_probabilities.
  nan[17] = std::numeric_limits<float>::quiet_NaN();
  auto r = vad.push_frame(nan);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().display().find("non-finite"), std::string::npos);
  nan[17] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(vad.frame_probabilities(nan).has_value());
}

TEST(PredictorVad, LoudSamplesAreJudgedOnTheClampedCopy) {
  // A frame with 1.5 in it gives the same answer as the frame clamped to 1.
  auto clipped = tone(256 * 8, 1.5f);
  auto clamped = clipped;
  for (float& x : clamped) x = std::clamp(x, -1.0f, 1.0f);
  PredictorVad a;
  PredictorVad b;
  auto pa = a.frame_probabilities(clipped);
  auto pb = b.frame_probabilities(clamped);
  ASSERT_TRUE(pa.has_value());
  ASSERT_TRUE(pb.has_value());
  EXPECT_EQ(*pa, *pb);
  // The caller's frame is returned untouched.
  PredictorVad c;
  std::span<const float> first(clipped.data(), 256);
  auto r = c.push_frame(first);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  // The returned span points at the caller's buffer, not at a clamped copy.
  EXPECT_EQ((*r)->data(), clipped.data());
}

TEST(PredictorVad, ResetForgetsTheBackground) {
  PredictorVad a;
  auto noise = tone(256 * 400, 0.05f, 1000.0);
  (void)a.frame_probabilities(noise);
  a.reset();
  PredictorVad b;
  auto probe = tone(256 * 10, 0.2f);
  EXPECT_EQ(*a.frame_probabilities(probe), *b.frame_probabilities(probe));
}

}  // namespace
}  // namespace korva::audio
