// Frame-based voice-activity detection: the detector interfaces, the smoothing
// layer that turns per-frame decisions into speech segments with lead-in and
// hangover, and the frame counts derived from durations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/error.h"

namespace korva::audio {

// Snapshot of the smoothing layer for the stop log of a take.
struct SmoothingState {
  std::uint32_t withheld_frames = 0;
  std::uint32_t withheld_voiced_frames = 0;
  std::uint32_t onset_counter = 0;
  std::uint32_t hangover_counter = 0;
  bool in_speech = false;
  bool operator==(const SmoothingState&) const = default;
};

// Samples to keep (borrowed: the caller's frame or the detector's own buffer,
// valid until the next call), or nothing to drop the frame.
using PushResult = std::expected<std::optional<std::span<const float>>, AudioError>;

// A frame-based voice-activity detector.
class Vad {
 public:
  virtual ~Vad() = default;
  virtual PushResult push_frame(std::span<const float> frame) = 0;
  virtual std::size_t frame_size() const = 0;
  std::expected<bool, AudioError> is_voice(std::span<const float> frame);
  virtual void set_hangover_frames(std::uint32_t frames) = 0;
  virtual std::optional<SmoothingState> smoothing_state() const = 0;
  virtual void reset() = 0;
};

// A plain detector (a backend): also gives per-frame speech probabilities.
class BaseVad : public Vad {
 public:
  // Plain detectors have no hangover and no smoothing state.
  void set_hangover_frames(std::uint32_t) override {}
  std::optional<SmoothingState> smoothing_state() const override { return std::nullopt; }
  // One probability (0 to 1) per frame of a buffer of whole frames.
  virtual std::expected<std::vector<float>, AudioError> frame_probabilities(
      std::span<const float> samples) = 0;
};

// ceil(ms × 16000 / (frame_size × 1000)); a frame size of 0 stops the program
// with "VAD frame size must be non-zero".
std::uint32_t vad_frames_for_ms(std::uint32_t ms, std::size_t frame_size);

// Stops the program when a detector reports frames of no samples.
void require_frame_size(std::size_t frame_size);

// Smoothing over a plain detector: an onset needs onset_frames speech frames in
// a row and brings up to prefill_frames earlier frames along as lead-in; speech
// ends after hangover_frames silent frames.
class SmoothedVad final : public Vad {
 public:
  explicit SmoothedVad(std::unique_ptr<BaseVad> detector);

  PushResult push_frame(std::span<const float> frame) override;
  std::size_t frame_size() const override { return detector_->frame_size(); }
  void set_hangover_frames(std::uint32_t frames) override { hangover_frames_ = frames; }
  std::optional<SmoothingState> smoothing_state() const override;
  void reset() override;

  std::uint32_t prefill_frames() const { return prefill_frames_; }
  std::uint32_t onset_frames() const { return onset_frames_; }
  std::uint32_t hangover_frames() const { return hangover_frames_; }

 private:
  struct QueuedFrame {
    std::vector<float> samples;
    bool emitted = false;
    bool voiced = false;
  };

  std::deque<QueuedFrame> queue_;
  std::vector<float> onset_buffer_;
  std::unique_ptr<BaseVad> detector_;
  std::uint32_t prefill_frames_;
  std::uint32_t hangover_frames_;
  std::uint32_t onset_frames_;
  std::uint32_t hangover_counter_ = 0;
  std::uint32_t onset_counter_ = 0;
  bool in_speech_ = false;
};

// The detector of a recording: the smoothed detector and its two hangovers.
struct RecordingVad {
  std::unique_ptr<Vad> vad;
  std::uint32_t short_hangover_frames = 0;  // 450 ms
  std::uint32_t long_hangover_frames = 0;   // 1650 ms
};

}  // namespace korva::audio
