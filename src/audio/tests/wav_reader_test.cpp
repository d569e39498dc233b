/*
 * Tests read_wav_format and read_wav_i16_samples_as_floats on files built byte by byte with
 * wav_fixture in a fresh temporary directory for each test. The cases cover header fields and
 * encodings, chunks before the data, long data, refusal messages for broken headers, and size
 * claims larger than the file. They also cover data of unknown length that runs to the end of the
 * file and a file piped out of ffmpeg. One test runs the reader in a forked child under an
 * address-space limit to show that a huge size claim allocates nothing.
 */
#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "audio/tests/wav_fixture.h"

namespace korva::audio {
namespace {

namespace fs = std::filesystem;
using wav_fixture::Format;

// Expected values for raw samples, converted with the same sample_to_float that the reader is
// checked against.
std::vector<float> as_floats(const std::vector<std::int16_t>& raw) {
  std::vector<float> out;
  for (std::int16_t s : raw) out.push_back(sample_to_float(s));
  return out;
}

class WavReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, giving each test its own directory, which TearDown
    // removes with its contents.
    char tmpl[] = "/tmp/korva-wav-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Every call rewrites the same in.wav, so a path returned by an earlier call then holds the new
  // content.
  fs::path file(const std::string& content) {
    fs::path p = dir_ / "in.wav";
    wav_fixture::write(p, content);
    return p;
  }
  fs::path dir_;
};

// Tag 3 reads as Float and tag 1 as Int; the LIST chunk between fmt and data leaves the header
// fields unchanged.
TEST_F(WavReader, HeadersAreReadWithTheirEncoding) {
  struct Case {
    Format format;
    WavFormat wav_format;
  } cases[] = {
      {{}, {16000, 1, 16, WavSampleFormat::Int}},
      {{44100, 2, 16, 1, ""}, {44100, 2, 16, WavSampleFormat::Int}},
      {{16000, 1, 32, 3, ""}, {16000, 1, 32, WavSampleFormat::Float}},
      {{16000, 1, 16, 1, "LIST"}, {16000, 1, 16, WavSampleFormat::Int}},
  };
  for (const auto& c : cases) {
    // Eight zero bytes of data suffice, since only the header is read.
    auto wav_format = read_wav_format(file(wav_fixture::bytes(c.format, std::string(8, '\0'))));
    ASSERT_TRUE(wav_format.has_value()) << wav_format.error();
    EXPECT_EQ(*wav_format, c.wav_format);
  }
}

TEST_F(WavReader, SamplesComeBackAsFloatsAfterOtherChunks) {
  Format f;
  f.extra_chunk = "LIST";
  auto samples =
      read_wav_i16_samples_as_floats(file(wav_fixture::bytes(f, wav_fixture::i16_data({0, 1, -1, 32767, -32768}))));
  ASSERT_TRUE(samples.has_value()) << samples.error();
  // 32767 maps to exactly 1.0, and -32768 maps to slightly less than -1.
  EXPECT_EQ(*samples, (std::vector<float>{0.0f, sample_to_float(1), sample_to_float(-1), 1.0f, sample_to_float(-32768)}));
}

TEST_F(WavReader, LongDataIsConvertedAcrossReadBlocks) {
  // Several read blocks and a partial one: every sample lands in its place.
  std::vector<std::int16_t> raw(40001);
  // Values step by 7 and wrap modulo 2^16, so neighbouring samples differ and a misplaced sample
  // shows.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::int16_t>(i * 7 - 20000);
  auto samples = read_wav_i16_samples_as_floats(file(wav_fixture::bytes(Format{}, wav_fixture::i16_data(raw))));
  ASSERT_TRUE(samples.has_value()) << samples.error();
  EXPECT_EQ(*samples, as_floats(raw));
}

// Each input fails on its first broken part: an empty file before any tag, RIFX and AVI on the
// tags, a bare WAVE header on the missing fmt chunk, and tag 2 and zero channels on the fmt
// fields.
TEST_F(WavReader, BrokenFilesAreRefusedWithAReason) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"", "the WAV file ends too early"},
      {std::string("RIFX\0\0\0\0WAVE", 12), "not a WAV file: no RIFF tag"},
      {std::string("RIFF\4\0\0\0AVI ", 12), "not a WAV file: no WAVE tag"},
      {std::string("RIFF\4\0\0\0WAVE", 12), "the WAV file has no fmt chunk"},
      {wav_fixture::bytes(Format{16000, 1, 16, 2, ""}, ""), "unsupported WAV sample encoding 2"},
      {wav_fixture::bytes(Format{16000, 0, 16, 1, ""}, ""), "the WAV file has no channels"},
  };
  for (const auto& c : cases) {
    auto wav_format = read_wav_format(file(c.content));
    ASSERT_FALSE(wav_format.has_value());
    EXPECT_EQ(wav_format.error(), c.error);
  }
  // A missing file yields the system error text with its errno, here 2.
  auto missing = read_wav_format(dir_ / "nothing.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(WavReader, ShortDataIsAReadError) {
  std::string whole = wav_fixture::bytes(Format{}, wav_fixture::i16_data({1, 2, 3, 4}));
  // Cutting 3 bytes leaves the header whole but the data 3 bytes short of its 8-byte claim.
  fs::path p = file(whole.substr(0, whole.size() - 3));
  EXPECT_TRUE(read_wav_format(p).has_value());
  auto samples = read_wav_i16_samples_as_floats(p);
  ASSERT_FALSE(samples.has_value());
  EXPECT_EQ(samples.error(), "the WAV file ends too early");
}

