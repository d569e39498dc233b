/*
 * Tests the pause-based chunker that splits 16 kHz audio into pieces of at most 40 s.
 * plan_chunk_cuts picks cut points from pause candidates. detect_speech_regions turns per-frame
 * speech probabilities into padded regions, and pause_candidates derives the gaps between them.
 * PauseChunker combines these over pushed audio, opening its detector lazily through a factory.
 * The fake detector reports each frame's sample value as that frame's probability, so test audio
 * spells out its own speech pattern. The Harness counts detector opens and can fail the open, or
 * later fail batches.
 */
#include "audio/chunking.h"

#include <numeric>

#include <gtest/gtest.h>

#include "fake_vad.h"

namespace korva::audio {
namespace {

using testing::FakeVad;

// Samples per second; 40 s is 640000 samples and 45 s is 720000.
constexpr std::uint64_t kSec = 16000;

// Audio whose every sample is the speech probability the fake detector reports
// for its frame: pieces of {seconds, probability}.
std::vector<float> audio(std::initializer_list<std::pair<double, float>> pieces) {
  std::vector<float> out;
  // Each piece appends secs × 16000 copies of its probability; a fractional sample count is
  // truncated.
  for (auto [secs, p] : pieces) out.resize(out.size() + static_cast<std::size_t>(secs * kSec), p);
  return out;
}

// The factory lambda captures this to update opens and detector, so a Harness must stay where it
// was constructed. detector points at the fake the chunker owns, letting tests read or change it
// afterwards.
struct Harness {
  explicit Harness(std::size_t frame_size = 512, bool fail_open = false)
      : chunker([this, frame_size, fail_open]() -> std::expected<std::unique_ptr<BaseVad>, AudioError> {
          ++opens;
          if (fail_open) return std::unexpected(AudioError::make("no detector"));
          auto d = std::make_unique<FakeVad>(frame_size);
          detector = d.get();
          return d;
        }) {}
  int opens = 0;
  FakeVad* detector = nullptr;
  PauseChunker chunker;
};

std::vector<std::size_t> sizes(const std::vector<std::vector<float>>& chunks) {
  std::vector<std::size_t> out;
  for (const auto& c : chunks) out.push_back(c.size());
  return out;
}

TEST(PlanChunkCuts, CutTable) {
  struct Case {
    const char* name;
    std::vector<PauseCandidate> pauses;
    std::uint64_t end, begin;
    std::vector<std::uint64_t> cuts;
  };
  // From begin 0, audio up to 40 s needs no cut. Without a usable pause, a cut is forced at 40 s
  // while 45 s or more remain (100 s gives 40 and 80). Under 45 s, the span is halved (44 gives
  // 22). With begin at 10 s and a pause at 45 s, the next cut is forced at 45 + 40 = 85.
  const Case cases[] = {
      {"fits in one chunk", {{20 * kSec, 1.0}}, 40 * kSec, 0, {}},
      {"long pause at 29 s beats short at 33 s", {{29 * kSec, 1.0}, {33 * kSec, 0.3}}, 60 * kSec, 0, {29 * kSec}},
      {"no pause, 45 s or more left: forced at 40 s", {}, 100 * kSec, 0, {40 * kSec, 80 * kSec}},
      {"no pause, under 45 s left: halved", {}, 44 * kSec, 0, {22 * kSec}},
      {"pause beyond 40 s: forced", {{41 * kSec, 1.0}}, 50 * kSec, 0, {40 * kSec, }},
      {"pause under 5 s after begin is never a cut", {{4 * kSec, 1.0}}, 50 * kSec, 0, {40 * kSec}},
      {"begin counts from the chunker's begin", {{45 * kSec, 1.0}}, 80 * kSec, 10 * kSec, {45 * kSec}},
      {"a second cut from the first one", {{45 * kSec, 1.0}}, 90 * kSec, 10 * kSec, {45 * kSec, 85 * kSec}},
      {"candidate leaving under 5 s only when nothing else",
       {{37 * kSec, 1.0}}, 41 * kSec, 0, {37 * kSec}},
      {"preferred candidate beats a better one that leaves under 5 s",
       {{20 * kSec, 0.2}, {37 * kSec, 1.0}}, 41 * kSec, 0, {20 * kSec}},
      {"equal scores: the earliest wins", {{25 * kSec, 0.75}, {30 * kSec, 0.5}}, 60 * kSec, 0, {25 * kSec}},
      {"a 0.4 s pause at 40 s scores -0.6, a 0.5 s one at 20 s scores 0",
       {{20 * kSec, 0.5}, {40 * kSec, 0.4}}, 60 * kSec, 0, {20 * kSec, }},
  };
  for (const auto& c : cases) {
    // The case name is printed so that a failing row can be identified.
    EXPECT_EQ(plan_chunk_cuts(c.pauses, c.end, c.begin), c.cuts) << c.name;
  }
}

TEST(SpeechRegions, ThresholdsLengthsAndMargins) {
  // Frame size 1: one probability per sample.
  auto probs = [](std::initializer_list<std::pair<std::size_t, float>> runs) {
    std::vector<float> v;
    for (auto [n, p] : runs) v.resize(v.size() + n, p);
    return v;
  };
  // 4000 samples of speech are dropped, 4001 are kept.
  EXPECT_TRUE(detect_speech_regions(probs({{1000, 0.f}, {4000, 1.f}, {3000, 0.f}}), 1, 8000).empty());
  // Speech from 1000 to 5001 is padded by 480 samples on each side: 1000 − 480 = 520 and 5001 +
  // 480 = 5481.
  EXPECT_EQ(detect_speech_regions(probs({{1000, 0.f}, {4001, 1.f}, {3000, 0.f}}), 1, 8001),
            (std::vector<SpeechRegion>{{520, 5481}}));
  // Silence shorter than 1600 samples does not end a region; values from 0.35 to
  // 0.5 neither start nor end one and do not reset an open silence run.
  EXPECT_EQ(detect_speech_regions(probs({{5000, 1.f}, {1599, 0.f}, {5000, 1.f}, {10000, 0.4f}}), 1, 21599),
            (std::vector<SpeechRegion>{{0, 21599}}));
  // The 1600-sample silence run spans the 0.45 stretch: 800 silent samples plus 800 neutral ones
  // end the region at 5000, padded to 5480.
  EXPECT_EQ(detect_speech_regions(probs({{5000, 1.f}, {800, 0.f}, {800, 0.45f}, {3000, 0.f}}), 1, 9600),
            (std::vector<SpeechRegion>{{0, 5480}}));
  EXPECT_TRUE(detect_speech_regions(probs({{10000, 0.45f}}), 1, 10000).empty());
  // A region still open at the end reaches the end, even inside a silence run.
  EXPECT_EQ(detect_speech_regions(probs({{5000, 1.f}, {1000, 0.f}}), 1, 6000),
            (std::vector<SpeechRegion>{{0, 6000}}));
}

// Regions are padded by 480 samples inward on both sides of the gap, so the pause spans 15872 −
// 960 = 14912 samples, about 0.93 s. Its midpoint is the gap's middle, 163840 + 7936.
TEST(SpeechRegions, OneSecondGapBecomesA094SecondPause) {
  const std::size_t fs = 512;
  // 10 s speech, 1 s silence, 10 s speech, in 512-sample frames (31.25 frames per second: use whole frames).
  std::vector<float> probs;
  probs.resize(320, 1.0f);           // 0 .. 163840
  probs.resize(320 + 31, 0.0f);      // gap of 31 frames = 15872 samples
  probs.resize(320 + 31 + 320, 1.0f);
  const std::uint64_t end = probs.size() * fs;
  auto regions = detect_speech_regions(probs, fs, end);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0], (SpeechRegion{0, 163840 + 480}));
  EXPECT_EQ(regions[1], (SpeechRegion{163840 + 15872 - 480, end}));
  auto pauses = pause_candidates(regions, end);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0].midpoint, 163840 + 15872 / 2);
  EXPECT_DOUBLE_EQ(pauses[0].length_secs, (15872.0 - 960.0) / 16000.0);
}

