/*
 * Decodes one audio file to mono float samples at the output rate. Decoder::run reads the file
 * through its own stdio byte source and recognises the container from the content. It accepts only
 * the listed containers and codecs, and it keeps the readers from opening any other file or
 * protocol. It decodes the first audio track packet by packet; take_frame averages each frame
 * across channels and feeds it to a MonoAccumulator, which resamples with soxr when the rate
 * differs and pads or trims to the exact expected length. Undecodable packets are logged and
 * skipped, while other failures end the decode with an AudioError.
 */
#include "audio/decode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <soxr.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "base/log.h"

namespace korva::audio {
namespace {

constexpr const char* kTarget = "korva_app_lib::audio_toolkit::audio::decode";
constexpr std::uint32_t kOutputRate = kDecodedSampleRate;
constexpr int kReadBuffer = 64 * 1024;

// The container readers we accept, by the framework's reader names.
constexpr std::array<std::string_view, 8> kContainers = {
    "aac",                        // ADTS
    "flac",                       // native FLAC
    "mov,mp4,m4a,3gp,3g2,mj2",    // ISO base media
    "mp3",                        // MPEG audio layers 1 to 3
    "aiff",                       // AIFF / AIFC
    "wav",                        // RIFF WAVE
    "ogg",                        // Ogg
    "matroska,webm",              // Matroska / WebM
};

// The codecs we decode. MPEG layers 1 and 2 are read but not decoded.
constexpr std::array<AVCodecID, 28> kCodecs = {
    AV_CODEC_ID_PCM_S8,    AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,
    AV_CODEC_ID_PCM_U16LE, AV_CODEC_ID_PCM_U16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE,
    AV_CODEC_ID_PCM_U24LE, AV_CODEC_ID_PCM_U24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE,
    AV_CODEC_ID_PCM_U32LE, AV_CODEC_ID_PCM_U32BE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE,
    AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_ALAW,  AV_CODEC_ID_PCM_MULAW,
    AV_CODEC_ID_ADPCM_MS,  AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_FLAC,  AV_CODEC_ID_ALAC,
    AV_CODEC_ID_AAC,       AV_CODEC_ID_MP3,       AV_CODEC_ID_VORBIS,    AV_CODEC_ID_OPUS,
};

// Matches the probed reader's full name string, so a reader of several formats must be listed
// under its combined name.
bool container_allowed(const AVInputFormat* fmt) {
  if (fmt == nullptr || fmt->name == nullptr) return false;
  for (auto name : kContainers)
    if (name == fmt->name) return true;
  return false;
}

bool codec_allowed(AVCodecID id) {
  for (auto c : kCodecs)
    if (c == id) return true;
  return false;
}

// Comma-separated names of every decoder of an accepted codec.
const std::string& allowed_decoder_names() {
  // Built once, on first use, from every registered decoder, so all decoders of an accepted codec
  // id are included.
  static const std::string names = [] {
    std::string out;
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
      if (av_codec_is_decoder(c) == 0 || !codec_allowed(c->id)) continue;
      if (!out.empty()) out += ',';
      out += c->name;
    }
    return out;
  }();
  return names;
}

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Decoders report a packet they cannot make sense of with many codes besides
// AVERROR_INVALIDDATA; what is not a failure of the machinery itself (memory,
// misuse, internal faults) is a bad packet, skipped like malformed data.
bool is_malformed_packet(int err) {
  return err != AVERROR(ENOMEM) && err != AVERROR(EINVAL) && err != AVERROR_BUG &&
         err != AVERROR_BUG2 && err != AVERROR_EXTERNAL;
}

AudioError error(std::string text) { return AudioError::make(std::move(text)); }

// The framework's own messages go to our log at debug level instead of to
// standard error; the failures that matter reach the caller as values.
void forward_framework_log(void* avcl, int level, const char* format, va_list args) {
  // Higher levels are less severe, so only warnings and worse are forwarded, and only when debug
  // logging is on; longer messages are cut to the 1024-byte line.
  if (level > AV_LOG_WARNING || !log::enabled(log::Level::Debug)) return;
  char line[1024];
  int print_prefix = 1;
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &print_prefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) log::debug(kTarget, "{}", text);
}

void init_framework_once() {
  static std::once_flag once;
  // The callback is process-wide, so it also receives messages from any other use of the framework
  // in this process.
  std::call_once(once, [] { av_log_set_callback(forward_framework_log); });
}

