// Cutting long 16 kHz audio into chunks of at most 40 s at the middle of pauses
// found by voice-activity detection, as a stream.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "audio/error.h"
#include "audio/vad.h"

namespace korva::audio {

// Sample positions from the stream's start; end is exclusive.
struct SpeechRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  bool operator==(const SpeechRegion&) const = default;
};

// A gap between speech regions: its middle sample and its length in seconds.
struct PauseCandidate {
  std::uint64_t midpoint = 0;
  double length_secs = 0.0;
  bool operator==(const PauseCandidate&) const = default;
};

using VadFactory = std::function<std::expected<std::unique_ptr<BaseVad>, AudioError>()>;

std::vector<SpeechRegion> detect_speech_regions(std::span<const float> probabilities,
                                                std::size_t frame_size, std::uint64_t end);
std::vector<PauseCandidate> pause_candidates(std::span<const SpeechRegion> regions,
                                             std::uint64_t end);
std::vector<std::uint64_t> plan_chunk_cuts(std::span<const PauseCandidate> pauses,
                                           std::uint64_t end, std::uint64_t begin);

// Call push with each batch of samples and finish once at the end; the chunks of both, in order,
// hold every pushed sample exactly once.
class PauseChunker {
 public:
  explicit PauseChunker(VadFactory factory);

  std::vector<std::vector<float>> push(std::span<const float> samples);
  std::vector<std::vector<float>> finish();

  std::uint64_t begin() const { return begin_; }
  std::uint64_t total() const { return total_; }
  bool vad_failed() const { return vad_failed_; }
  // Frames scored since the stream began; cuts never reduce it.
  std::size_t probability_count() const { return probabilities_.size(); }

 private:
  std::expected<std::uint64_t, AudioError> compute_frame_probabilities(bool flush);
  std::vector<float> take_chunk(std::uint64_t cut);
  void note_failure(const AudioError& error);

  std::vector<float> buffer_;
  std::vector<float> probabilities_;
  // Called on the first scoring; if it fails, scoring stops for good.
  VadFactory factory_;
  std::unique_ptr<BaseVad> detector_;
  std::size_t frame_size_ = 0;
  std::uint64_t begin_ = 0;
  std::uint64_t total_ = 0;
  bool vad_failed_ = false;
};

}  // namespace korva::audio
