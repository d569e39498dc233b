// The upload file of a take: 16-bit conversion, the WAV layout, the padded
// FLAC stream (checked by libFLAC's own decoder with its MD5 check, and by
// soxi), and the fall-back to WAV when the encoder fails.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "online/upload_audio.h"

namespace korva::online {
namespace {

// Reads a little-endian 32-bit value. The top byte is widened to uint32 first, because shifting a
// promoted int left by 24 could reach its sign bit.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Reads two bytes little-endian and reinterprets them as signed, so 0x00 0xC0 reads as -16384.
std::int16_t i16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

// What libFLAC's decoder reads back from a stream.
struct Decoded {
  bool ok = false;  // decoded to the end, MD5 signature matched
  std::uint64_t total_samples = 0;
  unsigned sample_rate = 0, channels = 0, bits = 0, min_block = 0, max_block = 0;
  // Holds channel 0 only, which is all a mono stream has. frame_sizes gets one block size per
  // decoded frame.
  std::vector<std::int32_t> samples;
  std::vector<unsigned> frame_sizes;
};

// The vector is fed to libFLAC through its stream callbacks. STREAMINFO fields and decoded samples
// are collected into Source::out. ok needs init, decoding to the end and finish() all to succeed.
Decoded decode_flac(const std::vector<std::uint8_t>& bytes) {
  struct Source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
    Decoded out;
  } src{&bytes};
  auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* user) {
    auto& s = *static_cast<Source*>(user);
    // pos advances by what each call copies. Once it reaches the size, the decoder is told the
    // stream has ended.
    std::size_t left = s.bytes->size() - s.pos;
    if (left == 0) {
      *n = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    *n = std::min(*n, left);
    std::copy_n(s.bytes->data() + s.pos, *n, buffer);
    s.pos += *n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  };
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                  void* user) {
    auto& s = *static_cast<Source*>(user);
    s.out.frame_sizes.push_back(frame->header.blocksize);
    s.out.samples.insert(s.out.samples.end(), buffer[0], buffer[0] + frame->header.blocksize);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
    auto& d = static_cast<Source*>(user)->out;
    // Only STREAMINFO carries the totals and block sizes the tests check, so other blocks are
    // ignored.
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    d.total_samples = m->data.stream_info.total_samples;
    d.sample_rate = m->data.stream_info.sample_rate;
    d.channels = m->data.stream_info.channels;
    d.bits = m->data.stream_info.bits_per_sample;
    d.min_block = m->data.stream_info.min_blocksize;
    d.max_block = m->data.stream_info.max_blocksize;
  };
  // Error reports are dropped. The result rests on the return values, the MD5 comparison and the
  // sample checks.
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
  FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
  FLAC__stream_decoder_set_md5_checking(dec, true);
  // With && the stream is only processed when init succeeded.
  bool ok = FLAC__stream_decoder_init_stream(dec, read, nullptr, nullptr, nullptr, nullptr, write, metadata, error,
                                             &src) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
            FLAC__stream_decoder_process_until_end_of_stream(dec);
  // finish() is where the MD5 signature is compared.
  ok = FLAC__stream_decoder_finish(dec) && ok;
  // finish() already ran above, so the decoder is deleted after its MD5 result was taken.
  FLAC__stream_decoder_delete(dec);
  src.out.ok = ok;
  return src.out;
}

// soxi's count of samples in a FLAC file.
std::string soxi_samples(const std::vector<std::uint8_t>& bytes) {
  // The process id in the name keeps concurrently running test processes from sharing one file.
  auto path = std::filesystem::temp_directory_path() / fmt::format("korva-upload-{}.flac", ::getpid());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::string out;
  // stderr is merged, so a soxi failure comes back as its message and fails the comparison. If
  // popen fails, out stays empty.
  if (FILE* p = ::popen(fmt::format("soxi -s '{}' 2>&1", path.string()).c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  std::filesystem::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A sine of amplitude 0.8 with a period of about 126 samples. It stays inside [-1, 1], so no
// sample is clamped.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.05) * 0.8);
  return s;
}

// NaN maps to 0 and values are clamped to [-1, 1] and then scaled by 32767, so the range is
// symmetric and -32768 never appears. 0.5 gives 16383.5 and rounds away from zero to 16384.
// 0.49/32767 scales to 0.49 and rounds to 0.
TEST(ToPcm16, ClampsScalesAndRoundsHalvesAway) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {1.5f, 32767},
      {-1.5f, -32767},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16384},
      {-0.5f, -16384},
      {0.0f, 0},
      {1.0f / 32767.0f * 0.49f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

// The header is 44 bytes for 16 kHz mono 16-bit PCM. Five samples give a 10-byte data chunk, a
// RIFF size of 36 + 10 = 46 and a 54-byte file. The byte rate is 16000 × 2 = 32000.
TEST(WavBytes, HeaderAndSamplesAreExact) {
  std::vector<float> s = {0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 1.5f, -1.0f};
  auto w = wav_bytes(s);
  ASSERT_EQ(w.size(), 44u + 2 * s.size());
  EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(w, 4), 36u + 2 * s.size());
  EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(w, 16), 16u);
  EXPECT_EQ(u32_at(w, 20), 1u | (1u << 16));  // PCM, one channel
  EXPECT_EQ(u32_at(w, 24), 16000u);
  EXPECT_EQ(u32_at(w, 28), 32000u);
  EXPECT_EQ(u32_at(w, 32), 2u | (16u << 16));  // frame of 2 bytes, 16 bits
  EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
  EXPECT_EQ(u32_at(w, 40), 2u * s.size());
  const std::int16_t expected[] = {16384, -16384, 0, 32767, -32767};
  // NaN, 1.5 and -1.0 show the to_pcm16 rules applying to each sample written.
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(i16_at(w, 44 + 2 * i), expected[i]) << i;
  // An empty take still gets the full header.
  EXPECT_EQ(wav_bytes({}).size(), 44u);
}

