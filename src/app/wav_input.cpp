/*
 * Parses RIFF/WAVE files with stdio. open_wav checks the 12-byte header and then walks the chunk
 * headers. It decodes fmt into a WavFormat, skips other chunks with their pad byte, and stops at
 * data. It returns the open file, positioned at the first sample, together with the data size.
 * read_wav_format keeps only the format, while read_wav_i16_samples_as_floats requires 16-bit
 * integer samples and converts them in fixed-size blocks. Failures are string messages, and OS
 * errors carry the strerror text plus the number.
 */
#include "app/wav_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

namespace korva::app {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
// 0xFFFE is the WAVE_FORMAT_EXTENSIBLE tag, whose actual encoding sits in the sub-format field.
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// RIFF stores every integer little-endian, so bytes are combined lowest first.
std::uint16_t u16_at(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32_at(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly `n` bytes; a short read is the file ending too early.
std::expected<void, std::string> read_exact(std::FILE* f, unsigned char* into, std::size_t n) {
  if (std::fread(into, 1, n, f) == n) return {};
  // A stream error may leave errno at 0, and EIO is reported in that case.
  if (std::ferror(f)) return std::unexpected(os_error(errno != 0 ? errno : EIO));
  return std::unexpected(std::string("the WAV file ends too early"));
}

struct Opened {
  File file;
  WavFormat wav_format;
  std::uint32_t data_bytes = 0;
};

// Opens the file and walks its chunks up to the data chunk.
std::expected<Opened, std::string> open_wav(const std::filesystem::path& path) {
  // errno is cleared so that a failed fopen reports its own error code.
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::unexpected(os_error(errno));

  unsigned char riff[12];
  if (auto r = read_exact(f.get(), riff, sizeof riff); !r) return std::unexpected(r.error());
  if (std::memcmp(riff, "RIFF", 4) != 0) return std::unexpected(std::string("not a WAV file: no RIFF tag"));
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return std::unexpected(std::string("not a WAV file: no WAVE tag"));

  std::optional<WavFormat> wav_format;
  for (;;) {
    unsigned char head[8];
    if (auto r = read_exact(f.get(), head, sizeof head); !r) {
      // Any failed header read ends the walk, and its own error is dropped; whether a fmt chunk
      // was seen decides the message.
      return std::unexpected(wav_format ? std::string("the WAV file has no data chunk")
                                  : std::string("the WAV file has no fmt chunk"));
    }
    const std::uint32_t size = u32_at(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      // The 16 bytes hold tag, channels, rate, byte rate, block align and bits per sample, with
      // bits at offset 14.
      if (size < 16) return std::unexpected(std::string("the fmt chunk is too short"));
      std::vector<unsigned char> body(size);
      if (auto r = read_exact(f.get(), body.data(), size); !r) return std::unexpected(r.error());
      if (size % 2 == 1) std::fgetc(f.get());  // chunks are padded to even sizes
      std::uint16_t tag = u16_at(body.data());
      WavFormat s;
      s.channels = u16_at(body.data() + 2);
      s.sample_rate = u32_at(body.data() + 4);
      s.bits_per_sample = u16_at(body.data() + 14);
      if (tag == kFormatExtensible) {
        // The sub-format's first two bytes carry the plain format tag.
        if (size < 40) return std::unexpected(std::string("the extensible fmt chunk is too short"));
        tag = u16_at(body.data() + 24);
      }
      if (tag == kFormatPcm) {
        s.format = WavSampleFormat::Int;
      } else if (tag == kFormatFloat) {
        s.format = WavSampleFormat::Float;
      } else {
        return std::unexpected(fmt::format("unsupported WAV sample encoding {}", tag));
      }
      if (s.channels == 0) return std::unexpected(std::string("the WAV file has no channels"));
      if (s.bits_per_sample == 0) return std::unexpected(std::string("the WAV file has 0 bits per sample"));
      // A later fmt chunk replaces an earlier one.
      wav_format = s;
      continue;
    }
    if (std::memcmp(head, "data", 4) == 0) {
      if (!wav_format) return std::unexpected(std::string("the WAV file has no fmt chunk before its data"));
      // The file stays just past the data header, so sample reads start at the first data byte;
      // the declared size is not compared with the file length here.
      return Opened{std::move(f), *wav_format, size};
    }
    // Any other chunk (LIST, fact, …) is skipped.
    const long skip = static_cast<long>(size) + static_cast<long>(size % 2);
    if (std::fseek(f.get(), skip, SEEK_CUR) != 0) return std::unexpected(os_error(errno));
  }
}

}  // namespace

std::string_view sample_format_name(WavSampleFormat format) {
  return format == WavSampleFormat::Float ? "Float" : "Int";
}

std::expected<WavFormat, std::string> read_wav_format(const std::filesystem::path& path) {
  auto opened = open_wav(path);
  if (!opened) return std::unexpected(opened.error());
  return opened->wav_format;
}

std::expected<std::vector<float>, std::string> read_wav_i16_samples_as_floats(const std::filesystem::path& path) {
  auto opened = open_wav(path);
  if (!opened) return std::unexpected(opened.error());
  if (opened->wav_format.format != WavSampleFormat::Int || opened->wav_format.bits_per_sample != 16) {
    return std::unexpected(std::string("the samples are not 16-bit integers"));
  }
  const std::uint32_t bytes = opened->data_bytes;
  // An odd byte count would leave half a sample at the end.
  if (bytes % 2 != 0) return std::unexpected(std::string("the WAV data ends inside a sample"));
  std::vector<float> samples(bytes / 2);
  // Each block is 32 KiB on the stack; for example, 40000 samples are read as 16384, 16384 and
  // 7232.
  constexpr std::size_t kBlockSamples = 16384;
  unsigned char block[kBlockSamples * 2];
  for (std::size_t done = 0; done < samples.size();) {
    const std::size_t n = std::min(kBlockSamples, samples.size() - done);
    if (auto r = read_exact(opened->file.get(), block, n * 2); !r) return std::unexpected(r.error());
    for (std::size_t i = 0; i < n; ++i) {
      // The two bytes are joined little-endian and then read as signed, so 0xFFFF becomes -1
      // before scaling.
      samples[done + i] = sample_to_float(static_cast<std::int16_t>(u16_at(block + 2 * i)));
    }
    done += n;
  }
  return samples;
}

}  // namespace korva::app
