// The Silero voice-activity model, run in this process by the speech engine.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "audio/vad.h"

namespace korva::audio {

// The engine's voice-activity stream on a loaded model: one probability per
// whole frame fed; the stream continues across feeds until reset. Errors are
// the engine's texts.
class SileroStream {
 public:
  virtual ~SileroStream() = default;
  virtual std::expected<std::vector<float>, std::string> feed(std::span<const float> samples) = 0;
  virtual void reset() = 0;
};

class SileroVad final : public BaseVad {
 public:
  static constexpr float kThreshold = 0.3f;

  SileroVad(std::unique_ptr<SileroStream> stream, std::size_t frame_size);

  PushResult push_frame(std::span<const float> frame) override;
  std::size_t frame_size() const override { return frame_size_; }
  void reset() override { stream_->reset(); }
  std::expected<std::vector<float>, AudioError> frame_probabilities(
      std::span<const float> samples) override;

 private:
  std::unique_ptr<SileroStream> stream_;
  std::size_t frame_size_;
};

// Loads the model file on the engine's CPU backend and opens its voice-activity
// session. Failures read "Failed to create SileroVad: {}".
std::expected<std::unique_ptr<BaseVad>, AudioError> open_silero_vad(
    const std::filesystem::path& model_path);

// The text of a failed in-process initialisation of the engine's CPU backend.
std::string cpu_backend_failure_text(const std::string& stored_failure);

}  // namespace korva::audio
