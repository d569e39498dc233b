/*
 * Cuts a stream of samples into chunks at pauses. PauseChunker buffers samples from begin_ on and
 * scores whole frames with a detector opened on first need. detect_speech_regions turns the scores
 * into speech ranges, pause_candidates turns those into the gaps between them, and plan_chunk_cuts
 * turns the gaps into cut positions. Positions are absolute sample counts from the stream's start,
 * and scores are kept from position 0 even after chunks leave the buffer. push returns chunks only
 * while more than 45 s would stay pending; finish cuts the rest and returns the remainder last.
 */
#include "audio/chunking.h"

#include <algorithm>
#include <limits>

#include "base/log.h"

namespace korva::audio {
namespace {

constexpr const char* kTarget = "korva_app_lib::audio_toolkit::chunking";
constexpr double kSampleRate = 16000.0;
// Hysteresis: a frame at 0.5 or more opens speech, only a frame under 0.35 starts the silence that
// may close it, and frames in between change nothing.
constexpr float kSpeechEnter = 0.5f;
constexpr float kSpeechLeave = 0.35f;
// A region closes on a quiet frame at least this far past the first quiet frame, and it ends at
// that first quiet frame.
constexpr std::uint64_t kSilenceEndsSpeech = 1600;  // 100 ms
constexpr std::uint64_t kShortestRegion = 4000;     // regions must be longer than 250 ms
constexpr std::uint64_t kRegionMargin = 480;        // 30 ms
constexpr std::uint64_t kShortestChunk = 80000;     // 5 s
constexpr std::uint64_t kLongestChunk = 640000;     // 40 s
constexpr std::uint64_t kForcedCutLimit = 720000;   // 45 s
constexpr double kTargetSecs = 30.0;
constexpr std::uint64_t kSmallestRemainder = 80000;  // 5 s

}  // namespace

std::vector<SpeechRegion> detect_speech_regions(std::span<const float> probabilities,
                                                std::size_t frame_size, std::uint64_t end) {
  std::vector<SpeechRegion> regions;
  bool in_speech = false;
  bool silence_run = false;
  std::uint64_t region_start = 0;
  std::uint64_t silence_start = 0;
  for (std::size_t k = 0; k < probabilities.size(); ++k) {
    const float p = probabilities[k];
    const std::uint64_t at = static_cast<std::uint64_t>(k) * frame_size;
    if (p >= kSpeechEnter) {
      if (!in_speech) region_start = at;
      in_speech = true;
      silence_run = false;
    } else if (p < kSpeechLeave && in_speech) {
      if (!silence_run) {
        silence_run = true;
        silence_start = at;
      }
      if (at - silence_start >= kSilenceEndsSpeech) {
        in_speech = false;
        silence_run = false;
        if (silence_start - region_start > kShortestRegion) regions.push_back({region_start, silence_start});
      }
    }
  }
  if (in_speech && end > region_start && end - region_start > kShortestRegion) {
    regions.push_back({region_start, end});
  }

  // Pads regions by up to 480 samples a side, clamped to [0, end]. Neighbours split their gap, so
  // a 600-sample gap gives 300 to each side and leaves them touching, while a 2000-sample gap
  // gives 480 each.
  if (!regions.empty()) {
    auto& first = regions.front();
    first.start = first.start > kRegionMargin ? first.start - kRegionMargin : 0;
    for (std::size_t i = 0; i + 1 < regions.size(); ++i) {
      auto& prev = regions[i];
      auto& next = regions[i + 1];
      const std::uint64_t gap = next.start > prev.end ? next.start - prev.end : 0;
      const std::uint64_t half = std::min(gap, 2 * kRegionMargin) / 2;
      prev.end = std::min(prev.end + half, end);
      next.start = next.start > half ? next.start - half : 0;
    }
    auto& last = regions.back();
    last.end = std::min(last.end + kRegionMargin, end);
  }
  return regions;
}

// Returns each stretch from 0 to end that no region covers, as a midpoint and a length in seconds.
// For example, regions [1000, 5000) and [9000, 20000) with end 24000 give 500 (0.0625 s), 7000
// (0.25 s) and 22000 (0.25 s).
std::vector<PauseCandidate> pause_candidates(std::span<const SpeechRegion> regions,
                                             std::uint64_t end) {
  std::vector<PauseCandidate> pauses;
  std::uint64_t prev_end = 0;
  auto visit = [&](const SpeechRegion& r) {
    if (r.start > prev_end) {
      pauses.push_back({(prev_end + r.start) / 2, static_cast<double>(r.start - prev_end) / kSampleRate});
    }
    prev_end = std::max(prev_end, r.end);
  };
  for (const auto& r : regions) visit(r);
  visit({end, end});
  return pauses;
}

// Cuts [begin, end) into pieces of at most 40 s, each cut becoming the next start; pauses must be
// sorted by midpoint, since i only moves forward.
std::vector<std::uint64_t> plan_chunk_cuts(std::span<const PauseCandidate> pauses,
                                           std::uint64_t end, std::uint64_t begin) {
  std::vector<std::uint64_t> cuts;
  std::uint64_t start_pos = begin;
  std::size_t i = 0;
  while (end > start_pos && end - start_pos > kLongestChunk) {
    const std::uint64_t remaining = end - start_pos;
    while (i < pauses.size() && pauses[i].midpoint < start_pos + kShortestChunk) ++i;

    std::uint64_t cut = 0;
    // With no pause 5 to 40 s past the start, cut at 40 s, or, when under 45 s remain, halfway,
    // leaving two pieces of 20 to 22.5 s.
    if (i == pauses.size() || pauses[i].midpoint > start_pos + kLongestChunk) {
      cut = remaining >= kForcedCutLimit ? start_pos + kLongestChunk : start_pos + remaining / 2;
    } else {
      double best_all = -std::numeric_limits<double>::infinity();
      double best_preferred = -std::numeric_limits<double>::infinity();
      std::uint64_t cut_all = 0;
      std::uint64_t cut_preferred = 0;
      bool have_preferred = false;
      for (std::size_t j = i; j < pauses.size() && pauses[j].midpoint <= start_pos + kLongestChunk; ++j) {
        const auto& p = pauses[j];
        const double d = static_cast<double>(p.midpoint - start_pos) / kSampleRate;
        // A 0.4 s pause at 28 s scores 0.4 − 0.1 = 0.3; a 1.5 s pause at 35 s scores 1.0 − 0.5 =
        // 0.5 and wins. Ties keep the earlier pause.
        const double penalty = d > kTargetSecs ? (d - kTargetSecs) * 0.1 : (kTargetSecs - d) * 0.05;
        const double score = std::min(p.length_secs, 1.0) - penalty;
        if (score > best_all) {
          best_all = score;
          cut_all = p.midpoint;
        }
        // Pauses leaving at least 5 s after them win over any higher score that does not.
        if (end >= p.midpoint && end - p.midpoint >= kSmallestRemainder &&
            (!have_preferred || score > best_preferred)) {
          have_preferred = true;
          best_preferred = score;
          cut_preferred = p.midpoint;
        }
      }
      cut = have_preferred ? cut_preferred : cut_all;
    }
    cuts.push_back(cut);
    start_pos = cut;
  }
  return cuts;
}

PauseChunker::PauseChunker(VadFactory factory) : factory_(std::move(factory)) {}

// After this, push only buffers, and finish returns all pending audio as one chunk.
void PauseChunker::note_failure(const AudioError& error) {
  log::warn(kTarget, "Voice activity detection failed at {:.1f}s; decoding the rest in one piece: {}",
            static_cast<double>(total_) / kSampleRate, error.display_chain());
  vad_failed_ = true;
}

// Scores the unscored whole frames and returns the position their scores reach. With flush, a
// trailing partial frame is zero-padded and scored, and total_ is returned. Opening the detector
// here fixes frame_size_.
std::expected<std::uint64_t, AudioError> PauseChunker::compute_frame_probabilities(bool flush) {
  if (!detector_) {
    auto opened = factory_();
    if (!opened) return std::unexpected(opened.error());
    detector_ = std::move(*opened);
    frame_size_ = detector_->frame_size();
    require_frame_size(frame_size_);
  }
  const std::uint64_t covered = static_cast<std::uint64_t>(frame_size_) * probabilities_.size();
  // For example, with 512-sample frames, 5120 covered and total_ at 6500: whole = 1024, two
  // frames, leaving 356 samples for later.
  const std::uint64_t whole = (total_ - covered) / frame_size_ * frame_size_;
  if (whole > 0) {
    const std::size_t from = static_cast<std::size_t>(covered - begin_);
    auto probs = detector_->frame_probabilities(
        std::span<const float>(buffer_).subspan(from, static_cast<std::size_t>(whole)));
    if (!probs) return std::unexpected(probs.error());
    probabilities_.insert(probabilities_.end(), probs->begin(), probs->end());
  }
  if (flush && covered + whole < total_) {
    std::vector<float> last(frame_size_, 0.0f);
    const std::size_t from = static_cast<std::size_t>(covered + whole - begin_);
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(from), buffer_.end(), last.begin());
    auto probs = detector_->frame_probabilities(last);
    if (!probs) return std::unexpected(probs.error());
    probabilities_.insert(probabilities_.end(), probs->begin(), probs->end());
    return total_;
  }
  return covered + whole;
}