// With FLAC off, the upload is byte for byte the WAV of the unpadded take.
TEST(UploadAudio, WithoutFlacIsTheWavOfTheTake) {
  auto s = ramp(1601);
  UploadAudio a = encode_upload_audio(s, false);
  EXPECT_FALSE(a.is_flac);
  EXPECT_EQ(a.bytes, wav_bytes(s));
  EXPECT_EQ(a.bytes.size(), 44u + 2 * 1601);
}

// Samples are zero-padded up to a whole number of 4096-sample blocks: 1600 gives 4096, 4097 gives
// 8192 and 16001 gives 16384. The signature covers the padded samples, so the MD5 check passes
// only if the padding was encoded too.
TEST(UploadAudio, FlacIsPaddedToWholeBlocksWithAValidSignature) {
  struct Case {
    std::size_t samples;
    std::uint64_t padded;
  };
  const Case cases[] = {{1600, 4096}, {4096, 4096}, {4097, 8192}, {8192, 8192}, {16001, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    auto s = ramp(c.samples);
    UploadAudio a = encode_upload_audio(s, true);
    ASSERT_TRUE(a.is_flac);
    ASSERT_GE(a.bytes.size(), 4u);
    EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.begin() + 4), "fLaC");
    Decoded d = decode_flac(a.bytes);
    EXPECT_TRUE(d.ok) << "decoding or MD5 check failed";
    EXPECT_EQ(d.total_samples, c.padded);
    EXPECT_EQ(d.sample_rate, 16000u);
    EXPECT_EQ(d.channels, 1u);
    EXPECT_EQ(d.bits, 16u);
    EXPECT_EQ(d.min_block, 4096u);
    EXPECT_EQ(d.max_block, 4096u);
    // One 4096-sample frame per block, e.g. four frames for 16384.
    EXPECT_EQ(d.frame_sizes, std::vector<unsigned>(c.padded / 4096, 4096u));
    ASSERT_EQ(d.samples.size(), c.padded);
    for (std::size_t i = 0; i < c.padded; ++i) {
      // The decoded take must equal to_pcm16 of the input, and the padding must be zeros.
      std::int32_t want = i < c.samples ? to_pcm16(s[i]) : 0;
      ASSERT_EQ(d.samples[i], want) << "sample " << i;
    }
  }
}

// soxi reports the padded count, 4096 for a 1600-sample take, not the length of the speech.
TEST(UploadAudio, SoxiReadsThePaddedCount) {
  EXPECT_EQ(soxi_samples(encode_upload_audio(ramp(1600), true).bytes), "4096");
  EXPECT_EQ(soxi_samples(encode_upload_audio(ramp(8192), true).bytes), "8192");
}

// The injected encoder sees the padded samples (4096 for 1600) and fails. The upload then falls
// back to the WAV of the original 1600 samples, and exactly one warning is logged.
TEST(UploadAudio, EncoderFailureSendsTheUnpaddedWavAndWarnsOnce) {
  auto sink = std::make_shared<log::MemorySink>();
  // Registering the sink just around the call keeps other tests' log lines out of the count.
  int id = log::add_sink(sink);
  auto s = ramp(1600);
  std::size_t seen = 0;
  UploadAudio a = encode_upload_audio(s, true, [&](std::span<const std::int32_t> padded) {
    seen = padded.size();
    return std::expected<std::vector<std::uint8_t>, std::string>(std::unexpect, "write error");
  });
  log::remove_sink(id);
  EXPECT_EQ(seen, 4096u);
  EXPECT_FALSE(a.is_flac);
  EXPECT_EQ(a.bytes, wav_bytes(s));
  auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, "korva_app_lib::korva::stt::audio");
  EXPECT_EQ(lines[0].message, "korva stt: FLAC encoding failed, sending WAV");
}

}  // namespace
}  // namespace korva::online