// ---- our own read-only byte source for the container reader ----

struct FileSource {
  std::FILE* file = nullptr;
  ~FileSource() {
    if (file != nullptr) std::fclose(file);
  }
};

int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* src = static_cast<FileSource*>(opaque);
  std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(size), src->file);
  // Reading nothing means end of file unless the stream reports an error.
  if (got == 0) return std::ferror(src->file) ? AVERROR(EIO) : AVERROR_EOF;
  return static_cast<int>(got);
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  auto* src = static_cast<FileSource*>(opaque);
  // A size query: report the file's length and put the position back where it was.
  if ((whence & AVSEEK_SIZE) != 0) {
    long here = std::ftell(src->file);
    if (here < 0 || std::fseek(src->file, 0, SEEK_END) != 0) return -1;
    long size = std::ftell(src->file);
    std::fseek(src->file, here, SEEK_SET);
    return size;
  }
  // AVIO's origin values are SEEK_SET, SEEK_CUR and SEEK_END, so only the force flag needs
  // removing.
  whence &= ~AVSEEK_FORCE;
  if (std::fseek(src->file, static_cast<long>(offset), whence) != 0) return -1;
  return std::ftell(src->file);
}

// Readers that would open further files or URLs (references, playlists) get none.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (io == nullptr) return;
    // The reader may replace the buffer it was given, so the current io->buffer is freed before
    // the context itself.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SoxrDeleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// ---- the result, mixed down and converted as buffers arrive ----

class MonoAccumulator {
 public:
  // No resampler is made when the input already has the output rate; a zero rate is refused, since
  // finish divides by it.
  static std::expected<MonoAccumulator, AudioError> create(std::uint32_t rate) {
    MonoAccumulator acc;
    acc.input_rate_ = rate;
    if (rate != kOutputRate) {
      if (rate == 0) {
        return std::unexpected(error(
            fmt::format("Failed to set up resampling from {} Hz: {}", rate, "the input rate is zero")));
      }
      soxr_error_t err = nullptr;
      soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      // One channel of interleaved 32-bit floats in and out, at soxr's high quality.
      soxr_t s = soxr_create(rate, kOutputRate, 1, &err, &io, &quality, nullptr);
      if (err != nullptr || s == nullptr) {
        if (s != nullptr) soxr_delete(s);
        return std::unexpected(error(fmt::format("Failed to set up resampling from {} Hz: {}", rate,
                                                 err != nullptr ? err : "unknown error")));
      }
      acc.resampler_.reset(s);
    }
    return acc;
  }

  std::uint32_t input_rate() const { return input_rate_; }
  std::uint64_t input_frames() const { return input_frames_; }

  std::expected<void, AudioError> push(const float* mono, std::size_t n) {
    input_frames_ += n;
    if (!resampler_) {
      samples_.insert(samples_.end(), mono, mono + n);
      return {};
    }
    return run(mono, n);
  }

  // Consumes the accumulator. Resampled output is padded with zeros or trimmed to exactly ceil(n ×
  // output rate / input rate) samples; at an equal rate, the samples pass through as pushed.
  std::expected<std::vector<float>, AudioError> finish() && {
    if (!resampler_) return std::move(samples_);
    // Exact length: ceil(n × 16000 / r), in integers (n = q·r + rem).
    const std::uint64_t q = input_frames_ / input_rate_;
    const std::uint64_t rem = input_frames_ % input_rate_;
    const std::uint64_t tail = (rem * kOutputRate + input_rate_ - 1) / input_rate_;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // For example, 110250 frames at 44100 Hz give q = 2, rem = 22050, tail = 8000, so 40000
    // samples; a length too large for 64 bits is held at the maximum.
    const std::uint64_t expected = q > (max - tail) / kOutputRate ? max : q * kOutputRate + tail;
    // Push the converter's delayed tail out.
    if (auto r = run(nullptr, 0); !r) return std::unexpected(r.error());
    if (samples_.size() < expected) samples_.resize(expected, 0.0f);
    samples_.resize(expected);
    return std::move(samples_);
  }

 private:
  MonoAccumulator() = default;