std::vector<float> PauseChunker::take_chunk(std::uint64_t cut) {
  log::debug(kTarget, "Long-form chunk: {:.1f}-{:.1f}s", static_cast<double>(begin_) / kSampleRate,
             static_cast<double>(cut) / kSampleRate);
  const auto n = static_cast<std::ptrdiff_t>(cut - begin_);
  std::vector<float> chunk(buffer_.begin(), buffer_.begin() + n);
  buffer_.erase(buffer_.begin(), buffer_.begin() + n);
  begin_ = cut;
  return chunk;
}

std::vector<std::vector<float>> PauseChunker::push(std::span<const float> samples) {
  std::vector<std::vector<float>> chunks;
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  total_ += samples.size();
  if (vad_failed_ || total_ - begin_ <= kForcedCutLimit) return chunks;

  auto covered = compute_frame_probabilities(false);
  if (!covered) {
    note_failure(covered.error());
    return chunks;
  }
  const auto regions = detect_speech_regions(probabilities_, frame_size_, *covered);
  // Cuts are planned only when the last region reaches the scored edge; scored audio that ends in
  // a closed quiet stretch waits for more samples.
  if (regions.empty() || regions.back().end != *covered) return chunks;
  const auto pauses = pause_candidates(regions, *covered);
  for (std::uint64_t cut : plan_chunk_cuts(pauses, *covered, begin_)) {
    // Chunks stop once 45 s or less stay pending; the later planned cuts are redone with more
    // audio.
    if (*covered - begin_ <= kForcedCutLimit) break;
    chunks.push_back(take_chunk(cut));
  }
  return chunks;
}

// Above 40 s pending, scores everything and takes every planned cut without push's conditions;
// whatever remains becomes the last chunk, so nothing pending gives no chunks.
std::vector<std::vector<float>> PauseChunker::finish() {
  std::vector<std::vector<float>> chunks;
  if (!vad_failed_ && total_ - begin_ > kLongestChunk) {
    auto covered = compute_frame_probabilities(true);
    if (!covered) {
      note_failure(covered.error());
    } else {
      const auto regions = detect_speech_regions(probabilities_, frame_size_, total_);
      const auto pauses = pause_candidates(regions, total_);
      for (std::uint64_t cut : plan_chunk_cuts(pauses, total_, begin_)) chunks.push_back(take_chunk(cut));
    }
  }
  if (total_ > begin_) chunks.push_back(take_chunk(total_));
  return chunks;
}

}  // namespace korva::audio
