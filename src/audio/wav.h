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

// Writes samples like save_wav_file, but only into a file it creates itself:
// when `path` already exists nothing is touched and the result is false.
std::expected<bool, AudioError> create_wav_file(const std::filesystem::path& path, std::span<const float> samples);

// The number of samples (of all channels) that the header of the WAV file at
// `path` announces: the size of its "data" chunk over the sample width. The
// file is only read. Fails when it cannot be opened or is not a PCM or float
// RIFF/WAVE file with a "fmt " chunk before its "data" chunk.
std::expected<std::uint64_t, AudioError> wav_header_sample_count(const std::filesystem::path& path);

}  // namespace korva::audio
