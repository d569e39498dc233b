/*
 * Tests decode_audio_file, which reads audio or video files and returns mono float samples at 16
 * kHz. It picks the format from content rather than the file name, averages channels, and turns
 * non-finite samples into silence or a bounded value. Rate conversion gives exact lengths with no
 * leading delay. Failures come back with fixed user-facing texts, keeping the system reason as a
 * separate cause. Small WAV files are built byte by byte here; the others are made with sox and
 * ffmpeg through make_fixture. A log sink counts the warnings for skipped undecodable packets.
 */
#include "audio/decode.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "audio/wav.h"
#include "base/log.h"
#include "audio/tests/wav_fixture.h"
#include "fixtures.h"

namespace korva::audio {
namespace {

using testing::make_fixture;
using testing::q;
using testing::TempDir;

bool starts_with(const std::string& text, const std::string& prefix) {
  // rfind starting at position 0 can only match at the very start.
  return text.rfind(prefix, 0) == 0;
}

// The RMS over [from, to); to must exceed from.
double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// A 16-bit PCM WAV file with any rate and channel count, samples interleaved.
std::vector<std::uint8_t> pcm16_wav(std::uint32_t rate, std::uint16_t channels,
                                    const std::vector<std::int16_t>& interleaved) {
  // All fields are little-endian. The RIFF size is the 36 header bytes after it plus the data. The
  // fmt chunk is 16 bytes with format 1 (PCM), byte rate rate × channels × 2, block align channels
  // × 2, and 16 bits.
  std::vector<std::uint8_t> b;
  auto u16 = [&](std::uint16_t v) {
    b.push_back(v & 0xff);
    b.push_back(v >> 8);
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
  };
  const auto data = static_cast<std::uint32_t>(interleaved.size() * 2);
  tag("RIFF");
  u32(36 + data);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  tag("data");
  u32(data);
  // Negative samples are stored as their two's-complement bit pattern.
  for (auto s : interleaved) u16(static_cast<std::uint16_t>(s));
  return b;
}

TEST(Decode, SixteenKilohertzMonoComesBackFrameForFrame) {
  TempDir dir;
  // Expected values are the stored int16 divided by 32768, so the float-to-WAV conversion in
  // between is accounted for exactly.
  std::vector<float> in(1500);  // not a multiple of 1024
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(i * 0.05) * 0.8);
  // Named .txt: the content decides, not the name.
  const auto path = dir / "speech.txt";
  ASSERT_TRUE(save_wav_file(path, in).has_value());
  auto out = decode_audio_file(path);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(out->size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i)
    EXPECT_EQ((*out)[i], static_cast<float>(wav_sample_from_float(in[i])) / 32768.0f) << i;
}

TEST(Decode, StereoIsAveraged) {
  TempDir dir;
  const std::vector<std::int16_t> frames = {16384, 0, -32768, 32767, 100, 300, 8192, -8192};
  testing::write_bytes(dir / "stereo.wav", pcm16_wav(16000, 2, frames));
  auto out = decode_audio_file(dir / "stereo.wav");
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(out->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // For example, 16384 and 0 give (0.5 + 0) / 2 = 0.25, and −32768 and 32767 give just under
    // zero.
    float expect = (-0.0f + frames[2 * i] / 32768.0f + frames[2 * i + 1] / 32768.0f) / 2.0f;
    EXPECT_EQ((*out)[i], expect) << i;
  }
}

// A float file may hold values that are no numbers at all, or numbers no sound
// has; they come back as silence or held at the loudest sample, and never turn
// the rate converter's output into non-numbers.
TEST(Decode, SamplesThatAreNotFiniteBecomeSilence) {
  TempDir dir;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float huge = std::numeric_limits<float>::max();
  auto float_wav = [&](std::uint32_t rate, std::uint16_t channels, const std::vector<float>& interleaved) {
    std::string data(interleaved.size() * 4, '\0');
    std::memcpy(data.data(), interleaved.data(), data.size());
    // Format tag 3 with 32 bits marks IEEE float samples.
    return wav_fixture::bytes({rate, channels, 32, 3, ""}, data);
  };
  wav_fixture::write(dir / "mono.wav", float_wav(16000, 1, {0.5f, nan, inf, -inf, 0.25f}));
  auto mono = decode_audio_file(dir / "mono.wav");
  ASSERT_TRUE(mono.has_value()) << mono.error().display();
  EXPECT_EQ(*mono, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, 0.25f}));

  wav_fixture::write(dir / "stereo.wav", float_wav(16000, 2, {huge, huge, -huge, 0.5f, 2.0f, 4.0f}));
  auto stereo = decode_audio_file(dir / "stereo.wav");
  ASSERT_TRUE(stereo.has_value()) << stereo.error().display();
  // The largest float is held at 1e6 in place of the real value, so −huge with 0.5 averages to
  // (−1e6 + 0.5) / 2. Values above 1, like 2 and 4, are kept and average to 3.
  EXPECT_EQ(*stereo, (std::vector<float>{1e6f, (-1e6f + 0.5f) / 2, 3.0f}));

  // Through the rate converter: everything stays a finite number.
  std::vector<float> tone(800);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(std::sin(i * 0.3) * 0.5);
  tone[100] = nan;
  tone[200] = inf;
  tone[300] = huge;
  tone[301] = -huge;
  wav_fixture::write(dir / "resampled.wav", float_wav(8000, 1, tone));
  auto resampled = decode_audio_file(dir / "resampled.wav");
  ASSERT_TRUE(resampled.has_value()) << resampled.error().display();
  // 800 samples at 8 kHz become 1600 at 16 kHz.
  ASSERT_EQ(resampled->size(), 1600u);
  for (float x : *resampled) ASSERT_TRUE(std::isfinite(x));
  // Output samples 1000–1500 map to input 500–750, past the bad samples. A sine of amplitude 0.5
  // has an RMS of about 0.35.
  EXPECT_GT(rms(*resampled, 1000, 1500), 0.2) << "the signal around the bad samples survives";
}

