// A scripted plain detector: a frame is speech when its first sample is at
// least 0.5, and its probability is that first sample.
#pragma once

#include <fmt/format.h>

#include "audio/vad.h"

namespace korva::audio::testing {

// Scripted detector for tests; its public counters and flags are read and set directly by the
// tests.
class FakeVad final : public BaseVad {
 public:
  explicit FakeVad(std::size_t frame_size) : frame_size_(frame_size) {}

  PushResult push_frame(std::span<const float> frame) override {
    // Counts every pushed frame, the scripted failures included.
    ++calls;
    // A one-shot failure: the flag clears itself, so only the next frame fails.
    if (fail_next) {
      fail_next = false;
      return std::unexpected(AudioError::make("scripted failure"));
    }
    // Speech returns the frame itself; frame[0] must exist, so an empty frame is not allowed.
    if (frame[0] >= 0.5f) return std::optional<std::span<const float>>{frame};
    return std::optional<std::span<const float>>{};
  }
  std::size_t frame_size() const override { return frame_size_; }
  // Only counts resets; nothing else holds state between frames.
  void reset() override { ++resets; }
  std::expected<std::vector<float>, AudioError> frame_probabilities(
      std::span<const float> samples) override {
    ++batches;
    if (fail_batches) return std::unexpected(AudioError::make("batch failure"));
    // Only whole frames are accepted: with frame_size 160, 400 samples are refused, 320 give two
    // probabilities.
    if (samples.size() % frame_size_ != 0)
      return std::unexpected(AudioError::make(fmt::format(
          "expected whole {}-sample frames, got {} samples", frame_size_, samples.size())));
    std::vector<float> out;
    // The probability of each frame is its first sample, e.g. 0.7 for a frame starting with 0.7.
    for (std::size_t at = 0; at < samples.size(); at += frame_size_) out.push_back(samples[at]);
    return out;
  }

  int calls = 0;
  int resets = 0;
  int batches = 0;
  bool fail_next = false;
  bool fail_batches = false;

 private:
  std::size_t frame_size_;
};

}  // namespace korva::audio::testing