  // Converts n frames (nullptr: end of input, drain everything) into samples_.
  std::expected<void, AudioError> run(const float* in, std::size_t n) {
    const bool flush = in == nullptr;
    std::size_t offset = 0;
    for (;;) {
      // Room for the remaining input's share of output plus 256 for what the converter held back;
      // with no input left, this is just 256.
      const std::size_t room = (n - offset) * kOutputRate / input_rate_ + 256;
      const std::size_t old = samples_.size();
      samples_.resize(old + room);
      std::size_t idone = 0;
      std::size_t odone = 0;
      soxr_error_t err = soxr_process(resampler_.get(), flush ? nullptr : in + offset, n - offset,
                                      &idone, samples_.data() + old, room, &odone);
      // Trimmed back to what was written, so samples_ never keeps unwritten slots, even when an
      // error follows.
      samples_.resize(old + odone);
      if (err != nullptr) return std::unexpected(error(fmt::format("Failed to resample: {}", err)));
      offset += idone;
      // Flushing stops once a call yields nothing. Otherwise the loop repeats until all input is
      // taken and a call left room unused, since a full buffer may mean more output is waiting.
      if (flush ? odone == 0 : (offset >= n && odone < room)) break;
    }
    return {};
  }

  std::vector<float> samples_;
  std::unique_ptr<soxr, SoxrDeleter> resampler_;
  std::uint64_t input_frames_ = 0;
  std::uint32_t input_rate_ = 0;
};

// ---- sample conversion ----

// The loudest float sample taken as it is: 120 dB above full scale, far beyond
// any recording, and far below where the rate converter's sums would overflow.
constexpr float kLoudestFloatSample = 1e6f;

// A float sample as audio: one that is not a number, or is infinite, is
// silence, and one beyond the loudest is held there. Passed on, either would
// turn the rate converter's output and everything after it into non-numbers.
float audio_float(double x) {
  if (!std::isfinite(x)) return 0.0f;
  return static_cast<float>(std::clamp<double>(x, -kLoudestFloatSample, kLoudestFloatSample));
}


float sample_at(const AVFrame* frame, AVSampleFormat fmt, bool planar, int channel, int channels,
                int index) {
  // Planar data keeps one plane per channel indexed by sample; packed data interleaves channels,
  // so sample i of channel c is at i × channels + c.
  const std::uint8_t* base = planar ? frame->extended_data[channel] : frame->extended_data[0];
  const std::size_t at = planar ? static_cast<std::size_t>(index)
                                : static_cast<std::size_t>(index) * channels + channel;
  switch (fmt) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit centres on 128: 0 gives −1.0, 128 gives 0.0, 255 gives 0.9921875.
      return static_cast<float>(base[at]) / 128.0f - 1.0f;
    case AV_SAMPLE_FMT_S16:
      return static_cast<float>(reinterpret_cast<const std::int16_t*>(base)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      // The division is done in double and the correctly rounded result is narrowed once.
      return static_cast<float>(
          static_cast<double>(reinterpret_cast<const std::int32_t*>(base)[at]) / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const std::int64_t*>(base)[at]) /
                                9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
      // Only the float formats can carry non-numbers or huge values, so only they pass through
      // audio_float.
      return audio_float(reinterpret_cast<const float*>(base)[at]);
    case AV_SAMPLE_FMT_DBL:
      return audio_float(reinterpret_cast<const double*>(base)[at]);
    // Not reached for frames that passed format_known, because callers pass the packed format.
    default:
      return 0.0f;
  }
}

bool format_known(AVSampleFormat fmt) {
  // Checks the packed form, so the planar variant of each of these six formats is accepted too.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
      return true;
    default:
      return false;
  }
}

class Decoder {
 public:
  explicit Decoder(const std::filesystem::path& path) : path_(path) {}

  std::expected<std::vector<float>, AudioError> run();

 private:
  std::expected<void, AudioError> take_frame(const AVFrame* frame);
  std::expected<void, AudioError> drain();

  // A reference: the path given to the constructor must outlive the Decoder, as it does in
  // decode_audio_file.
  const std::filesystem::path& path_;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_{av_frame_alloc()};
  // Created from the first decoded frame, whose sample rate every later frame must share.
  std::optional<MonoAccumulator> acc_;
  // Scratch space for one frame's mono samples, reused across frames.
  std::vector<float> mono_;
};

