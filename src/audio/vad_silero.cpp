/*
 * Adapts a SileroStream to the detector interface. frame_probabilities checks the frame arithmetic
 * around a single feed of the stream; push_frame runs it on one frame and compares the probability
 * with 0.3. The stream keeps context across feeds, so frames go through in order, and reset clears
 * the stream.
 */
#include "audio/vad_silero.h"

#include <cmath>

#include <fmt/format.h>

namespace korva::audio {

SileroVad::SileroVad(std::unique_ptr<SileroStream> stream, std::size_t frame_size)
    : stream_(std::move(stream)), frame_size_(frame_size) {
  // A zero frame size stops here, before the modulo in frame_probabilities could divide by zero.
  require_frame_size(frame_size_);
}

std::expected<std::vector<float>, AudioError> SileroVad::frame_probabilities(
    std::span<const float> samples) {
  if (samples.size() % frame_size_ != 0) {
    return std::unexpected(AudioError::make(fmt::format(
        "expected whole {}-sample frames, got {} samples", frame_size_, samples.size())));
  }
  auto probs = stream_->feed(samples);
  if (!probs) return std::unexpected(AudioError::make(fmt::format("Silero VAD error: {}", probs.error())));
  const std::size_t frames = samples.size() / frame_size_;
  // A count mismatch is an error rather than being trimmed, so callers can pair probabilities with
  // frames by index.
  if (probs->size() != frames) {
    return std::unexpected(AudioError::make(
        fmt::format("Silero VAD returned {} probabilities for {} frames", probs->size(), frames)));
  }
  return std::move(*probs);
}

PushResult SileroVad::push_frame(std::span<const float> frame) {
  if (frame.size() != frame_size_) {
    return std::unexpected(
        AudioError::make(fmt::format("expected {} samples, got {}", frame_size_, frame.size())));
  }
  // One whole frame yields exactly one probability (checked in frame_probabilities), so index 0
  // exists.
  auto probs = frame_probabilities(frame);
  if (!probs) return std::unexpected(probs.error());
  // Equal to the threshold, or not a number: silence.
  if ((*probs)[0] > kThreshold) return std::optional<std::span<const float>>{frame};
  return std::optional<std::span<const float>>{};
}

std::string cpu_backend_failure_text(const std::string& stored_failure) {
  return fmt::format("The speech engine's CPU backend failed to initialize: {}", stored_failure);
}

}  // namespace korva::audio
