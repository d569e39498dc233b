// The compact built-in voice-activity predictor: frames of 256 samples at
// 16 kHz, a speech probability per frame from the frame's level against an
// adaptive noise floor.
#pragma once

#include <array>

#include "audio/vad.h"

namespace korva::audio {

// The predictor's own state; zeroed means "nothing heard yet".
struct PredictorState {
  float noise_floor_db = 0.0f;  // tracked level of the background
  float level_db = 0.0f;        // smoothed level of recent frames
  bool primed = false;          // whether a frame has been seen
};

// One frame of exactly 256 finite samples in [-1, 1] -> speech probability.
float predictor_probability(PredictorState& state, std::span<const float, 256> frame);

class PredictorVad final : public BaseVad {
 public:
  static constexpr std::size_t kFrameSize = 256;
  static constexpr float kThreshold = 0.5f;

  PushResult push_frame(std::span<const float> frame) override;
  std::size_t frame_size() const override { return kFrameSize; }
  void reset() override { state_ = PredictorState{}; }
  std::expected<std::vector<float>, AudioError> frame_probabilities(
      std::span<const float> samples) override;

 private:
  std::expected<float, AudioError> probability(std::span<const float, kFrameSize> frame);

  PredictorState state_{};
  std::array<float, kFrameSize> scratch_{};
};

}  // namespace korva::audio
