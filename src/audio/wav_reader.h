// Reading a WAV file given by the user (the headless file transcription): its
// header first (to refuse anything but 16 kHz mono 16-bit integer PCM with a
// clear message), then its samples. Nothing is ever allocated by a size the
// file claims: a chunk that claims more bytes than the file has left is
// refused at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korva::audio {

enum class WavSampleFormat { Int, Float };

struct WavFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  WavSampleFormat format = WavSampleFormat::Int;
  bool operator==(const WavFormat&) const = default;
};

// The data size a writer puts in the header when it cannot go back to fill in
// the real one (a WAV written to a pipe): the data runs to the end of the file.
inline constexpr std::uint32_t kWavUnknownDataSize = 0xFFFFFFFF;

// "Int" or "Float".
std::string_view sample_format_name(WavSampleFormat format);

// Opens the file and reads its header up to the start of the sample data.
// Fails with the system's text ("No such file or directory (os error 2)") or
// a text that says what is wrong with the file.
std::expected<WavFormat, std::string> read_wav_format(const std::filesystem::path& path);

// Opens the file again and reads every sample as a signed 16-bit integer,
// converted to a float (sample_to_float) block by block as it is read, so the
// samples are held once, as floats. The header must say 16-bit integer
// samples. A data chunk that ends inside a sample, or a read that fails, is an
// error.
std::expected<std::vector<float>, std::string> read_wav_i16_samples_as_floats(const std::filesystem::path& path);

// A 16-bit sample as a float: divided by 32767, so -32768 lies slightly below -1.
inline float sample_to_float(std::int16_t s) { return static_cast<float>(s) / 32767.0f; }

}  // namespace korva::audio
