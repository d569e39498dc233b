#include "audio/wav_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

namespace korva::audio {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The longest fmt chunk we read; the rest of a longer one is skipped.
constexpr std::size_t kFmtBytesRead = 40;
// Samples are read and converted in blocks of this many bytes.
constexpr std::size_t kReadBlock = 32768;

const std::string kEndsEarly = "the WAV file ends too early";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::uint16_t u16_at(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32_at(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The open file, where reading stands in it, and its size when it is a
// regular file (a pipe's is not known).
class Source {
 public:
  Source(File file, std::optional<std::uint64_t> size) : file_(std::move(file)), size_(size) {}

  bool size_known() const { return size_.has_value(); }
  // Whether `n` more bytes cannot be there: the file is known to end first.
  bool lacks(std::uint64_t n) const { return size_ && (pos_ > *size_ || n > *size_ - pos_); }

  // Reads exactly `n` bytes; a short read is the file ending too early.
  std::expected<void, std::string> read_exact(void* into, std::size_t n) {
    std::size_t got = std::fread(into, 1, n, file_.get());
    pos_ += got;
    if (got == n) return {};
    if (std::ferror(file_.get())) return std::unexpected(os_error(errno != 0 ? errno : EIO));
    return std::unexpected(kEndsEarly);
  }

  // Up to `n` bytes; fewer only at the end of the file.
  std::expected<std::size_t, std::string> read_some(void* into, std::size_t n) {
    std::size_t got = std::fread(into, 1, n, file_.get());
    pos_ += got;
    if (got < n && std::ferror(file_.get())) return std::unexpected(os_error(errno != 0 ? errno : EIO));
    return got;
  }

  // Steps over `n` bytes. Stepping past the end is not an error here: the
  // next read finds the end.
  std::expected<void, std::string> skip(std::uint64_t n) {
    if (size_) {
      if (n > static_cast<std::uint64_t>(LONG_MAX) ||
          std::fseek(file_.get(), static_cast<long>(n), SEEK_CUR) != 0) {
        return std::unexpected(os_error(errno != 0 ? errno : EINVAL));
      }
      pos_ += n;
      return {};
    }
    std::array<unsigned char, 4096> sink;
    while (n > 0) {
      auto got = read_some(sink.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, sink.size())));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return {};
      n -= *got;
    }
    return {};
  }

 private:
  File file_;
  std::optional<std::uint64_t> size_;
  std::uint64_t pos_ = 0;
};

struct Opened {
  Source source;
  WavFormat wav_format;
  // The data's length, or nothing when it runs to the end of the file.
  std::optional<std::uint32_t> data_bytes;
};

std::expected<WavFormat, std::string> read_fmt_body(const unsigned char* body, std::uint32_t size) {
  std::uint16_t tag = u16_at(body);
  WavFormat s;
  s.channels = u16_at(body + 2);
  s.sample_rate = u32_at(body + 4);
  s.bits_per_sample = u16_at(body + 14);
  if (tag == kFormatExtensible) {
    // The sub-format's first two bytes carry the plain format tag.
    if (size < 40) return std::unexpected(std::string("the extensible fmt chunk is too short"));
    tag = u16_at(body + 24);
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
  return s;
}

// Opens the file and walks its chunks up to the data chunk.
std::expected<Opened, std::string> open_wav(const std::filesystem::path& path) {
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::unexpected(os_error(errno));
  std::optional<std::uint64_t> size;
  struct stat st {};
  if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
  Source source(std::move(f), size);

  unsigned char riff[12];
  if (auto r = source.read_exact(riff, sizeof riff); !r) return std::unexpected(r.error());
  if (std::memcmp(riff, "RIFF", 4) != 0) return std::unexpected(std::string("not a WAV file: no RIFF tag"));
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return std::unexpected(std::string("not a WAV file: no WAVE tag"));

  std::optional<WavFormat> wav_format;
  for (;;) {
    unsigned char head[8];
    if (auto r = source.read_exact(head, sizeof head); !r) {
      return std::expected<Opened, std::string>(
          std::unexpect, wav_format ? "the WAV file has no data chunk" : "the WAV file has no fmt chunk");
    }
    const std::uint32_t chunk = u32_at(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (chunk < 16) return std::unexpected(std::string("the fmt chunk is too short"));
      if (source.lacks(chunk)) return std::unexpected(kEndsEarly);
      std::array<unsigned char, kFmtBytesRead> body{};
      const std::size_t kept = std::min<std::size_t>(chunk, body.size());
      if (auto r = source.read_exact(body.data(), kept); !r) return std::unexpected(r.error());
      // The rest of a long chunk, and the pad byte of an odd one.
      if (auto r = source.skip(std::uint64_t{chunk} - kept + chunk % 2); !r) return std::unexpected(r.error());
      auto s = read_fmt_body(body.data(), chunk);
      if (!s) return std::unexpected(s.error());
      wav_format = *s;
      continue;
    }
    if (std::memcmp(head, "data", 4) == 0) {
      if (!wav_format) return std::unexpected(std::string("the WAV file has no fmt chunk before its data"));
      if (chunk == kWavUnknownDataSize) return Opened{std::move(source), *wav_format, std::nullopt};
      return Opened{std::move(source), *wav_format, chunk};
    }
    // Any other chunk (LIST, fact, …) is skipped.
    if (auto r = source.skip(std::uint64_t{chunk} + chunk % 2); !r) return std::unexpected(r.error());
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
  Source& source = opened->source;
  const std::optional<std::uint32_t> claimed = opened->data_bytes;
  if (claimed && *claimed % 2 != 0) return std::unexpected(std::string("the WAV data ends inside a sample"));
  if (claimed && source.lacks(*claimed)) return std::unexpected(kEndsEarly);
  // A claim the file's size has vouched for is taken at once; data of unknown
  // length, or from a file of unknown size, grows with what arrives.
  std::vector<float> samples;
  if (claimed && source.size_known()) samples.reserve(*claimed / 2);
  const std::uint64_t limit = claimed ? *claimed : UINT64_MAX;
  std::uint64_t bytes = 0;
  std::array<unsigned char, kReadBlock> block;
  while (bytes < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - bytes));
    auto got = source.read_some(block.data(), want);
    if (!got) return std::unexpected(got.error());
    // Whole samples only; an odd byte at the end is kept for the check below.
    for (std::size_t i = 0; i + 1 < *got; i += 2) {
      samples.push_back(sample_to_float(static_cast<std::int16_t>(u16_at(block.data() + i))));
    }
    bytes += *got;
    if (*got < want) break;
  }
  if (claimed && bytes < *claimed) return std::unexpected(kEndsEarly);
  // Read to the end: an odd byte there is the start of a sample cut off.
  if (bytes % 2 != 0) return std::unexpected(std::string("the WAV data ends inside a sample"));
  return samples;
}

}  // namespace korva::audio
