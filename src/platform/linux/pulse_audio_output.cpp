#include "platform/linux/pulse_audio_output.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_connection.h"

namespace korva::platform::linux_host {

namespace {

constexpr const char* kThreadName = "korva-pa-output";
// The server's name of its default sink.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";
// Samples written per request, at most: the server takes what fits its buffer.
constexpr std::size_t kWriteChunk = 4096;
// The playback buffer asked of the server.
constexpr pa_usec_t kBufferUsec = 50 * PA_USEC_PER_MSEC;
// Silence written before each sound. The server loses the first milliseconds
// of a stream while it takes the stream into the device's mix, more of them
// when the whole sound waits in its queue at the start (about 25 ms were seen,
// sometimes 37); the lead-in keeps them out of the sound.
constexpr pa_usec_t kLeadInUsec = 50 * PA_USEC_PER_MSEC;

struct SinkEntry {
  std::string name;                        // the server's identifier
  std::optional<std::string> description;  // the device's name for people
};

std::expected<std::vector<SinkEntry>, std::string> list_sinks(PulseConnection& conn) {
  struct Listing {
    std::vector<SinkEntry> sinks;
    bool failed = false;
  } listing;
  conn.lock();
  pa_operation* op = pa_context_get_sink_info_list(
      conn.context(),
      [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* l = static_cast<Listing*>(user);
        if (eol < 0) l->failed = true;
        if (eol != 0 || !info) return;
        SinkEntry e{info->name ? info->name : "", std::nullopt};
        if (info->description) e.description = std::string(info->description);
        l->sinks.push_back(std::move(e));
      },
      &listing);
  const bool done = conn.finish(op);
  const int e = conn.error();
  conn.unlock();
  if (!done || listing.failed) return std::unexpected(pulse_error("Failed to list sinks", done ? e : PA_ERR_TIMEOUT).text());
  return std::move(listing.sinks);
}

// The default sink's identifier and mute state; none when the server has none.
struct DefaultSink {
  std::string name;
  bool muted = false;
};
std::expected<DefaultSink, std::string> default_sink(PulseConnection& conn) {
  struct Query {
    std::optional<DefaultSink> sink;
    bool failed = false;
  } query;
  conn.lock();
  pa_operation* op = pa_context_get_sink_info_by_name(
      conn.context(), kDefaultSink,
      [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* q = static_cast<Query*>(user);
        if (eol < 0) q->failed = true;
        if (eol == 0 && info) q->sink = DefaultSink{info->name ? info->name : "", info->mute != 0};
      },
      &query);
  const bool done = conn.finish(op);
  const int e = conn.error();
  conn.unlock();
  if (!done) return std::unexpected(pulse_error("Failed to find the default output device", PA_ERR_TIMEOUT).text());
  if (!query.sink) {
    return std::unexpected(pulse_error("Failed to find the default output device", e ? e : PA_ERR_NOENTITY).text());
  }
  return *query.sink;
}

// The identifier of the first sink named `device`, or of the default sink.
std::expected<std::string, std::string> resolve_sink(PulseConnection& conn, const std::optional<std::string>& device) {
  if (!device) {
    auto d = default_sink(conn);
    if (!d) return std::unexpected(d.error());
    return d->name;
  }
  auto sinks = list_sinks(conn);
  if (!sinks) return std::unexpected(sinks.error());
  for (const auto& s : *sinks) {
    if (s.description == device) return s.name;
  }
  return std::unexpected(
      pulse_error(fmt::format("Failed to find the output device '{}'", *device), PA_ERR_NOENTITY).text());
}

// A playback stream, disconnected and released with its owner.
class Playback {
 public:
  explicit Playback(PulseConnection& conn) : conn_(conn) {}
  ~Playback() {
    if (!stream_) return;
    conn_.lock();
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    conn_.unlock();
  }
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  std::expected<void, std::string> open(const std::string& sink, const PlaybackSound& sound) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sound.sample_rate, 1};
    if (!pa_sample_spec_valid(&spec)) {
      return std::unexpected(fmt::format("The sound's sample rate of {} Hz cannot be played", sound.sample_rate));
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    if (!sound.name.empty()) pa_proplist_sets(props, PA_PROP_MEDIA_FILENAME, sound.name.c_str());
    conn_.lock();
    stream_ = pa_stream_new_with_proplist(conn_.context(), "korva feedback sound", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!stream_) {
      const int e = conn_.error();
      conn_.unlock();
      return std::unexpected(pulse_error("Failed to create the output stream", e).text());
    }
    // A short buffer: the sound starts promptly and little of it waits in the
    // server once written.
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
      const int e = conn_.error();
      conn_.unlock();
      return std::unexpected(pulse_error("Failed to open the output stream", e).text());
    }
    const bool settled = conn_.wait([&] {
      auto s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    const bool ready = settled && pa_stream_get_state(stream_) == PA_STREAM_READY;
    const int e = conn_.error();
    conn_.unlock();
    if (!ready) {
      return std::unexpected(
          pulse_error("Failed to open the output stream", settled ? (e ? e : PA_ERR_UNKNOWN) : PA_ERR_TIMEOUT).text());
    }
    return {};
  }

  // Writes every sample times `volume`, then waits until the server has played
  // them, all before `deadline`.
  std::expected<void, std::string> play(std::span<const float> samples, float volume,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds limit) {
    std::vector<float> chunk;
    std::size_t at = 0;
    conn_.lock();
    const std::size_t lead_in_bytes = pa_usec_to_bytes(kLeadInUsec, pa_stream_get_sample_spec(stream_));
    const std::vector<float> lead_in(lead_in_bytes / sizeof(float), 0.0f);
    if (pa_stream_write(stream_, lead_in.data(), lead_in.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      const int e = conn_.error();
      conn_.unlock();
      return std::unexpected(pulse_error("Failed to write to the output stream", e).text());
    }
    // What fits the server's queue is written at once rather than as the
    // server asks for it: a writer that the machine's load keeps waiting would
    // let the stream run dry in the middle of the sound, and the server loses
    // some milliseconds of what comes after every such gap. (The short target
    // buffer still makes the sound start promptly.) Only a sound too long for
    // the queue waits for room.
    const pa_buffer_attr* queue = pa_stream_get_buffer_attr(stream_);
    const std::size_t ahead_bytes = queue && queue->maxlength > queue->tlength ? queue->maxlength - queue->tlength : 0;
    std::size_t written_bytes = lead_in.size() * sizeof(float);
    while (at < samples.size()) {
      std::size_t writable = ahead_bytes > written_bytes ? ahead_bytes - written_bytes : 0;
      if (writable < std::min(samples.size() - at, kWriteChunk) * sizeof(float)) {
        const bool room = conn_.wait_until(deadline, [&] {
          writable = pa_stream_writable_size(stream_);
          return failed() || (writable != 0 && writable != static_cast<std::size_t>(-1));
        });
        if (failed()) return stream_failure();
        if (!room) return stalled(limit);
      }
      const std::size_t n = std::min({samples.size() - at, writable / sizeof(float), kWriteChunk});
      if (n == 0) {
        // Less room than one sample: wait for more.
        conn_.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        conn_.lock();
        continue;
      }
      chunk.resize(n);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = samples[at + i] * volume;
      if (pa_stream_write(stream_, chunk.data(), n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        const int e = conn_.error();
        conn_.unlock();
        return std::unexpected(pulse_error("Failed to write to the output stream", e).text());
      }
      at += n;
      written_bytes += n * sizeof(float);
    }
    // Whatever was written plays even when it is less than the server waits
    // for before it starts a stream.
    if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
    // Played once the device has taken every sample and played what it then
    // held ahead of them. (A drain only says the first, and only once the
    // server's rewind window has passed, which can be seconds.)
    const std::int64_t written = static_cast<std::int64_t>((lead_in.size() + samples.size()) * sizeof(float));
    for (;;) {
      bool updated = false;
      pa_operation* timing = pa_stream_update_timing_info(
          stream_, [](pa_stream*, int, void* user) { *static_cast<bool*>(user) = true; }, &updated);
      if (!timing) {
        const int e = conn_.error();
        conn_.unlock();
        return std::unexpected(pulse_error("Failed to follow the sound's playing", e ? e : PA_ERR_UNKNOWN).text());
      }
      const bool answered = conn_.wait_until(deadline, [&] { return updated || failed(); });
      if (!updated) pa_operation_cancel(timing);
      pa_operation_unref(timing);
      if (failed()) return stream_failure();
      if (!answered) return stalled(limit);
      const pa_timing_info* info = pa_stream_get_timing_info(stream_);
      if (info && !info->read_index_corrupt && info->read_index >= written) {
        const auto ahead = std::chrono::microseconds(info->sink_usec);
        conn_.unlock();
        if (std::chrono::steady_clock::now() + ahead > deadline) {
          std::this_thread::sleep_until(deadline);
          return std::unexpected(stalled_text(limit));
        }
        std::this_thread::sleep_for(ahead);
        return {};
      }
      if (std::chrono::steady_clock::now() >= deadline) return stalled(limit);
      conn_.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      conn_.lock();
    }
  }

 private:
  // With the lock held.
  bool failed() { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }

  // Both release the lock.
  std::unexpected<std::string> stream_failure() {
    int e = conn_.error();
    conn_.unlock();
    return std::unexpected(pulse_error("The output stream ended", e ? e : PA_ERR_KILLED).text());
  }
  std::unexpected<std::string> stalled(std::chrono::milliseconds limit) {
    conn_.unlock();
    return std::unexpected(stalled_text(limit));
  }
  static std::string stalled_text(std::chrono::milliseconds limit) {
    return fmt::format("The output device stopped taking audio: the sound had not ended after {} ms", limit.count());
  }

  PulseConnection& conn_;
  pa_stream* stream_ = nullptr;
};

}  // namespace

PulseAudioOutput::PulseAudioOutput(std::optional<std::string> server) : server_(std::move(server)) {}

std::expected<std::vector<std::optional<std::string>>, std::string> PulseAudioOutput::output_devices() {
  PulseConnection conn;
  if (auto r = conn.open(server_, kThreadName); !r) return std::unexpected(r.error().text());
  auto sinks = list_sinks(conn);
  if (!sinks) return std::unexpected(sinks.error());
  std::vector<std::optional<std::string>> names;
  names.reserve(sinks->size());
  for (auto& s : *sinks) names.push_back(std::move(s.description));
  return names;
}

std::optional<bool> PulseAudioOutput::default_output_muted() {
  PulseConnection conn;
  if (!conn.open(server_, kThreadName)) return std::nullopt;
  auto d = default_sink(conn);
  if (!d) return std::nullopt;
  return d->muted;
}

bool PulseAudioOutput::set_default_output_muted(bool mute) {
  PulseConnection conn;
  if (!conn.open(server_, kThreadName)) return false;
  struct Result {
    bool ok = false;
  } result;
  conn.lock();
  pa_operation* op = pa_context_set_sink_mute_by_name(
      conn.context(), kDefaultSink, mute ? 1 : 0,
      [](pa_context*, int success, void* user) { static_cast<Result*>(user)->ok = success != 0; }, &result);
  const bool done = conn.finish(op);
  conn.unlock();
  return done && result.ok;
}

std::expected<void, std::string> PulseAudioOutput::play(const std::optional<std::string>& device,
                                                        const PlaybackSound& sound, float volume,
                                                        std::chrono::milliseconds limit) {
  PulseConnection conn;
  if (auto r = conn.open(server_, kThreadName); !r) return std::unexpected(r.error().text());
  auto sink = resolve_sink(conn, device);
  if (!sink) return std::unexpected(sink.error());
  Playback playback(conn);
  if (auto r = playback.open(*sink, sound); !r) return r;
  return playback.play(sound.samples, volume, std::chrono::steady_clock::now() + limit, limit);
}

}  // namespace korva::platform::linux_host
