/*
 * Writes mono 16 kHz 16-bit PCM WAV files and reads the sample count a WAV header announces. The
 * writer puts out a header with zero sizes, streams converted samples in 4096-byte blocks, then
 * seeks back to fill both size fields, so a file is complete only after that last step. On a write
 * failure it rewrites the sizes to cover the whole samples that reached the disk before closing.
 * save_wav_file replaces a file, create_wav_file refuses an existing name, and both check the
 * 32-bit limit before opening.
 */
#include "audio/wav.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/log.h"

namespace korva::audio {
namespace {

constexpr const char* kTarget = "korva_app_lib::audio_toolkit::audio::utils";
constexpr std::uint32_t kSampleRate = 16000;
constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kWriteBuffer = 8192;
// The RIFF size field holds 36 + data size; both are unsigned 32-bit.
constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 36;

// Little-endian, as RIFF fields are: 0x1234 is stored as 0x34 then 0x12.
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xff);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

// Both size fields stay 0 until fill_sizes patches them. The byte rate of 32000 is 16000 samples ×
// 2 bytes, and the block align of 2 fits one 16-bit channel.
std::array<std::uint8_t, kHeaderSize> header_with_zero_sizes() {
  std::array<std::uint8_t, kHeaderSize> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put_u32(h.data() + 4, 0);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);   // PCM
  put_u16(h.data() + 22, 1);   // mono
  put_u32(h.data() + 24, kSampleRate);
  put_u32(h.data() + 28, kSampleRate * 2);
  put_u16(h.data() + 32, 2);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, 0);
  return h;
}

std::string errno_text(int err) { return std::strerror(err); }

bool write_u32_at(std::FILE* f, long offset, std::uint32_t v) {
  std::uint8_t b[4];
  put_u32(b, v);
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(b, 1, 4, f) == 4;
}

bool fill_sizes(std::FILE* f, std::uint32_t data_bytes) {
  // The RIFF field counts everything after its own 8 bytes. For 1000 samples, the data is 2000
  // bytes and the RIFF field is 2036.
  return write_u32_at(f, 4, 36 + data_bytes) && write_u32_at(f, 40, data_bytes) &&
         std::fflush(f) == 0;
}

// After a failed write: make the file a valid, shorter WAV file for whatever
// reached the disk, then close it. Errors here are ignored.
void salvage_and_close(std::FILE* f) {
  std::clearerr(f);
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    // A file shorter than the header keeps its zero sizes and is only closed.
    if (size >= static_cast<long>(kHeaderSize)) {
      // Only bytes past the header count as data, and an odd trailing byte is dropped. A 1049-byte
      // file gives 1005 data bytes, trimmed to 1004.
      auto data = static_cast<std::uint64_t>(size) - kHeaderSize;
      data -= data % 2;
      // Capped to the largest even value the RIFF size field can hold.
      if (data > kMaxDataBytes) data = kMaxDataBytes - kMaxDataBytes % 2;
      (void)fill_sizes(f, static_cast<std::uint32_t>(data));
    }
  }
  std::fclose(f);
}

}  // namespace

std::int16_t wav_sample_from_float(float x) {
  if (std::isnan(x)) return 0;
  float scaled = x * 32767.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  // In-range values truncate: 0.5 gives 16383.5, written as 16383. Exactly -1.0 gives -32767, so
  // -32768 appears only for inputs below about -1.00003.
  return static_cast<std::int16_t>(scaled);  // truncates towards zero
}

namespace {

std::unexpected<AudioError> too_long(std::size_t samples) {
  return std::unexpected(AudioError::make(
      fmt::format("Recording too long for a WAV file: {} samples (at most {})", samples, kMaxDataBytes / 2)));
}

// Writes the header and the samples into `f`, which it closes.
std::expected<void, AudioError> write_wav(std::FILE* f, const std::filesystem::path& path,
                                          std::span<const float> samples) {
  // Both callers have already checked this against kMaxDataBytes, so the 32-bit cast in fill_sizes
  // does not wrap.
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 2;
  // setvbuf must come before any other I/O on the stream; it gives an 8192-byte fully buffered
  // stream.
  std::setvbuf(f, nullptr, _IOFBF, kWriteBuffer);

  // Every failure after opening salvages and closes the file, so the handle is released and
  // partial output stays a readable WAV. errno is read as the argument, before the salvage calls
  // can change it.
  auto fail = [&](int err) -> std::expected<void, AudioError> {
    salvage_and_close(f);
    return std::unexpected(AudioError::make(errno_text(err)));
  };

  const auto header = header_with_zero_sizes();
  if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) return fail(errno);

