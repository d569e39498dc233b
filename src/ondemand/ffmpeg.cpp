// FFmpeg, for decoding audio files: the functions the decoder calls, opened on
// the first one. Loading libavformat maps well over a hundred libraries (every
// codec's), which no other path needs. A missing library makes allocations
// null and calls fail with AVERROR(ENOSYS).
#include <cerrno>
#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "ondemand/library.h"

namespace {

using korva::ondemand::OnDemandLibrary;

// Returned by reference from a function-local static, so the object is constructed on the first
// call of any libavutil forwarder, even one made during another file's static initialisation, and
// the language makes that construction thread-safe. Constructing it only stores the soname. The
// library itself is opened later, by the first symbol lookup.
OnDemandLibrary& avutil_library() {
  static OnDemandLibrary library(KORVA_SONAME_AVUTIL);
  return library;
}
// libavcodec has its own object, so it is opened, and can fail, independently. With libavutil
// loaded but libavcodec missing, av_malloc and av_frame_alloc still work, while av_packet_alloc
// returns null and avcodec_open2 returns kMissing.
OnDemandLibrary& avcodec_library() {
  static OnDemandLibrary library(KORVA_SONAME_AVCODEC);
  return library;
}
// libavformat is opened only when a demuxing call such as avformat_open_input or
// avio_alloc_context is first made. A failed open is never retried: the once flag is spent and
// each forwarder's cached pointer stays null, so only a new process tries again.
OnDemandLibrary& avformat_library() {
  static OnDemandLibrary library(KORVA_SONAME_AVFORMAT);
  return library;
}

// AVERROR makes the errno value a negative FFmpeg code, so callers that test for a result below
// zero see a failure. It is neither AVERROR(EAGAIN) nor AVERROR_EOF, so a send/receive or read
// loop that waits on those stops instead of spinning.
constexpr int kMissing = AVERROR(ENOSYS);

}  // namespace

// ---- libavutil ----
KORVA_ONDEMAND_FUNCTION(avutil_library(), nullptr, void*, av_malloc, (size_t size), (size))
KORVA_ONDEMAND_VOID_FUNCTION(avutil_library(), av_free, (void* ptr), (ptr))
KORVA_ONDEMAND_VOID_FUNCTION(avutil_library(), av_freep, (void* ptr), (ptr))
KORVA_ONDEMAND_FUNCTION(avutil_library(), nullptr, char*, av_strdup, (const char* s), (s))
extern "C" int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
  // Written out rather than through the macro because the fallback must also fill errbuf, which a
  // returned value alone cannot do. The static pointer is resolved once, under the language's
  // thread-safe static initialisation, and a null result stays cached for every later call.
  static const auto real = avutil_library().function<int (*)(int, char*, size_t)>("av_strerror");
  if (real != nullptr) return real(errnum, errbuf, errbuf_size);
  // With errbuf_size 0 nothing is written, so errbuf may then be null. Otherwise snprintf
  // truncates and always terminates: a 16-byte buffer gets the first 15 characters of the message.
  if (errbuf_size > 0) std::snprintf(errbuf, errbuf_size, "FFmpeg could not be loaded (error %d)", errnum);
  // The result is still a negative code, so a caller that checks it treats the call as failed,
  // while one that only prints errbuf gets the loading message with the number it asked about.
  return kMissing;
}
// Without libavutil the callback is simply not installed, and nothing is lost, because no FFmpeg
// code that could log is running then. If nothing has opened libavutil before this call, this call
// opens it, so a load failure is logged here and not at the first decode.
KORVA_ONDEMAND_VOID_FUNCTION(avutil_library(), av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)),
                             (callback))
KORVA_ONDEMAND_FUNCTION(avutil_library(), kMissing, int, av_log_format_line2,
                        (void* ptr, int level, const char* fmt, va_list vl, char* line, int line_size,
                         int* print_prefix),
                        (ptr, level, fmt, vl, line, line_size, print_prefix))