std::expected<void, AudioError> Decoder::take_frame(const AVFrame* frame) {
  // A negative rate becomes 0, which MonoAccumulator::create refuses.
  const auto rate = static_cast<std::uint32_t>(frame->sample_rate < 0 ? 0 : frame->sample_rate);
  int channels = frame->ch_layout.nb_channels;
  if (channels <= 0) channels = 1;
  if (!acc_) {
    auto created = MonoAccumulator::create(rate);
    if (!created) return std::unexpected(created.error());
    acc_.emplace(std::move(*created));
  } else if (rate != acc_->input_rate()) {
    return std::unexpected(error("The file's sample rate changes partway through"));
  }
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  if (!format_known(fmt)) {
    return std::unexpected(error(fmt::format("Failed to decode the file: {}",
                                             "unknown decoded sample format")));
  }
  const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  // A planar buffer has one plane per channel; never read planes that are not there.
  if (planar && frame->ch_layout.nb_channels <= 0) channels = 1;
  const int n = frame->nb_samples;
  mono_.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    // Starting from −0.0 leaves a one-channel sample bit-for-bit unchanged, sign of zero included;
    // stereo 0.5 and −0.25 average to 0.125.
    float sum = -0.0f;
    for (int c = 0; c < channels; ++c) sum += sample_at(frame, packed, planar, c, channels, i);
    mono_[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
  }
  return acc_->push(mono_.data(), mono_.size());
}

// Takes every frame the decoder has ready.
std::expected<void, AudioError> Decoder::drain() {
  for (;;) {
    int r = avcodec_receive_frame(codec_.get(), frame_.get());
    // EAGAIN means the decoder wants the next packet; EOF means it is fully drained after the
    // final null packet.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0 && is_malformed_packet(r)) {
      // The decoder dropped what it could not decode; go on with the next packet.
      log::warn(kTarget, "Skipping an undecodable packet: {}", av_text(r));
      return {};
    }
    if (r < 0) return std::unexpected(error(fmt::format("Failed to decode the file: {}", av_text(r))));
    auto taken = take_frame(frame_.get());
    // Unreferenced before the result is checked, so frame_ is empty again even after a failure.
    av_frame_unref(frame_.get());
    if (!taken) return taken;
  }
}

