// WAV files of recordings and decoded audio: PCM 16-bit signed, mono, 16000 Hz,
// canonical 44-byte header.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "audio/error.h"

namespace korva::audio {

// x × 32767, clamped to the 16-bit range, truncated towards zero; NaN gives 0.
std::int16_t wav_sample_from_float(float x);

// Writes samples (16 kHz mono) to path, replacing an existing file. A recording
// whose data would not fit the 32-bit size fields is refused before anything is
// created.
std::expected<void, AudioError> save_wav_file(const std::filesystem::path& path,
                                              std::span<const float> samples);

}  // namespace korva::audio