// The sizes in a header are claims: nothing is taken on their word. A claim
// beyond the file's end is refused before anything is read or allocated.
TEST_F(WavReader, ClaimsBeyondTheEndOfTheFileAreRefusedAtOnce) {
  auto with_size_at = [](std::string bytes, std::size_t at, std::uint32_t claim) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((claim >> (8 * i)) & 0xff);
    return bytes;
  };
  const std::string good = wav_fixture::bytes(Format{}, wav_fixture::i16_data(std::vector<std::int16_t>(400, 7)));
  // With no extra chunk the layout is fixed: "fmt " at 12 with its size at 16, and "data" at 36
  // with its size at 40.
  const std::size_t fmt_size_at = 16, data_size_at = 40;
  ASSERT_EQ(good.substr(data_size_at - 4, 4), "data");
  // The file carries 400 samples, 800 data bytes, so 802 exceeds them by 2; the other two claims
  // are far beyond any file.
  for (std::uint32_t claim : {0xFFFFFF00u, 0x80000000u, 802u}) {
    SCOPED_TRACE(claim);
    // The header itself is sound: the format reads, the samples are refused.
    fs::path data_claim = file(with_size_at(good, data_size_at, claim));
    EXPECT_TRUE(read_wav_format(data_claim).has_value());
    EXPECT_EQ(read_wav_i16_samples_as_floats(data_claim).error(), "the WAV file ends too early");
  }
  // 824 bytes follow the fmt chunk's size field.
  for (std::uint32_t claim : {0xFFFFFF00u, 0x80000000u, 825u}) {
    SCOPED_TRACE(claim);
    // The file is 844 bytes and the size field ends at byte 20, leaving 824, so 825 is one byte
    // too many.
    fs::path fmt_claim = file(with_size_at(good, fmt_size_at, claim));
    EXPECT_EQ(read_wav_format(fmt_claim).error(), "the WAV file ends too early");
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The claim of a 1 KB file that its data holds 4 GB costs no memory: read in a
// child whose address space may grow by 64 MB only. (The sanitizers reserve
// far more address space than that, so this runs in the plain build.)
TEST_F(WavReader, AFourGigabyteClaimTakesNoMemory) {
  std::string bytes = wav_fixture::bytes(Format{}, std::string(1000, '\1'));
  // The little-endian bytes 00 ff ff ff set the data size to 0xFFFFFF00, about 4 GB, in a file of
  // about 1 KB.
  bytes.replace(40, 4, std::string("\0\xff\xff\xff", 4));
  const fs::path p = file(bytes);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so the forked copy of the test framework runs no exit handlers
  // and reports nothing itself.
  if (child == 0) {
    long pages = 0;
    // The first statm field is the process's current total size in pages.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) ::_exit(3);
    std::fclose(statm);
    rlimit limit{};
    // The current size plus 64 << 20 bytes (64 MiB), so an allocation sized by the claim fails
    // with bad_alloc and exits 2.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (64 << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      auto samples = read_wav_i16_samples_as_floats(p);
      ::_exit(!samples && samples.error() == "the WAV file ends too early" ? 0 : 1);
    } catch (const std::bad_alloc&) {
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal fails here instead of as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another answer, 2: out of memory, 3: no limit set";
}
#endif

// A writer that cannot seek back (ffmpeg writing to a pipe) leaves the sizes at
// 0xFFFFFFFF: the data then runs to the end of the file.
TEST_F(WavReader, DataOfUnknownLengthRunsToTheEndOfTheFile) {
  Format f;
  f.extra_chunk = "LIST";
  std::vector<std::int16_t> samples(300'000);  // longer than one read step
  // 300,000 samples are 600,000 bytes; i × 7919 wraps in int16.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 7919);
  std::string bytes = wav_fixture::bytes(f, wav_fixture::i16_data(samples));
  // The first "data" in the bytes is the chunk tag, since only fmt fields and the "abc" LIST
  // payload precede it.
  const std::size_t data_size_at = bytes.find("data") + 4;
  // Both the RIFF size at offset 4 and the data size become 0xFFFFFFFF.
  for (std::size_t at : {std::size_t{4}, data_size_at}) bytes.replace(at, 4, "\xff\xff\xff\xff");
  fs::path p = file(bytes);
  EXPECT_TRUE(read_wav_format(p).has_value());
  auto read = read_wav_i16_samples_as_floats(p);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, as_floats(samples));

  // One extra byte leaves half a 16-bit sample at the end.
  EXPECT_EQ(read_wav_i16_samples_as_floats(file(bytes + "x")).error(), "the WAV data ends inside a sample");
  // Cut right after the data size field, so no data bytes follow, which reads as zero samples.
  std::string header_only = bytes.substr(0, data_size_at + 4);
  auto none = read_wav_i16_samples_as_floats(file(header_only));
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());
}

// A real pipe-written file, as ffmpeg writes it (with its own LIST chunk).
TEST_F(WavReader, FfmpegWrittenToAPipeIsRead) {
  fs::path out = dir_ / "piped.wav";
  // Needs ffmpeg on the PATH; piping through cat stops ffmpeg from seeking back to fill in the
  // sizes. 0.25 s at 16 kHz mono is 4000 samples.
  std::string command = "ffmpeg -loglevel error -f lavfi -i sine=f=440:r=16000:d=0.25 -ac 1 -c:a pcm_s16le -f wav - | cat > " +
                        out.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto samples = read_wav_i16_samples_as_floats(out);
  ASSERT_TRUE(samples.has_value()) << samples.error();
  EXPECT_EQ(samples->size(), 4000u);
}

TEST_F(WavReader, LongFmtChunksAreSteppedOver) {
  // A fmt chunk of 50 bytes (the 16 that matter and 34 of extension), odd-sized
  // chunks before and after it.
  std::string body = "WAVE";
  // A 3-byte junk chunk, padded by one byte to an even size.
  body += "junk";
  wav_fixture::put32(body, 3);
  body += std::string("abc") + '\0';
  body += "fmt ";
  // 50 bytes: tag 1, one channel, 16000 Hz, 32000 bytes per second, block 2, 16 bits, then 34
  // filler bytes that the reader must skip to reach data.
  wav_fixture::put32(body, 50);
  wav_fixture::put16(body, 1);
  wav_fixture::put16(body, 1);
  wav_fixture::put32(body, 16000);
  wav_fixture::put32(body, 32000);
  wav_fixture::put16(body, 2);
  wav_fixture::put16(body, 16);
  body += std::string(34, 'z');
  body += "data";
  wav_fixture::put32(body, 4);
  body += wav_fixture::i16_data({5, -5});
  std::string bytes = "RIFF";
  wav_fixture::put32(bytes, static_cast<std::uint32_t>(body.size()));
  auto samples = read_wav_i16_samples_as_floats(file(bytes + body));
  ASSERT_TRUE(samples.has_value()) << samples.error();
  EXPECT_EQ(*samples, as_floats({5, -5}));
}

// The divisor is 32767, so the range is not symmetric: -32768 lands at about -1.00003.
TEST(WavSample, ScaleIs32767) {
  EXPECT_EQ(sample_to_float(32767), 1.0f);
  EXPECT_EQ(sample_to_float(0), 0.0f);
  EXPECT_LT(sample_to_float(-32768), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_float(-32768), -32768.0f / 32767.0f);
}

}  // namespace
}  // namespace korva::audio