TEST(PauseCandidates, EdgesCountToo) {
  const std::vector<SpeechRegion> regions = {{16000, 32000}, {48000, 64000}};
  EXPECT_EQ(pause_candidates(regions, 80000),
            (std::vector<PauseCandidate>{{8000, 1.0}, {40000, 1.0}, {72000, 1.0}}));
  // With no region at all, the whole span is one pause: midpoint 16000, 2.0 s long.
  EXPECT_EQ(pause_candidates({}, 32000), (std::vector<PauseCandidate>{{16000, 2.0}}));
}

TEST(PauseChunker, ShortAudioIsOneChunkWithoutDetection) {
  // 40 s fits one chunk, so finish returns the input unchanged and no detector is ever opened.
  Harness h;
  auto in = audio({{40, 1.0f}});
  EXPECT_TRUE(h.chunker.push(in).empty());
  auto out = h.chunker.finish();
  EXPECT_EQ(sizes(out), std::vector<std::size_t>{640000});
  EXPECT_EQ(h.opens, 0);
  EXPECT_EQ(out[0], in);
}

TEST(PauseChunker, FiftySecondsOfSpeechIsCutAtForty) {
  Harness h;
  auto in = audio({{50, 1.0f}});
  // With no pause, push releases a chunk forced at 40 s (640000 samples), and finish returns the
  // remaining 10 s.
  auto pushed = h.chunker.push(in);
  EXPECT_EQ(sizes(pushed), std::vector<std::size_t>{640000});
  auto rest = h.chunker.finish();
  EXPECT_EQ(sizes(rest), std::vector<std::size_t>{160000});
  // Nothing lost, nothing repeated, in order.
  std::vector<float> joined = pushed[0];
  joined.insert(joined.end(), rest[0].begin(), rest[0].end());
  EXPECT_EQ(joined, in);
}

