// The tone code of the stand-in speech library's "tones" engine, shared by the engine's decoder and by
// the test helper that synthesises audio (tones.h). See transcribe/README.md.
#pragma once

#include <cstddef>

namespace transcribe_tones {

inline constexpr int kSampleRate = 16000;
// The decoder looks at 10 ms frames; timestamps are whole frames.
inline constexpr int kFrameSamples = 160;
inline constexpr int kFrameMs = 10;
// Word k of the vocabulary is a sine tone of kBaseHz + k * kStepHz.
inline constexpr double kBaseHz = 300.0;
inline constexpr double kStepHz = 40.0;
inline constexpr std::size_t kMaxWords = 180;
// Synthesis: each word is a tone of kToneMs at amplitude kAmplitude, words of one segment are kWordGapMs
// apart, segments are kSegmentBreakMs apart.
inline constexpr int kToneMs = 100;
inline constexpr int kWordGapMs = 50;
inline constexpr int kSegmentBreakMs = 400;
inline constexpr float kAmplitude = 0.5f;
// Decoding: a frame whose RMS is below kSilenceRms is silent; a run of non-silent frames shorter than
// kMinToneMs is ignored; a run whose best tone carries less than kMinPurity of its energy is not a word;
// a silence of kSegmentGapMs or more ends a segment.
inline constexpr float kSilenceRms = 0.02f;
inline constexpr int kMinToneMs = 30;
inline constexpr double kMinPurity = 0.6;
inline constexpr int kSegmentGapMs = 300;

inline constexpr double frequency_of(std::size_t word_index) { return kBaseHz + kStepHz * static_cast<double>(word_index); }

}  // namespace transcribe_tones
