// The real-time half of the engine: converts every device sample to f32,
// applies the channel selection and pushes the result into the capture ring.
// It never waits, locks, allocates, logs or makes a system call.
#pragma once

#include <cstdint>
#include <memory>

#include "capture/backend.h"
#include "capture/engine_shared.h"
#include "capture/ring.h"

namespace korva::capture {

// Everything the audio callback touches, made once at stream set-up.
struct AudioCallbackState {
  std::uint64_t channel_mode = 0;   // 0 all channels, 1 average, 2 one channel
  std::uint64_t channel_index = 0;  // the channel kept in mode 2
  RingProducer producer;
  std::shared_ptr<EngineShared> shared;
  std::uint64_t device_channels = 1;  // never 0
};

// One call per device buffer.
void audio_callback(AudioCallbackState& state, const SampleSlice& slice) noexcept;

// The conversion of one sample of each kind, for tests and tools; `sample`
// points at one sample of the kind's width.
float convert_sample(SampleKind kind, const void* sample);

// The boxed audio callback handed to the backend.
class RingAudioCallback final : public AudioCallback {
 public:
  explicit RingAudioCallback(AudioCallbackState state) : state_(std::move(state)) {}
  void on_audio(const SampleSlice& slice) noexcept override { audio_callback(state_, slice); }

 private:
  AudioCallbackState state_;
};

}  // namespace korva::capture
