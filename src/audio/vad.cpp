/*
 * Implements the frame-count helper and SmoothedVad, which turns a detector's per-frame voiced or
 * silent answers into speech segments. Each pushed frame is copied into a queue of at most prefill
 * + 1 frames. A run of voiced frames reaching the onset length starts speech and returns every
 * queued frame not yet returned, as pre-roll. After that, frames are returned one by one until the
 * hangover count runs out on silence. The emitted flag keeps a frame from being returned twice
 * across segments.
 */
#include "audio/vad.h"

#include <cstdio>
#include <cstdlib>

namespace korva::audio {

// True whenever push_frame returns a run, which for SmoothedVad includes hangover frames.
std::expected<bool, AudioError> Vad::is_voice(std::span<const float> frame) {
  auto r = push_frame(frame);
  if (!r) return std::unexpected(r.error());
  return r->has_value();
}

void require_frame_size(std::size_t frame_size) {
  if (frame_size == 0) {
    std::fputs("VAD frame size must be non-zero\n", stderr);
    std::abort();
  }
}

std::uint32_t vad_frames_for_ms(std::uint32_t ms, std::size_t frame_size) {
  require_frame_size(frame_size);
  // 64-bit ceiling division at 16 kHz: 450 ms at 256 samples is 7,200,000 / 256,000 = 28.125,
  // rounded up to 29.
  const std::uint64_t num = static_cast<std::uint64_t>(ms) * 16000;
  const std::uint64_t den = static_cast<std::uint64_t>(frame_size) * 1000;
  return static_cast<std::uint32_t>((num + den - 1) / den);
}

SmoothedVad::SmoothedVad(std::unique_ptr<BaseVad> detector)
    : detector_(std::move(detector)),
      prefill_frames_(vad_frames_for_ms(450, detector_->frame_size())),
      hangover_frames_(vad_frames_for_ms(450, detector_->frame_size())),
      onset_frames_(vad_frames_for_ms(60, detector_->frame_size())) {}

PushResult SmoothedVad::push_frame(std::span<const float> frame) {
  // Reuse the storage of a dropped frame for the new one.
  std::vector<float> storage;
  // Keeps the first evicted buffer so its allocation is reused.
  while (queue_.size() >= static_cast<std::size_t>(prefill_frames_) + 1) {
    if (storage.capacity() == 0) storage = std::move(queue_.front().samples);
    queue_.pop_front();
  }
  storage.assign(frame.begin(), frame.end());
  queue_.push_back(QueuedFrame{std::move(storage), false, false});

  auto voiced = detector_->is_voice(frame);
  if (!voiced) return std::unexpected(voiced.error());
  QueuedFrame& newest = queue_.back();
  newest.voiced = *voiced;

  // Silence with the counter at 0 ends speech and leaves that frame unreturned, so a later onset
  // can still return it.
  if (in_speech_) {
    if (*voiced) {
      hangover_counter_ = hangover_frames_;
    } else if (hangover_counter_ == 0) {
      in_speech_ = false;
      return std::optional<std::span<const float>>{};
    } else {
      --hangover_counter_;
    }
    newest.emitted = true;
    return std::optional<std::span<const float>>{frame};
  }

  if (!*voiced) {
    onset_counter_ = 0;
    return std::optional<std::span<const float>>{};
  }
  ++onset_counter_;
  // With onset 2, the first voiced frame sets the counter to 1 and returns nothing.
  if (onset_counter_ < onset_frames_) return std::optional<std::span<const float>>{};

  in_speech_ = true;
  hangover_counter_ = hangover_frames_;
  onset_counter_ = 0;
  onset_buffer_.clear();
  // onset_buffer_ is reused, so the returned span is valid only until the next push_frame or
  // reset.
  for (auto& queued : queue_) {
    if (queued.emitted) continue;
    onset_buffer_.insert(onset_buffer_.end(), queued.samples.begin(), queued.samples.end());
    queued.emitted = true;
  }
  return std::optional<std::span<const float>>{std::span<const float>(onset_buffer_)};
}

std::optional<SmoothingState> SmoothedVad::smoothing_state() const {
  SmoothingState s;
  for (auto it = queue_.rbegin(); it != queue_.rend() && !it->emitted; ++it) {
    ++s.withheld_frames;
    if (it->voiced) ++s.withheld_voiced_frames;
  }
  s.onset_counter = onset_counter_;
  s.hangover_counter = hangover_counter_;
  s.in_speech = in_speech_;
  return s;
}

void SmoothedVad::reset() {
  detector_->reset();
  queue_.clear();
  onset_buffer_.clear();
  hangover_counter_ = 0;
  onset_counter_ = 0;
  in_speech_ = false;
}

}  // namespace korva::audio
