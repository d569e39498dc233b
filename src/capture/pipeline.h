// Turns device-rate frames into target-rate frames and cuts them into chunks
// of exactly frames_per_chunk frames. Knows nothing of recordings or sinks:
// every full chunk goes to the chunk function the caller passes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/resampler.h"

namespace korva::capture {

// Frames of device audio one converter pass consumes.
inline constexpr std::size_t kConverterChunkFrames = 1024;

// Called with the valid part of the chunk buffer and its frame count.
class ChunkFunction {
 public:
  virtual ~ChunkFunction() = default;
  virtual void chunk(std::span<const float> samples, std::uint64_t frames) = 0;
};

class DeliveryPipeline {
 public:
  // Fails with the converter's text when it refuses the pair of rates.
  static std::expected<DeliveryPipeline, std::string> create(std::uint16_t channels,
                                                             std::uint32_t input_rate,
                                                             std::uint32_t output_rate,
                                                             std::uint64_t frames_per_chunk);
  DeliveryPipeline(DeliveryPipeline&&) noexcept = default;
  DeliveryPipeline& operator=(DeliveryPipeline&&) noexcept = default;

  // Empties the buffers, zeroes the counters and clears the converter's history.
  void reset();
  // Converts and chunks a run of interleaved samples. On a converter error the
  // rest of the run is dropped and "resampler error: {}" comes back.
  std::optional<std::string> feed(std::span<const float> samples, ChunkFunction& out);
  // The converter's tail, then the zero-padded last chunk. Returns a failure
  // detail when the tail came out short or the converter failed.
  std::optional<std::string> flush(ChunkFunction& out);

  bool has_converter() const { return converter_ != nullptr; }
  std::size_t delay_frames() const { return converter_ ? converter_->delay_frames() : 0; }
  std::uint64_t frames_fed() const { return frames_fed_; }
  std::uint64_t frames_emitted() const { return frames_emitted_; }
  std::uint16_t channels() const { return channels_; }
  std::uint64_t frames_per_chunk() const { return frames_per_chunk_; }

 private:
  DeliveryPipeline() = default;
  // Ends the converter pass under way; returns frames produced.
  std::expected<std::size_t, std::string> convert_chunk();
  // Appends `frames` produced frames to the chunk buffer, handing out full chunks.
  void push_converter_output(std::size_t frames, ChunkFunction& out);
  void push_samples(const float* samples, std::size_t count, ChunkFunction& out);

  std::uint16_t channels_ = 1;
  std::uint32_t input_rate_ = 0;
  std::uint32_t output_rate_ = 0;
  std::uint64_t frames_per_chunk_ = 0;
  std::unique_ptr<FftResampler> converter_;
  std::size_t pass_samples_ = 0;  // taken into the converter's pass under way
  std::vector<float> output_;      // converter output staging
  std::vector<float> chunk_;       // channels * frames_per_chunk
  std::size_t chunk_len_ = 0;
  std::uint64_t frames_fed_ = 0;
  std::uint64_t frames_emitted_ = 0;
};

}  // namespace korva::capture