TEST(PauseChunker, FiftySecondsOfSilenceIsHalvedAtFinish) {
  Harness h;
  EXPECT_TRUE(h.chunker.push(audio({{50, 0.0f}})).empty());
  // Push releases nothing here; finish splits the 50 s into two 25 s chunks.
  EXPECT_EQ(sizes(h.chunker.finish()), (std::vector<std::size_t>{400000, 400000}));
}

TEST(PauseChunker, StreamCutsAtPausesAndKeepsFortyFiveSecondsBuffered) {
  Harness h(512);
  // Speech with a 1 s pause every 20 s, pushed in 1-second pieces.
  std::vector<float> all;
  std::vector<std::vector<float>> chunks;
  for (int s = 0; s < 130; ++s) {
    auto piece = audio({{1, (s % 20 == 19) ? 0.0f : 1.0f}});
    all.insert(all.end(), piece.begin(), piece.end());
    for (auto& c : h.chunker.push(piece)) chunks.push_back(std::move(c));
    // After every push, some audio stays buffered between begin() and total().
    EXPECT_GT(h.chunker.total() - h.chunker.begin(), 0u);
  }
  const auto pushed = chunks.size();
  EXPECT_GE(pushed, 2u);
  for (auto& c : h.chunker.finish()) chunks.push_back(std::move(c));
  std::vector<float> joined;
  for (const auto& c : chunks) {
    EXPECT_LE(c.size(), 640000u);
    // Every chunk lies between 5 s (80000 samples) and 40 s.
    EXPECT_GE(c.size(), 80000u);
    joined.insert(joined.end(), c.begin(), c.end());
  }
  EXPECT_EQ(joined, all);
  // Cuts land in the pauses (seconds 19, 39, 59, ...), at their middles.
  std::uint64_t at = 0;
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    at += chunks[i].size();
    const double secs = static_cast<double>(at) / kSec;
    // Pauses fill seconds 19, 39 and so on, so each cut should fall at 19.5 modulo 20.
    EXPECT_NEAR(std::fmod(secs, 20.0), 19.5, 0.05) << "cut at " << secs;
  }
}

TEST(PauseChunker, ClosedPauseAtTheCoveredEndHoldsCuts) {
  Harness h;
  // Audio that ends in an unfinished silence releases nothing, even after the detector has run.
  EXPECT_TRUE(h.chunker.push(audio({{30, 1.0f}, {30, 0.0f}})).empty());
  EXPECT_TRUE(h.chunker.push(audio({{30, 0.0f}})).empty());
  EXPECT_GT(h.detector->batches, 0);
  // Speech reaching the covered end again releases the chunks.
  auto out = h.chunker.push(audio({{10, 1.0f}}));
  EXPECT_FALSE(out.empty());
}

TEST(PauseChunker, DetectorFailureStopsCuttingAndLosesNothing) {
  // After the open fails, no cut is made, the open is never retried, and finish returns all 100 s
  // (1600000 samples) as one chunk.
  Harness h(512, /*fail_open=*/true);
  auto first = audio({{50, 1.0f}});
  EXPECT_TRUE(h.chunker.push(first).empty());
  EXPECT_TRUE(h.chunker.vad_failed());
  EXPECT_TRUE(h.chunker.push(audio({{50, 1.0f}})).empty());
  EXPECT_EQ(h.opens, 1);
  EXPECT_EQ(sizes(h.chunker.finish()), std::vector<std::size_t>{1600000});
}

TEST(PauseChunker, BatchFailureLaterKeepsTheAudio) {
  Harness h;
  // The first 50 s releases one 40 s chunk. After batches fail, the remaining 10 s and the next 40
  // s come back together as 800000 samples.
  auto pushed = h.chunker.push(audio({{50, 1.0f}}));
  ASSERT_EQ(pushed.size(), 1u);
  h.detector->fail_batches = true;
  EXPECT_TRUE(h.chunker.push(audio({{40, 1.0f}})).empty());
  EXPECT_TRUE(h.chunker.vad_failed());
  EXPECT_EQ(sizes(h.chunker.finish()), std::vector<std::size_t>{800000});
}

TEST(PauseChunker, FinalPartialFrameIsPaddedOnlyAtFinish) {
  Harness h(512);
  auto in = audio({{45, 1.0f}});
  // 1406 × 512 = 719872 samples, plus 228 left over.
  in.resize(in.size() + 100, 1.0f);  // 720100 samples: 1406 whole frames and 228 samples
  auto pushed = h.chunker.push(in);
  EXPECT_EQ(h.chunker.probability_count(), 1406u);
  // The 1406 whole frames cover 719872 samples, just under the 720000 of 45 s.
  EXPECT_TRUE(pushed.empty());  // covered audio is under 45 s: nothing released yet
  auto rest = h.chunker.finish();
  // finish pads the 228-sample tail into a 1407th frame, then cuts at 40 s, leaving 80100 samples.
  EXPECT_EQ(h.chunker.probability_count(), 1407u);
  EXPECT_EQ(sizes(rest), (std::vector<std::size_t>{640000, 80100}));
}

}  // namespace
}  // namespace korva::audio