KORVA_ONDEMAND_FUNCTION(avutil_library(), nullptr, AVFrame*, av_frame_alloc, (void), ())
KORVA_ONDEMAND_VOID_FUNCTION(avutil_library(), av_frame_free, (AVFrame * *frame), (frame))
KORVA_ONDEMAND_VOID_FUNCTION(avutil_library(), av_frame_unref, (AVFrame * frame), (frame))
KORVA_ONDEMAND_FUNCTION(avutil_library(), AV_SAMPLE_FMT_NONE, enum AVSampleFormat, av_get_packed_sample_fmt,
                        (enum AVSampleFormat sample_fmt), (sample_fmt))
KORVA_ONDEMAND_FUNCTION(avutil_library(), 0, int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt))

// ---- libavcodec ----
KORVA_ONDEMAND_FUNCTION(avcodec_library(), nullptr, AVPacket*, av_packet_alloc, (void), ())
KORVA_ONDEMAND_VOID_FUNCTION(avcodec_library(), av_packet_free, (AVPacket * *packet), (packet))
KORVA_ONDEMAND_VOID_FUNCTION(avcodec_library(), av_packet_unref, (AVPacket * packet), (packet))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), nullptr, const AVCodec*, av_codec_iterate, (void** opaque), (opaque))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), 0, int, av_codec_is_decoder, (const AVCodec* codec), (codec))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), nullptr, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), nullptr, const AVCodec*, avcodec_find_decoder_by_name, (const char* name),
                        (name))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), "unknown", const char*, avcodec_get_name, (enum AVCodecID id), (id))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), nullptr, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec),
                        (codec))
KORVA_ONDEMAND_VOID_FUNCTION(avcodec_library(), avcodec_free_context, (AVCodecContext * *context), (context))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), kMissing, int, avcodec_parameters_to_context,
                        (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), kMissing, int, avcodec_open2,
                        (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
                        (context, codec, options))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), kMissing, int, avcodec_send_packet,
                        (AVCodecContext * context, const AVPacket* packet), (context, packet))
KORVA_ONDEMAND_FUNCTION(avcodec_library(), kMissing, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame),
                        (context, frame))

// ---- libavformat ----
KORVA_ONDEMAND_FUNCTION(avformat_library(), nullptr, AVFormatContext*, avformat_alloc_context, (void), ())
KORVA_ONDEMAND_FUNCTION(avformat_library(), kMissing, int, avformat_open_input,
                        (AVFormatContext * *context, const char* url, const AVInputFormat* fmt,
                         AVDictionary** options),
                        (context, url, fmt, options))
KORVA_ONDEMAND_FUNCTION(avformat_library(), kMissing, int, avformat_find_stream_info,
                        (AVFormatContext * context, AVDictionary** options), (context, options))
KORVA_ONDEMAND_VOID_FUNCTION(avformat_library(), avformat_close_input, (AVFormatContext * *context), (context))
KORVA_ONDEMAND_FUNCTION(avformat_library(), kMissing, int, av_read_frame, (AVFormatContext * context, AVPacket* packet),
                        (context, packet))
KORVA_ONDEMAND_FUNCTION(avformat_library(), kMissing, int, av_probe_input_buffer2,
                        (AVIOContext * pb, const AVInputFormat** fmt, const char* url, void* logctx,
                         unsigned int offset, unsigned int max_probe_size),
                        (pb, fmt, url, logctx, offset, max_probe_size))
KORVA_ONDEMAND_FUNCTION(avformat_library(), nullptr, AVIOContext*, avio_alloc_context,
                        (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                         int (*read_packet)(void*, uint8_t*, int), int (*write_packet)(void*, uint8_t*, int),
                         int64_t (*seek)(void*, int64_t, int)),
                        (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
KORVA_ONDEMAND_VOID_FUNCTION(avformat_library(), avio_context_free, (AVIOContext * *context), (context))
KORVA_ONDEMAND_FUNCTION(avformat_library(), 1, int, avio_feof, (AVIOContext * context), (context))
