/*
 * Tests save_wav_file and wav_sample_from_float. The checks cover the exact bytes of a short 16
 * kHz mono 16-bit file, the RIFF and data size fields, and the rules for converting floats to
 * int16. They also cover refusals for a missing folder, a full device and a recording too long for
 * 32-bit sizes.
 */
#include "audio/wav.h"

#include <sys/mman.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures.h"

namespace korva::audio {
namespace {

using testing::read_bytes;
using testing::TempDir;

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to uint32 before the 24-bit shift, so a byte of 128 or more cannot
  // overflow int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(Wav, FiveSamplesGiveTheExactFile) {
  TempDir dir;
  const auto path = dir / "take.wav";
  const std::vector<float> samples = {1.0f, -1.0f, 0.0f, 0.5f, -0.5f};
  ASSERT_TRUE(save_wav_file(path, samples).has_value());

  // Ten data bytes make the RIFF size 36 + 10 = 46; -1.0 becomes -32767, not -32768, and 0.5 ×
  // 32767 = 16383.5 truncates to 16383.
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 46, 0, 0, 0, 'W', 'A', 'V', 'E',
      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
      0x80, 0x3e, 0, 0,  // 16000
      0x00, 0x7d, 0, 0,  // 32000
      2, 0, 16, 0,
      'd', 'a', 't', 'a', 10, 0, 0, 0,
      0xff, 0x7f,  // 32767
      0x01, 0x80,  // -32767
      0x00, 0x00,  // 0
      0xff, 0x3f,  // 16383
      0x01, 0xc0,  // -16383
  };
  EXPECT_EQ(read_bytes(path), expected);
}

TEST(Wav, SampleConversionScalesClampsAndTruncates) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Samples are scaled by 32767, truncated toward zero and clamped to int16: -1.0001 gives about
  // -32770 and clamps to -32768, 0.99999 gives 32766.67 and truncates to 32766, and NaN gives 0.
  const Case cases[] = {
      {1.0f, 32767},   {-1.0f, -32767}, {0.5f, 16383},  {-0.5f, -16383},
      {2.0f, 32767},   {-2.0f, -32768}, {-1.0001f, -32768}, {1e-6f, 0},
      {0.99999f, 32766}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
  };
  for (const auto& c : cases) EXPECT_EQ(wav_sample_from_float(c.in), c.out) << c.in;
}

TEST(Wav, SizeFieldsFollowTheSampleCount) {
  TempDir dir;
  const auto path = dir / "second.wav";
  ASSERT_TRUE(save_wav_file(path, std::vector<float>(16000, 0.25f)).has_value());
  const auto bytes = read_bytes(path);
  // 16000 samples × 2 bytes = 32000 data bytes plus a 44-byte header; the RIFF size is the file
  // size less 8, so 32036.
  ASSERT_EQ(bytes.size(), 32044u);
  EXPECT_EQ(u32_at(bytes, 4), 32036u);
  EXPECT_EQ(u32_at(bytes, 40), 32000u);

  // An empty recording is a valid header-only file.
  ASSERT_TRUE(save_wav_file(path, {}).has_value());  // also replaces the longer file
  const auto empty = read_bytes(path);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(u32_at(empty, 40), 0u);
}

TEST(Wav, MissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  const auto path = dir / "absent" / "take.wav";
  auto r = save_wav_file(path, std::vector<float>{0.1f});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().display().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(Wav, WriteErrorIsReported) {
  // Every write to /dev/full fails, so the error path runs without filling a disk.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto r = save_wav_file("/dev/full", std::vector<float>(20000, 0.1f));
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().display().empty());
}

TEST(Wav, RecordingTooLongForTheSizeFieldsIsRefused) {
  // One sample more than the RIFF size field can describe; reserved, never touched.
  const std::size_t count = (std::numeric_limits<std::uint32_t>::max() - 36) / 2 + 1;
  // MAP_NORESERVE reserves about 8.6 GB of address space without committing memory; the test is
  // skipped where the reservation fails.
  void* mem = mmap(nullptr, count * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (mem == MAP_FAILED) GTEST_SKIP() << "cannot reserve the address space";
  TempDir dir;
  const auto path = dir / "long.wav";
  auto r = save_wav_file(path, std::span<const float>(static_cast<const float*>(mem), count));
  munmap(mem, count * sizeof(float));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().display().find("too long"), std::string::npos) << r.error().display();
  // The refusal leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace korva::audio