TEST(Decode, ResampledLengthsAreExact) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t frames;
    std::size_t expected;
  };
  // Each length is frames × 16000 / rate made whole: 1000 × 16000 / 44100 = 362.8 gives 363, and
  // one frame at 22050 Hz (0.73) still gives one sample.
  const Case cases[] = {{44100, 1000, 363}, {48000, 12345, 4115}, {44100, 44100, 16000},
                        {8000, 8001, 16002}, {22050, 1, 1}};
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir / ("tone-" + std::to_string(c.rate) + "-" + std::to_string(c.frames) + ".wav");
    make_fixture("sox -r " + std::to_string(c.rate) + " -n -c 1 -b 16 " + q(path) + " synth " +
                 std::to_string(c.frames) + "s sine 440 vol 0.5");
    auto out = decode_audio_file(path);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(out->size(), c.expected) << c.rate << " Hz, " << c.frames << " frames";
  }
}

TEST(Decode, ResamplingKeepsTheSignalWithoutLeadingDelay) {
  TempDir dir;
  const auto path = dir / "tone.wav";
  // One second of a 440 Hz sine at amplitude 0.5, at 44.1 kHz, stereo.
  make_fixture("sox -r 44100 -n -c 2 -b 16 " + q(path) + " synth 1 sine 440 vol 0.5");
  auto out = decode_audio_file(path);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(out->size(), 16000u);
  // Both channels hold the same sine, so the average keeps the RMS at 0.5 / √2. The first and last
  // 1000 samples are skipped to avoid the edges.
  EXPECT_NEAR(rms(*out, 1000, 15000), 0.5 / std::sqrt(2.0), 0.01);
  // The sine starts at phase 0: the first samples are near zero, then rise,
  // so the converter's delay was dropped rather than kept as silence.
  EXPECT_NEAR((*out)[0], 0.0f, 0.05f);
  EXPECT_GT((*out)[9], 0.3f);  // a quarter period of 440 Hz is about 9 samples at 16 kHz
}

