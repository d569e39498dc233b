/*
 * Estimates a speech probability for 256-sample frames from loudness alone. Each frame's mean
 * energy in dB is smoothed, then compared both with a noise floor that the same function keeps
 * tracking and with a fixed absolute gate. PredictorVad rejects non-finite input, clamps
 * out-of-range samples into a scratch buffer, and feeds predictor_probability with its own state.
 * Frames must therefore arrive in order, and reset forgets the learned floor. push_frame
 * thresholds a single frame; frame_probabilities walks a buffer of whole frames.
 */
#include "audio/vad_predictor.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace korva::audio {
namespace {

constexpr float kSilenceDb = -100.0f;   // level of digital silence
constexpr float kFloorStartDb = -60.0f; // assumed background before anything is heard
constexpr float kFloorRiseDb = 0.02f;   // per frame: the floor follows a louder background slowly
constexpr float kFloorFallDb = 0.5f;    // weight of a quieter frame: the floor drops quickly
constexpr float kSpeechOverFloorDb = 10.0f;
constexpr float kSlopeDb = 2.0f;
constexpr float kAbsoluteGateDb = -50.0f;

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

float predictor_probability(PredictorState& state, std::span<const float, 256> frame) {
  double energy = 0.0;
  for (float x : frame) energy += static_cast<double>(x) * x;
  const double mean = energy / static_cast<double>(frame.size());
  // A silent frame would give log10(0), so it and anything quieter read as -100 dB. Example:
  // samples all 0.1 give a mean of 0.01, which is 10·log10(0.01) = -20 dB.
  const float db = mean > 0.0 ? std::max(kSilenceDb, static_cast<float>(10.0 * std::log10(mean)))
                              : kSilenceDb;
  // The first frame seeds the smoothed level with its own dB, so smoothing starts from it rather
  // than from 0 dB.
  if (!state.primed) {
    state.primed = true;
    state.noise_floor_db = kFloorStartDb;
    state.level_db = db;
  }
  // Smooth the level over about three frames so that single clicks weigh less.
  state.level_db = 0.6f * db + 0.4f * state.level_db;

  const float over_floor = state.level_db - state.noise_floor_db;
  // Both factors must be high. With the floor at -60 dB and a level of -40 dB, over_floor is 20:
  // the first factor is sigmoid(5) ≈ 0.993 and the second is sigmoid((-40+50)/2) ≈ 0.993, so p ≈
  // 0.986. A level exactly 10 dB over the floor halves p.
  const float p = sigmoid((over_floor - kSpeechOverFloorDb) / kSlopeDb) *
                  sigmoid((state.level_db - kAbsoluteGateDb) / kSlopeDb);

  // Track the background: down quickly, up slowly.
  if (db < state.noise_floor_db) {
    // The floor is updated only after p, so each frame is judged against the background learned
    // from earlier frames. A quieter frame pulls it half the gap at once: from -60 toward a -80 dB
    // frame, the floor becomes -70.
    state.noise_floor_db += kFloorFallDb * (std::max(db, kSilenceDb) - state.noise_floor_db);
  } else {
    // The floor rises by at most 0.02 dB per frame. At 62.5 frames per second, a second of steady
    // speech lifts it only about 1.25 dB.
    state.noise_floor_db += std::min(kFloorRiseDb, db - state.noise_floor_db);
  }
  return std::clamp(p, 0.0f, 1.0f);
}

std::expected<float, AudioError> PredictorVad::probability(std::span<const float, kFrameSize> frame) {
  // The caller's span is read-only, so out-of-range samples are clamped into scratch_. A frame
  // already within [-1, 1] is passed on without copying.
  bool clamp = false;
  for (float x : frame) {
    if (!std::isfinite(x)) {
      // A non-finite sample fails the frame before predictor_probability runs, so NaN never
      // reaches the level or the floor.
      return std::unexpected(AudioError::make("the predictor's input contained a non-finite sample"));
    }
    if (std::fabs(x) > 1.0f) clamp = true;
  }
  if (!clamp) return predictor_probability(state_, frame);
  std::transform(frame.begin(), frame.end(), scratch_.begin(),
                 [](float x) { return std::clamp(x, -1.0f, 1.0f); });
  return predictor_probability(state_, std::span<const float, kFrameSize>(scratch_));
}

PushResult PredictorVad::push_frame(std::span<const float> frame) {
  if (frame.size() != kFrameSize) {
    return std::unexpected(
        AudioError::make(fmt::format("expected {} samples, got {}", kFrameSize, frame.size())));
  }
  auto p = probability(frame.first<kFrameSize>());
  if (!p) return std::unexpected(p.error());
  // A probability of 0.5 or more keeps the caller's own span, which stays valid as long as the
  // caller's buffer does.
  if (*p >= kThreshold) return std::optional<std::span<const float>>{frame};
  return std::optional<std::span<const float>>{};
}

std::expected<std::vector<float>, AudioError> PredictorVad::frame_probabilities(
    std::span<const float> samples) {
  // Partial frames are refused before any frame runs. A non-finite sample later in the loop fails
  // only after the earlier frames have already advanced the state.
  if (samples.size() % kFrameSize != 0) {
    return std::unexpected(AudioError::make(fmt::format(
        "expected whole {}-sample frames, got {} samples", kFrameSize, samples.size())));
  }
  std::vector<float> out;
  out.reserve(samples.size() / kFrameSize);
  for (std::size_t at = 0; at < samples.size(); at += kFrameSize) {
    auto p = probability(samples.subspan(at).first<kFrameSize>());
    if (!p) return std::unexpected(p.error());
    out.push_back(*p);
  }
  return out;
}

}  // namespace korva::audio
