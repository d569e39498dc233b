/*
 * Without a converter, samples go straight into the chunk buffer. With one, they fill converter
 * passes of kConverterChunkFrames frames, and the output of each finished pass goes to the chunk
 * buffer. flush drains the converter's tail up to the expected frame count and then hands out the
 * partial last chunk. reset allows a pipeline to be reused after a flush.
 */
#include "capture/pipeline.h"

#include <algorithm>

#include <fmt/format.h>

namespace korva::capture {

std::expected<DeliveryPipeline, std::string> DeliveryPipeline::create(
    std::uint16_t channels, std::uint32_t input_rate, std::uint32_t output_rate,
    std::uint64_t frames_per_chunk) {
  DeliveryPipeline p;
  p.channels_ = channels;
  p.input_rate_ = input_rate;
  p.output_rate_ = output_rate;
  p.frames_per_chunk_ = frames_per_chunk;
  // A converter exists only when the rates differ; output_ is sized for the most frames one pass
  // can produce.
  if (input_rate != output_rate) {
    auto conv = FftResampler::create(input_rate, output_rate, kConverterChunkFrames, channels);
    if (!conv) return std::unexpected(conv.error());
    p.converter_ = std::move(*conv);
    p.output_.assign(p.converter_->max_output_frames() * channels, 0.0f);
  }
  // With 2 channels and 4800 frames per chunk the buffer holds 9600 floats.
  p.chunk_.assign(static_cast<std::size_t>(channels * frames_per_chunk), 0.0f);
  return p;
}

void DeliveryPipeline::reset() {
  chunk_len_ = 0;
  pass_samples_ = 0;
  frames_fed_ = 0;
  frames_emitted_ = 0;
  if (converter_) converter_->reset();
}

void DeliveryPipeline::push_samples(const float* samples, std::size_t count, ChunkFunction& out) {
  const std::size_t full = chunk_.size();
  while (count > 0) {
    // One run can complete several chunks; the leftover stays in the buffer, counted by
    // chunk_len_.
    std::size_t take = std::min(count, full - chunk_len_);
    std::copy_n(samples, take, chunk_.begin() + static_cast<std::ptrdiff_t>(chunk_len_));
    chunk_len_ += take;
    samples += take;
    count -= take;
    if (chunk_len_ == full) {
      out.chunk(std::span<const float>(chunk_.data(), full), frames_per_chunk_);
      chunk_len_ = 0;
    }
  }
}

void DeliveryPipeline::push_converter_output(std::size_t frames, ChunkFunction& out) {
  push_samples(output_.data(), frames * channels_, out);
}

std::expected<std::size_t, std::string> DeliveryPipeline::convert_chunk() {
  pass_samples_ = 0;
  // The capacity handed to the converter is in frames, so output_'s sample count is divided by
  // channels.
  return converter_->end_pass(output_.data(), output_.size() / channels_);
}

std::optional<std::string> DeliveryPipeline::feed(std::span<const float> samples,
                                                  ChunkFunction& out) {
  if (!converter_) {
    push_samples(samples.data(), samples.size(), out);
    return std::nullopt;
  }
  // The sample count is divided by channels, so each run is expected to hold whole frames.
  frames_fed_ += samples.size() / channels_;
  // The samples go straight into the converter's blocks; a pass ends at
  // every kConverterChunkFrames frames.
  const float* next = samples.data();
  std::size_t left = samples.size();
  while (left > 0) {
    // add_input may take less than it is offered. A pass ends exactly when it holds
    // kConverterChunkFrames * channels samples, 2048 for stereo.
    const std::size_t taken = converter_->add_input(next, left);
    next += taken;
    left -= taken;
    pass_samples_ += taken;
    if (pass_samples_ == kConverterChunkFrames * channels_) {
      auto produced = convert_chunk();
      if (!produced) return fmt::format("resampler error: {}", produced.error());
      frames_emitted_ += *produced;
      push_converter_output(*produced, out);
    }
  }
  return std::nullopt;
}

std::optional<std::string> DeliveryPipeline::flush(ChunkFunction& out) {
  std::optional<std::string> failure;
  if (converter_ && frames_fed_ > 0) {
    // Expected output is the input scaled by the rate ratio plus the converter's delay. For
    // example, 44100 frames at 44100 to 48000 Hz with a delay of 100 gives 48100. pass_on trims
    // every pass so no more than that ever leaves.
    const std::uint64_t expected =
        frames_fed_ * output_rate_ / input_rate_ + converter_->delay_frames();
    auto pass_on = [&](std::size_t produced) {
      std::uint64_t want = expected > frames_emitted_ ? expected - frames_emitted_ : 0;
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(produced, want));
      frames_emitted_ += n;
      push_converter_output(n, out);
    };
    if (pass_samples_ > 0) {
      auto produced = convert_chunk();
      if (!produced) {
        failure = fmt::format("resampler error: {}", produced.error());
      } else {
        pass_on(*produced);
      }
    }
    // Up to eight passes of zero input push out the delayed tail, stopping as soon as the expected
    // count is reached.
    for (int pass = 0; !failure && frames_emitted_ < expected && pass < 8; ++pass) {
      auto produced = convert_chunk();  // the input buffer is empty: all zeros
      if (!produced) {
        failure = fmt::format("resampler error: {}", produced.error());
        break;
      }
      pass_on(*produced);
    }
    if (!failure && frames_emitted_ < expected) {
      failure = fmt::format("resampler tail incomplete: {} of {} frames emerged", frames_emitted_,
                            expected);
    }
  }
  if (chunk_len_ > 0) {
    std::fill(chunk_.begin() + static_cast<std::ptrdiff_t>(chunk_len_), chunk_.end(), 0.0f);
    // The span and the frame count cover only the samples actually written; the rest of the buffer
    // is zeroed.
    std::uint64_t frames = chunk_len_ / channels_;
    out.chunk(std::span<const float>(chunk_.data(), chunk_len_), frames);
    chunk_len_ = 0;
  }
  return failure;
}

}  // namespace korva::capture