TEST(Decode, CompressedFormatsDecode) {
  TempDir dir;
  const auto src = dir / "src.wav";
  make_fixture("sox -r 48000 -n -c 2 -b 16 " + q(src) + " synth 2 sine 300 vol 0.5");
  struct Case {
    std::string name;
    std::string command;
  };
  const Case cases[] = {
      {"a.flac", "sox " + q(src) + " " + q(dir / "a.flac")},
      {"a.mp3", "ffmpeg -y -i " + q(src) + " -c:a libmp3lame -b:a 64k " + q(dir / "a.mp3")},
      {"a.opus", "ffmpeg -y -i " + q(src) + " -c:a libopus -b:a 32k " + q(dir / "a.opus")},
      {"a.m4a", "ffmpeg -y -i " + q(src) + " -c:a aac -b:a 64k " + q(dir / "a.m4a")},
      {"a.ogg", "ffmpeg -y -i " + q(src) + " -c:a libvorbis " + q(dir / "a.ogg")},
      {"a.aiff", "sox " + q(src) + " " + q(dir / "a.aiff")},
      {"a.mkv", "ffmpeg -y -i " + q(src) + " -c:a flac " + q(dir / "a.mkv")},
  };
  for (const auto& c : cases) {
    make_fixture(c.command);
    auto out = decode_audio_file(dir / c.name);
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().display();
    // Two seconds, give or take an encoder's priming and padding.
    EXPECT_NEAR(static_cast<double>(out->size()), 32000.0, 2500.0) << c.name;
    EXPECT_NEAR(rms(*out, 8000, 24000), 0.5 / std::sqrt(2.0), 0.03) << c.name;
  }
  // FLAC is lossless: exact length.
  auto flac = decode_audio_file(dir / "a.flac");
  ASSERT_TRUE(flac.has_value());
  EXPECT_EQ(flac->size(), 32000u);
}

TEST(Decode, VideoTrackFirstThenAudio) {
  TempDir dir;
  const auto path = dir / "clip.mp4";
  // The video stream comes first in the file, so the decoder must look past it for the audio.
  make_fixture("ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440:sample_rate=16000 "
               "-t 1 -map 0:v -map 1:a -c:v mpeg4 -c:a aac " + q(path));
  auto out = decode_audio_file(path);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_NEAR(static_cast<double>(out->size()), 16000.0, 2100.0);
}

TEST(Decode, FailureTexts) {
  TempDir dir;
  const auto src = dir / "src.wav";
  make_fixture("sox -r 44100 -n -c 1 -b 16 " + q(src) + " synth 0.5 sine 440");
  make_fixture("ffmpeg -y -i " + q(src) + " -c:a mp2 " + q(dir / "layer2.mp2"));
  make_fixture("ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4 " + q(dir / "silent.mp4"));
  testing::write_bytes(dir / "notes.mp3", std::vector<std::uint8_t>(
                                              {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}));
  // A header that promises PCM but holds no sample.
  testing::write_bytes(dir / "empty.wav", pcm16_wav(16000, 1, {}));

  struct Case {
    std::filesystem::path path;
    std::string prefix;
    bool exact;
  };
  // Exact cases compare the whole text; the rest compare only the prefix, since their tails vary.
  const Case cases[] = {
      {dir / "absent.wav", "Failed to open " + (dir / "absent.wav").string(), true},
      // Never handed to a URL opener: these are plain (missing) file names.
      {"concat:" + src.string() + "|" + src.string(),
       "Failed to open concat:" + src.string() + "|" + src.string(), true},
      {"file:" + src.string(), "Failed to open file:" + src.string(), true},
      {dir / "notes.mp3", "Not a supported audio or video file: ", false},
      {dir / "layer2.mp2", "The file's audio format is not supported: ", false},
      {dir / "silent.mp4", "The file has no audio track", true},
  };
  for (const auto& c : cases) {
    auto out = decode_audio_file(c.path);
    ASSERT_FALSE(out.has_value()) << c.path;
    // Only an exact case is compared as the whole text; the others need just the prefix, because
    // what follows it varies.
    if (c.exact)
      EXPECT_EQ(out.error().display(), c.prefix);
    else
      EXPECT_TRUE(starts_with(out.error().display(), c.prefix)) << out.error().display();
  }

  // A WAV with no samples: no buffer is ever decoded.
  auto empty = decode_audio_file(dir / "empty.wav");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "The file has no audio");
}