  // One block holds 2048 samples; a full block is written out and then reused from the start.
  std::uint8_t block[4096];
  std::size_t used = 0;
  for (float x : samples) {
    // The signed sample's two's-complement bits are written, so -1 becomes 0xFFFF.
    auto v = static_cast<std::uint16_t>(wav_sample_from_float(x));
    put_u16(block + used, v);
    used += 2;
    if (used == sizeof block) {
      if (std::fwrite(block, 1, used, f) != used) return fail(errno);
      used = 0;
    }
  }
  if (used > 0 && std::fwrite(block, 1, used, f) != used) return fail(errno);
  // Flushing before the seeks reports a deferred data write error here rather than during the
  // header patch.
  if (std::fflush(f) != 0) return fail(errno);
  if (!fill_sizes(f, static_cast<std::uint32_t>(data_bytes))) return fail(errno);
  // The stream is gone after fclose even when it fails, so no salvage is tried here.
  if (std::fclose(f) != 0) {
    int err = errno;
    return std::unexpected(AudioError::make(errno_text(err)));
  }
  log::debug(kTarget, "Saved WAV file: {}", path.string());
  return {};
}

std::uint32_t u32_le(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

std::expected<void, AudioError> save_wav_file(const std::filesystem::path& path,
                                              std::span<const float> samples) {
  // Checked in 64 bits so a huge count cannot wrap. The limit of 4294967259 bytes allows at most
  // 2147483629 samples.
  if (static_cast<std::uint64_t>(samples.size()) * 2 > kMaxDataBytes) return too_long(samples.size());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    int err = errno;
    return std::unexpected(AudioError::make(errno_text(err)));
  }
  return write_wav(f, path, samples);
}

std::expected<bool, AudioError> create_wav_file(const std::filesystem::path& path, std::span<const float> samples) {
  if (static_cast<std::uint64_t>(samples.size()) * 2 > kMaxDataBytes) return too_long(samples.size());
  // "x": the open fails when the name is taken, in the same step that creates
  // the file, so two writers never share one.
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (f == nullptr) {
    int err = errno;
    // A name already taken is the normal false result, not an error; nothing was opened, so
    // nothing needs closing.
    if (err == EEXIST) return false;
    return std::unexpected(AudioError::make(errno_text(err)));
  }
  if (auto written = write_wav(f, path, samples); !written) return std::unexpected(written.error());
  return true;
}

std::expected<std::uint64_t, AudioError> wav_header_sample_count(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    int err = errno;
    return std::unexpected(AudioError::make(errno_text(err)));
  }
  // After a successful open, every exit goes through fail or the close before returning the count,
  // so the file is closed exactly once.
  auto fail = [f](std::string why) -> std::expected<std::uint64_t, AudioError> {
    std::fclose(f);
    return std::unexpected(AudioError::make(std::move(why)));
  };
  unsigned char riff[12];
  if (std::fread(riff, 1, sizeof riff, f) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return fail("not a RIFF/WAVE file");
  std::uint16_t format = 0, bits = 0;
  bool have_fmt = false;
  for (;;) {
    unsigned char head[8];
    if (std::fread(head, 1, sizeof head, f) != sizeof head) return fail("no data chunk");
    // The length excludes the chunk's own 8-byte header.
    const std::uint32_t len = u32_le(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      unsigned char body[16];
      // Only the first 16 bytes are read: the format tag at offset 0 and the bits per sample at
      // offset 14.
      if (len < sizeof body || std::fread(body, 1, sizeof body, f) != sizeof body) return fail("short fmt chunk");
      format = static_cast<std::uint16_t>(body[0] | (body[1] << 8));
      bits = static_cast<std::uint16_t>(body[14] | (body[15] << 8));
      have_fmt = true;
      // Skips the rest of a longer fmt chunk, plus the pad byte when its length is odd. An 18-byte
      // chunk skips 2 bytes; a 16-byte one skips nothing.
      const long rest = static_cast<long>(len - sizeof body) + static_cast<long>(len & 1);
      if (rest > 0 && std::fseek(f, rest, SEEK_CUR) != 0) return fail("short fmt chunk");
      continue;
    }
    if (std::memcmp(head, "data", 4) == 0) {
      if (!have_fmt) return fail("data chunk before the fmt chunk");
      // Accepts the PCM, float and extensible tags with whole-byte sample widths; the extensible
      // sub-format is not inspected.
      const bool known = (format == 1 || format == 3 || format == 0xFFFE) && bits >= 8 && bits % 8 == 0;
      if (!known) return fail(fmt::format("unsupported sample format {} with {} bits", format, bits));
      std::fclose(f);
      // The channel count is not read, so the result counts samples of all channels. A 32000-byte
      // data chunk at 16 bits gives 16000.
      return static_cast<std::uint64_t>(len) / (bits / 8);
    }
    // Other chunks are stepped over with their pad byte. Seeking past the end succeeds, and the
    // next header read then reports no data chunk.
    if (std::fseek(f, static_cast<long>(len) + static_cast<long>(len & 1), SEEK_CUR) != 0)
      return fail("truncated chunk");
  }
}

}  // namespace korva::audio
