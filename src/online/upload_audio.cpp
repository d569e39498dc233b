/*
 * Turns captured float samples into the bytes sent for online transcription: either a 16-bit mono
 * WAV at kUploadSampleRate, or a FLAC stream built in memory with libFLAC. Both paths convert each
 * sample with to_pcm16. For FLAC, the samples are padded with silence to whole blocks and handed
 * to an encoder whose write, seek and tell callbacks fill a MemoryStream. When FLAC fails, a
 * warning is logged and WAV is sent instead, and the flag in UploadAudio says which format the
 * bytes hold.
 */
#include "online/upload_audio.h"

#include <algorithm>
#include <cmath>

#include <FLAC/stream_encoder.h>

#include "base/log.h"

namespace korva::online {

namespace {

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xff);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

// The encoder writes into memory; at the end it seeks back to the start to
// complete the stream header (total samples, frame sizes, MD5).
struct MemoryStream {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
};

// Writes at the current position and grows the buffer only when writing past its end, so after a
// seek back the header is overwritten in place. With 1000 bytes written, a seek to 0 and a 42-byte
// write leave the size at 1000.
FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n,
                                           uint32_t, uint32_t, void* user) {
  auto& s = *static_cast<MemoryStream*>(user);
  if (s.pos + n > s.bytes.size()) s.bytes.resize(s.pos + n);
  std::copy(buffer, buffer + n, s.bytes.begin() + static_cast<std::ptrdiff_t>(s.pos));
  s.pos += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* user) {
  auto& s = *static_cast<MemoryStream*>(user);
  if (offset > s.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  s.pos = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_at(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* user) {
  *offset = static_cast<MemoryStream*>(user)->pos;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderHandle {
  // Holds null when the encoder could not be created; the destructor frees it on every return path
  // of encode_flac.
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  ~EncoderHandle() {
    if (e) FLAC__stream_encoder_delete(e);
  }
};

std::string encoder_state(const FLAC__StreamEncoder* e) {
  return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)];
}

}  // namespace

std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  float scaled = std::round(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// A 44-byte header is followed by 2 bytes per sample. For example, 16000 samples give 32000 data
// bytes, a 32044-byte file and 32036 in the RIFF size field, which counts the bytes after the
// field itself.
std::vector<std::uint8_t> wav_bytes(std::span<const float> samples) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(44 + samples.size() * 2);
  std::uint8_t* h = out.data();
  std::copy_n("RIFF", 4, h);
  put_u32(h + 4, 36 + data_size);
  std::copy_n("WAVE", 4, h + 8);
  std::copy_n("fmt ", 4, h + 12);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, 1);
  put_u32(h + 24, kUploadSampleRate);
  // The byte rate is the sample rate times 2 for one channel of 2-byte samples, and the block
  // align below is those same 2 bytes.
  put_u32(h + 28, kUploadSampleRate * 2);
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::copy_n("data", 4, h + 36);
  put_u32(h + 40, data_size);
  std::uint8_t* at = h + 44;
  for (float s : samples) {
    put_u16(at, static_cast<std::uint16_t>(to_pcm16(s)));
    at += 2;
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_flac(std::span<const std::int32_t> samples) {
  EncoderHandle enc;
  if (enc.e == nullptr) return std::unexpected(std::string("the FLAC encoder could not be created"));
  // The first setter to fail stops the chain, and the encoder's state text becomes the error.
  bool configured = FLAC__stream_encoder_set_channels(enc.e, 1) &&
                    FLAC__stream_encoder_set_bits_per_sample(enc.e, 16) &&
                    FLAC__stream_encoder_set_sample_rate(enc.e, kUploadSampleRate) &&
                    FLAC__stream_encoder_set_blocksize(enc.e, static_cast<uint32_t>(kFlacBlockSize)) &&
                    FLAC__stream_encoder_set_total_samples_estimate(enc.e, samples.size());
  if (!configured) return std::unexpected(encoder_state(enc.e));
  MemoryStream out;
  // About half of the PCM size is a fair first guess for speech.
  out.bytes.reserve(samples.size() + 8192);
  FLAC__StreamEncoderInitStatus init =
      FLAC__stream_encoder_init_stream(enc.e, &write_bytes, &seek_to, &tell_at, nullptr, &out);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return std::unexpected(std::string(FLAC__StreamEncoderInitStatusString[init]));
  }
  // Empty input skips processing but still reaches finish. On failure the state is read before
  // finish, because finish returns the encoder to the uninitialized state.
  if (!samples.empty() &&
      !FLAC__stream_encoder_process_interleaved(enc.e, samples.data(), static_cast<uint32_t>(samples.size()))) {
    std::string state = encoder_state(enc.e);
    FLAC__stream_encoder_finish(enc.e);
    return std::unexpected(state);
  }
  if (!FLAC__stream_encoder_finish(enc.e)) return std::unexpected(encoder_state(enc.e));
  return std::move(out.bytes);
}

UploadAudio encode_upload_audio(std::span<const float> samples, bool use_flac) {
  return encode_upload_audio(samples, use_flac, &encode_flac);
}

UploadAudio encode_upload_audio(std::span<const float> samples, bool use_flac, const FlacEncoder& flac) {
  if (!use_flac) return {false, wav_bytes(samples)};
  // Rounds the length up to whole blocks: 2 × kFlacBlockSize + 1 samples become 3 ×
  // kFlacBlockSize, with zeros filling the rest. An empty input stays 0.
  std::size_t padded = (samples.size() + kFlacBlockSize - 1) / kFlacBlockSize * kFlacBlockSize;
  std::vector<std::int32_t> pcm;
  pcm.reserve(padded);
  for (float s : samples) pcm.push_back(to_pcm16(s));
  pcm.resize(padded, 0);
  // flac can be swapped out in tests. On failure, the WAV is built from the original, unpadded
  // samples.
  auto stream = flac(pcm);
  if (stream) return {true, std::move(*stream)};
  log::warn(kSttAudioLogTarget, "korva stt: FLAC encoding failed, sending WAV");
  return {false, wav_bytes(samples)};
}

}  // namespace korva::online