// The system's reason is kept in cause and is not repeated in the display text.
TEST(Decode, MissingFileKeepsTheSystemReasonAsCause) {
  TempDir dir;
  auto out = decode_audio_file(dir / "absent.flac");
  ASSERT_FALSE(out.has_value());
  EXPECT_FALSE(out.error().cause.empty());
  EXPECT_EQ(out.error().display().find(out.error().cause), std::string::npos);
}

// Overwrites the payload of chosen ADTS frames (headers kept) with 0xFF bytes.
int corrupt_adts(const std::filesystem::path& in, const std::filesystem::path& out,
                 bool (*chosen)(int index)) {
  auto b = testing::read_bytes(in);
  int frames = 0;
  for (std::size_t at = 0; at + 7 <= b.size(); ++frames) {
    EXPECT_EQ(b[at], 0xff);
    const std::size_t len = ((b[at + 3] & 3u) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5);
    if (len < 7) break;
    if (chosen(frames))
      for (std::size_t j = at + 7; j < at + len && j < b.size(); ++j) b[j] = 0xff;
    at += len;
  }
  testing::write_bytes(out, b);
  return frames;
}

// Counts only warnings whose message starts with the skip prefix.
class WarningCounter final : public log::Sink {
 public:
  void write(const log::Record& r) override {
    if (r.level == log::Level::Warn &&
        std::string_view(r.message).rfind("Skipping an undecodable packet: ", 0) == 0)
      ++count;
  }
  int count = 0;
};

TEST(Decode, MalformedPacketsAreSkipped) {
  TempDir dir;
  make_fixture("ffmpeg -y -f lavfi -i sine=sample_rate=16000:frequency=440 -t 2 -c:a aac -b:a 32k " +
               q(dir / "good.aac"));
  const int frames = corrupt_adts(dir / "good.aac", dir / "all.aac", [](int) { return true; });
  corrupt_adts(dir / "good.aac", dir / "some.aac", [](int k) { return k % 5 == 2; });
  ASSERT_GT(frames, 20);

  auto good = decode_audio_file(dir / "good.aac");
  ASSERT_TRUE(good.has_value()) << good.error().display();

  auto counter = std::make_shared<WarningCounter>();
  const int id = log::add_sink(counter);
  auto all = decode_audio_file(dir / "all.aac");
  // The count is read and reset between the two decodes so that each total belongs to one file.
  // The sink is removed before any ASSERT can return early.
  const int warnings = counter->count;
  counter->count = 0;
  auto some = decode_audio_file(dir / "some.aac");
  log::remove_sink(id);

  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().display(), "The file has no audio");
  // Every frame was corrupted, so every packet warns once and nothing decodes, giving the no-audio
  // error.
  EXPECT_EQ(warnings, frames);

  ASSERT_TRUE(some.has_value()) << some.error().display();
  EXPECT_GT(counter->count, 0);
  EXPECT_LT(some->size(), good->size());
  // Corrupting one frame in five still leaves at least three fifths of the good output.
  EXPECT_GE(some->size(), good->size() * 3 / 5);
}

TEST(Decode, RateChangePartwayIsRefused) {
  TempDir dir;
  // Two chained Ogg Vorbis streams at different rates.
  make_fixture("sox -r 16000 -n -c 1 " + q(dir / "a.ogg") + " synth 0.5 sine 440");
  make_fixture("sox -r 44100 -n -c 1 " + q(dir / "b.ogg") + " synth 0.5 sine 440");
  auto chain = testing::read_bytes(dir / "a.ogg");
  const auto second = testing::read_bytes(dir / "b.ogg");
  chain.insert(chain.end(), second.begin(), second.end());
  // Two Ogg streams laid end to end, the first at 16 kHz and the second at 44.1 kHz.
  testing::write_bytes(dir / "chain.ogg", chain);
  // The first part alone decodes well.
  ASSERT_TRUE(decode_audio_file(dir / "a.ogg").has_value());
  auto out = decode_audio_file(dir / "chain.ogg");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "The file's sample rate changes partway through");
}

}  // namespace
}  // namespace korva::audio
