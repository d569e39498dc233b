// The audio file of an online transcription upload, made in memory from a
// take's 16 kHz mono float samples: a FLAC stream, or a plain 16-bit WAV file
// when FLAC is not wanted or its encoder fails.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace korva::online {

inline constexpr std::string_view kSttAudioLogTarget = "korva_app_lib::korva::stt::audio";
inline constexpr std::uint32_t kUploadSampleRate = 16000;
// Every FLAC frame holds this many samples; the take is padded with silence
// to a whole number of frames.
inline constexpr std::size_t kFlacBlockSize = 4096;

struct UploadAudio {
  bool is_flac = false;  // else a WAV file
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const UploadAudio&, const UploadAudio&) = default;
};

// NaN gives 0; otherwise the sample clamped to [-1, 1], times 32767, rounded
// half away from zero: full scale is -32767 ... 32767.
std::int16_t to_pcm16(float sample);

// A 44-byte header and the samples as 16-bit PCM: exactly 44 + 2n bytes.
std::vector<std::uint8_t> wav_bytes(std::span<const float> samples);

// A FLAC stream of 16-bit samples (held in 32-bit integers), 16 kHz mono,
// fixed blocks of 4096 samples, with the MD5 signature in its header; or the
// encoder's error.
using FlacEncoder = std::function<std::expected<std::vector<std::uint8_t>, std::string>(
    std::span<const std::int32_t> samples)>;
std::expected<std::vector<std::uint8_t>, std::string> encode_flac(std::span<const std::int32_t> samples);

// The upload of a take. Never fails: a FLAC encoder error is logged and the
// take goes as WAV. `flac` stands in for the encoder in tests.
UploadAudio encode_upload_audio(std::span<const float> samples, bool use_flac);
UploadAudio encode_upload_audio(std::span<const float> samples, bool use_flac, const FlacEncoder& flac);

}  // namespace korva::online
