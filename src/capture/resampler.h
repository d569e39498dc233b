// A synchronous sample-rate converter working in the frequency domain
// (overlap-add with a windowed-sinc low-pass). It takes a fixed input chunk per
// pass and emits a whole output block whenever a whole input block has
// gathered:
//   g = gcd(in, out); k = max(1, ceil(chunk / (in / g)));
//   input block = k * in / g; output block = k * out / g;
//   delay = output block / 2 frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace korva::capture {

class FftResampler {
 public:
  // Refuses zero rates, zero channels, a zero chunk and rate pairs whose block
  // lengths this FFT cannot transform in reasonable time.
  static std::expected<std::unique_ptr<FftResampler>, std::string> create(
      std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk_frames,
      std::size_t channels);
  ~FftResampler();
  FftResampler(const FftResampler&) = delete;
  FftResampler& operator=(const FftResampler&) = delete;

  std::size_t chunk_frames() const { return chunk_; }
  std::size_t input_block() const { return block_in_; }
  std::size_t output_block() const { return block_out_; }
  std::size_t delay_frames() const { return block_out_ / 2; }
  // The most frames one pass can produce.
  std::size_t max_output_frames() const;

  // One pass: consumes exactly chunk_frames() frames of interleaved input, of
  // which the first `frames` come from `input` and the rest are zeros. Writes
  // the produced interleaved frames to `output` (room for `output_frames`)
  // and returns their number.
  std::expected<std::size_t, std::string> process(const float* input, std::size_t frames,
                                                  float* output, std::size_t output_frames);

  // The same pass in pieces, for a caller that gathers its input in runs:
  // add_input takes interleaved samples into the pass under way, as many as
  // it has room for, and returns how many it took; end_pass pads the pass
  // with zeros and produces its output as process does.
  std::size_t add_input(const float* samples, std::size_t count);
  std::expected<std::size_t, std::string> end_pass(float* output, std::size_t output_frames);
  // Frames taken into the pass under way (a started frame counts once whole).
  std::size_t pass_frames() const;

  // Clears the gathered input and the overlap, as if newly created.
  void reset();

 private:
  struct Impl;
  FftResampler(std::unique_ptr<Impl> impl, std::size_t chunk, std::size_t block_in,
               std::size_t block_out, std::size_t channels);
  void run_block(std::size_t channel, std::size_t buffer, float* out);
  // The frames of output the pass under way produces at its end.
  std::size_t pass_output_frames() const;

  std::unique_ptr<Impl> impl_;
  std::size_t chunk_;
  std::size_t block_in_;
  std::size_t block_out_;
  std::size_t channels_;
};

}  // namespace korva::capture
