// Test helper: synthesises audio for the stand-in library's "tones" engine. Word k of a model's
// vocabulary is a sine tone at transcribe_tones::frequency_of(k); see tone_code.h.
//
//   transcribe_testing::ToneWriter w({"alpha", "beta", "gamma"});
//   w.silence(200).words({"alpha", "beta"}).segment_break().word("gamma").silence(500);
//   run(w.samples());   // expect "alpha beta gamma", alpha at 200-300 ms, beta at 350-450 ms, ...
#pragma once

#include "tone_code.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace transcribe_testing {

struct PlacedWord {
  std::string text;
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t segment = 0;
};

class ToneWriter {
 public:
  explicit ToneWriter(std::vector<std::string> vocab) : vocab_(std::move(vocab)) {}

  // Appends silence.
  ToneWriter& silence(int ms) {
    samples_.resize(samples_.size() + samples_for(ms), 0.0f);
    last_was_word_ = false;
    return *this;
  }

  // Appends one word; inside a segment words are kWordGapMs apart.
  ToneWriter& word(const std::string& text, int tone_ms = transcribe_tones::kToneMs) {
    std::size_t index = vocab_.size();
    for (std::size_t k = 0; k < vocab_.size(); ++k)
      if (vocab_[k] == text) index = k;
    if (index == vocab_.size()) throw std::invalid_argument("word not in the vocabulary: " + text);
    if (last_was_word_) silence(transcribe_tones::kWordGapMs);
    PlacedWord p;
    p.text = text;
    p.t0_ms = now_ms();
    const double f = transcribe_tones::frequency_of(index);
    const std::size_t n = samples_for(tone_ms);
    for (std::size_t k = 0; k < n; ++k)
      samples_.push_back(transcribe_tones::kAmplitude *
                         static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(k) /
                                                     transcribe_tones::kSampleRate)));
    p.t1_ms = now_ms();
    p.segment = segment_;
    placed_.push_back(p);
    last_was_word_ = true;
    return *this;
  }

  ToneWriter& words(const std::vector<std::string>& texts) {
    for (const auto& t : texts) word(t);
    return *this;
  }

  // Ends the current segment with a silence long enough for the decoder to close it.
  ToneWriter& segment_break(int ms = transcribe_tones::kSegmentBreakMs) {
    silence(ms);
    if (!placed_.empty() && placed_.back().segment == segment_) ++segment_;
    return *this;
  }

  const std::vector<float>& samples() const { return samples_; }
  // The words written so far with their exact times and segment numbers.
  const std::vector<PlacedWord>& placed() const { return placed_; }
  int64_t now_ms() const { return static_cast<int64_t>(samples_.size()) * 1000 / transcribe_tones::kSampleRate; }

  // The words written so far joined by single spaces, as the engine's full text.
  std::string text() const {
    std::string s;
    for (const auto& p : placed_) s += (s.empty() ? "" : " ") + p.text;
    return s;
  }

 private:
  static std::size_t samples_for(int ms) {
    return static_cast<std::size_t>(ms) * transcribe_tones::kSampleRate / 1000;
  }

  std::vector<std::string> vocab_;
  std::vector<float> samples_;
  std::vector<PlacedWord> placed_;
  bool last_was_word_ = false;
  int32_t segment_ = 0;
};

}  // namespace transcribe_testing
