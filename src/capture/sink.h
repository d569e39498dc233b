// The interface the engine's user implements to receive audio, and the chunk
// it receives.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace korva::capture {

// A borrowed view of one chunk: exactly frames x channels interleaved samples.
// `frames` is the configured chunk size on every chunk but possibly the last
// one of a recording.
struct AudioChunk {
  std::span<const float> samples;
  std::uint64_t frames = 0;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
};

// Called only on the engine's delivery thread, in stream order. An exception
// thrown from write ends that recording (SinkPanicked) and nothing else.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const AudioChunk& chunk) = 0;
};

using SinkPtr = std::unique_ptr<Sink>;

}  // namespace korva::capture