std::expected<std::vector<float>, AudioError> Decoder::run() {
  init_framework_once();

  // Declared first so it is destroyed last: the format and I/O contexts are freed before the file
  // is closed.
  FileSource source;
  source.file = std::fopen(path_.c_str(), "rb");
  if (source.file == nullptr) {
    // errno is copied right away, before later calls can overwrite it.
    int err = errno;
    return std::unexpected(
        AudioError::make(fmt::format("Failed to open {}", path_.string()), std::strerror(err)));
  }

  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBuffer));
  if (buffer == nullptr) return std::unexpected(error("Failed to read the file: out of memory"));
  // A read-only I/O context (write flag 0, no write callback) over the file, with seeking.
  std::unique_ptr<AVIOContext, IoDeleter> io(
      avio_alloc_context(buffer, kReadBuffer, 0, &source, read_packet, nullptr, seek_source));
  if (!io) {
    // The context was not created, so the buffer is still owned here.
    av_free(buffer);
    return std::unexpected(error("Failed to read the file: out of memory"));
  }

  // Recognise the container from the content alone; the name plays no part.
  const AVInputFormat* format = nullptr;
  // Probes the byte source under an empty name, so no file extension can sway the result.
  int r = av_probe_input_buffer2(io.get(), &format, "", nullptr, 0, 0);
  if (r < 0) {
    return std::unexpected(
        error(fmt::format("Not a supported audio or video file: {}", av_text(r))));
  }
  if (!container_allowed(format)) {
    return std::unexpected(error(fmt::format("Not a supported audio or video file: {}",
                                             "the content is not a known audio container")));
  }

  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return std::unexpected(error("Failed to read the file: out of memory"));
  raw->pb = io.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = refuse_io_open;
  // The open is limited to the probed reader, no protocol is allowed, and io_open refuses, so
  // nothing beyond this byte source is read.
  raw->format_whitelist = av_strdup(format->name);
  raw->protocol_whitelist = av_strdup("none");
  r = avformat_open_input(&raw, "", format, nullptr);  // frees raw on failure
  if (r < 0) {
    return std::unexpected(
        error(fmt::format("Not a supported audio or video file: {}", av_text(r))));
  }
  // With AVFMT_FLAG_CUSTOM_IO set, closing the format context leaves the I/O context to io, which
  // is destroyed afterwards.
  std::unique_ptr<AVFormatContext, FormatDeleter> ctx(raw);
  // Let the readers settle each track's codec (MPEG audio tells its layer only
  // here); the probing decoders are limited to the ones we accept.
  ctx->codec_whitelist = av_strdup(allowed_decoder_names().c_str());
  // A failed analysis is only logged; decoding goes on with whatever the tracks report.
  if (int info = avformat_find_stream_info(ctx.get(), nullptr); info < 0) {
    log::debug(kTarget, "Stream analysis incomplete: {}", av_text(info));
  }

  int track = -1;
  // The first audio track with a known codec is used; every other track's packets are skipped
  // below.
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (track < 0) return std::unexpected(error("The file has no audio track"));

  const AVCodecParameters* par = ctx->streams[track]->codecpar;
  const AVCodec* codec = nullptr;
  if (codec_allowed(par->codec_id)) {
    // For Opus, the libopus decoder is used when it is available; otherwise the codec's default
    // decoder is used.
    if (par->codec_id == AV_CODEC_ID_OPUS) codec = avcodec_find_decoder_by_name("libopus");
    if (codec == nullptr) codec = avcodec_find_decoder(par->codec_id);
  }
  if (codec == nullptr) {
    return std::unexpected(error(fmt::format("The file's audio format is not supported: {}",
                                             fmt::format("no decoder for codec {}",
                                                         avcodec_get_name(par->codec_id)))));
  }
  codec_.reset(avcodec_alloc_context3(codec));
  if (!codec_) return std::unexpected(error("Failed to decode the file: out of memory"));
  r = avcodec_parameters_to_context(codec_.get(), par);
  if (r >= 0) r = avcodec_open2(codec_.get(), codec, nullptr);
  if (r < 0) {
    return std::unexpected(
        error(fmt::format("The file's audio format is not supported: {}", av_text(r))));
  }

  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  // frame_ was allocated in the constructor and is checked here together with the packet.
  if (!packet || !frame_) return std::unexpected(error("Failed to decode the file: out of memory"));
  for (;;) {
    r = av_read_frame(ctx.get(), packet.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      // A stream cut short ends like a normal end of file.
      if (avio_feof(ctx->pb) != 0) break;
      return std::unexpected(error(fmt::format("Failed to read the file: {}", av_text(r))));
    }
    if (packet->stream_index != track) {
      av_packet_unref(packet.get());
      continue;
    }
    r = avcodec_send_packet(codec_.get(), packet.get());
    // Resent once, after taking the decoder's pending frames.
    if (r == AVERROR(EAGAIN)) {
      // The decoder still holds output: take it, then hand the packet over again.
      if (auto d = drain(); !d) return std::unexpected(d.error());
      r = avcodec_send_packet(codec_.get(), packet.get());
    }
    av_packet_unref(packet.get());
    // A packet the decoder rejects as bad data is skipped with a warning; a failure of the
    // machinery ends the decode.
    if (r < 0 && is_malformed_packet(r)) {
      log::warn(kTarget, "Skipping an undecodable packet: {}", av_text(r));
    } else if (r < 0) {
      return std::unexpected(error(fmt::format("Failed to decode the file: {}", av_text(r))));
    }
    if (auto d = drain(); !d) return std::unexpected(d.error());
  }
  // A null packet puts the decoder into draining mode so its last buffered frames come out; if
  // this call fails, those frames are not collected.
  r = avcodec_send_packet(codec_.get(), nullptr);
  if (r >= 0) {
    if (auto d = drain(); !d) return std::unexpected(d.error());
  }

  // No frame was ever decoded, for example when every packet of the track was skipped.
  if (!acc_) return std::unexpected(error("The file has no audio"));
  log::debug(kTarget, "Decoded {:.1f}s of audio at {} Hz from {}",
             acc_->input_rate() == 0
                 ? 0.0
                 : static_cast<double>(acc_->input_frames()) / acc_->input_rate(),
             acc_->input_rate(), path_.string());
  // finish consumes the accumulator and gives the resampled, length-exact samples.
  return std::move(*acc_).finish();
}

}  // namespace

// The Decoder keeps a reference to path, which stays valid for this call.
std::expected<std::vector<float>, AudioError> decode_audio_file(const std::filesystem::path& path) {
  Decoder decoder(path);
  return decoder.run();
}

}  // namespace korva::audio
