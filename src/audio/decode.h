// Decoding of users' audio and video files to the system's sample type: mono
// 32-bit float at 16000 Hz.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "audio/error.h"

namespace korva::audio {

// The sample rate of every decoded result.
inline constexpr std::uint32_t kDecodedSampleRate = 16000;

// Decodes the first audio track of the file at path. The result has exactly
// ceil(n × 16000 / r) samples for n input frames at r Hz (possibly none). The
// path is opened by this function and nothing else is ever opened: the
// container reader sees only the file's bytes.
std::expected<std::vector<float>, AudioError> decode_audio_file(const std::filesystem::path& path);

}  // namespace korva::audio
