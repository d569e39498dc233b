/*
 * Tests the WAV reader against files that wav_fixture writes into a fresh mkdtemp directory. The
 * cases cover header parsing with PCM, float and extra chunks, and sample conversion to floats
 * across read-block boundaries. They also cover the error text for each kind of broken file and
 * the 32767 sample scale. Every case reuses the one path in.wav, which file() overwrites, so cases
 * inside a loop run one after another on the same file.
 */
#include "app/wav_input.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "wav_fixture.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
using wav_fixture::Format;

class WavInput : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korva-wav-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the created path afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& content) {
    fs::path p = dir_ / "in.wav";
    wav_fixture::write(p, content);
    return p;
  }
  fs::path dir_;
};

TEST_F(WavInput, HeadersAreReadWithTheirEncoding) {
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
    // Eight zero bytes of data follow the header; only the parsed format is checked.
    auto wav_format = read_wav_format(file(wav_fixture::bytes(c.format, std::string(8, '\0'))));
    ASSERT_TRUE(wav_format.has_value()) << wav_format.error();
    EXPECT_EQ(*wav_format, c.wav_format);
  }
}

TEST_F(WavInput, SamplesComeBackAsFloatsAfterOtherChunks) {
  Format f;
  f.extra_chunk = "LIST";
  auto samples =
      read_wav_i16_samples_as_floats(file(wav_fixture::bytes(f, wav_fixture::i16_data({0, 1, -1, 32767, -32768}))));
  ASSERT_TRUE(samples.has_value()) << samples.error();
  // 32767 maps to exactly 1.0, while -32768 lands slightly below -1 with this scale.
  EXPECT_EQ(*samples, (std::vector<float>{0.0f, sample_to_float(1), sample_to_float(-1), 1.0f, sample_to_float(-32768)}));
}

TEST_F(WavInput, LongDataIsConvertedAcrossReadBlocks) {
  // Several read blocks and a partial one: every sample lands in its place.
  std::vector<std::int16_t> raw(40000);
  // The cast keeps the low 16 bits, so the values wrap and cover negatives and positives across
  // the whole range.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::int16_t>(i * 7 - 20000);
  fs::path p = file(wav_fixture::bytes(Format{}, wav_fixture::i16_data(raw)));
  auto samples = read_wav_i16_samples_as_floats(p);
  ASSERT_TRUE(samples.has_value()) << samples.error();
  ASSERT_EQ(samples->size(), raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) ASSERT_EQ((*samples)[i], sample_to_float(raw[i])) << "sample " << i;
}

TEST_F(WavInput, BrokenFilesAreRefusedWithAReason) {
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
  // A missing file reports the strerror text followed by its errno.
  auto missing = read_wav_format(dir_ / "nothing.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(WavInput, ShortDataIsAReadError) {
  std::string whole = wav_fixture::bytes(Format{}, wav_fixture::i16_data({1, 2, 3, 4}));
  // Cutting 3 bytes leaves the header whole but only 5 of the 8 data bytes, so only the sample
  // read fails.
  fs::path p = file(whole.substr(0, whole.size() - 3));
  EXPECT_TRUE(read_wav_format(p).has_value());
  auto samples = read_wav_i16_samples_as_floats(p);
  ASSERT_FALSE(samples.has_value());
  EXPECT_EQ(samples.error(), "the WAV file ends too early");
}

TEST(WavSample, ScaleIs32767) {
  EXPECT_EQ(sample_to_float(32767), 1.0f);
  EXPECT_EQ(sample_to_float(0), 0.0f);
  EXPECT_LT(sample_to_float(-32768), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_float(-32768), -32768.0f / 32767.0f);
}

}  // namespace
}  // namespace korva::app
