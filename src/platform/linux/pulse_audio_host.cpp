/*
 * Captures audio from a PulseAudio server: it lists sources, names the default one, reads a
 * source's native format and builds record streams. Each one-off query opens its own short-lived
 * PulseConnection, issues a single operation under the mainloop lock and waits for it with finish.
 * A record stream owns a StreamCore that its caller's thread and the mainloop thread share; the
 * core's callbacks forward data and errors until teardown, holding the lock, sets closing and
 * detaches them. A stream on the default source also subscribes to server and source events and
 * re-checks the default and the source list after each relevant change.
 */
#include "platform/linux/pulse_audio_host.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "base/thread.h"
#include "platform/linux/pulse_connection.h"

namespace korva::platform {

// One host for the whole process, made on first call; C++ initialises a function-local static once
// even when threads race.
std::shared_ptr<AudioHost> system_audio_host() {
  static const std::shared_ptr<AudioHost> host = std::make_shared<linux_host::PulseAudioHost>();
  return host;
}

}  // namespace korva::platform

namespace korva::platform::linux_host {

// Codes not named here, PA_ERR_TIMEOUT among them, fall to BackendError.
HostErrorKind pulse_error_kind(int e) {
  switch (e) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY: return HostErrorKind::PermissionDenied;
    case PA_ERR_COMMAND:
    case PA_ERR_INVALID:
    case PA_ERR_INVALIDSERVER: return HostErrorKind::InvalidInput;
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED: return HostErrorKind::DeviceNotAvailable;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_VERSION: return HostErrorKind::HostUnavailable;
    case PA_ERR_BADSTATE: return HostErrorKind::StreamInvalidated;
    case PA_ERR_TOOLARGE: return HostErrorKind::UnsupportedConfig;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOEXTENSION:
    case PA_ERR_OBSOLETE:
    case PA_ERR_NOTIMPLEMENTED: return HostErrorKind::UnsupportedOperation;
    case PA_ERR_BUSY: return HostErrorKind::DeviceBusy;
    case PA_ERR_UNKNOWN: return HostErrorKind::Other;
    default: return HostErrorKind::BackendError;
  }
}

HostError pulse_error(std::string_view context, int e) {
  // The message keeps the numeric code after the server's text, and falls back to "unknown error"
  // when pa_strerror gives nothing.
  const char* text = pa_strerror(e);
  return HostError{pulse_error_kind(e),
                   fmt::format("{}: {} (pa error {})", context, text ? text : "unknown error", e)};
}

namespace {

using namespace std::chrono_literals;

// Native-endian formats only; any other HostSampleFormat makes build_input_stream refuse the
// configuration as unsupported.
std::optional<pa_sample_format_t> pulse_format(HostSampleFormat f) {
  switch (f) {
    case HostSampleFormat::U8: return PA_SAMPLE_U8;
    case HostSampleFormat::I16: return PA_SAMPLE_S16NE;
    case HostSampleFormat::I32: return PA_SAMPLE_S32NE;
    case HostSampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

// The format a source is captured in: its own when the engine takes it as it
// is, else 32-bit float, which the server converts to.
HostSampleFormat host_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return HostSampleFormat::U8;
    case PA_SAMPLE_S16NE: return HostSampleFormat::I16;
    case PA_SAMPLE_S32NE: return HostSampleFormat::I32;
    default: return HostSampleFormat::F32;
  }
}

HostEndpoint endpoint_of(const pa_source_info& info) {
  // Null names and descriptions become empty strings; the last field is true when the source is
  // the monitor of a sink.
  return HostEndpoint{info.name ? info.name : "", info.description ? info.description : "",
                      info.monitor_of_sink != PA_INVALID_INDEX};
}

// --------------------------------------------------------------- streams

struct StreamCore {
  PulseConnection conn;
  pa_stream* stream = nullptr;
  std::unique_ptr<HostDataCallback> data;
  std::unique_ptr<HostErrorCallback> error;
  HostSampleFormat format = HostSampleFormat::F32;
  std::size_t sample_bytes = 4;
  // Read by every callback, so once teardown has set it no data or error reaches the caller.
  bool closing = false;  // set under the mainloop lock before the stream is torn down
  // Set on the first loss of the stream or connection, so each loss is reported once and start()
  // refuses afterwards.
  bool failed = false;

  // A stream of the default: the server's change notifications on this
  // connection start a check of its default and sources (one at a time; a
  // notification during a check asks for another).
  std::optional<DefaultFollower> follower;
  // The server's index of the source the stream was connected to, matched against source-removal
  // events.
  std::uint32_t source_index = PA_INVALID_INDEX;
  bool checking = false;
  bool check_again = false;
  std::optional<std::string> seen_default;
  std::vector<HostEndpoint> seen_sources;
  bool listing_failed = false;

  // Errors after closing, or with no error callback installed, are dropped.
  void report(HostError e) {
    if (closing || !error) return;
    error->on_error(std::move(e));
  }

  // Drains every readable fragment per wake-up; the buffer length is n / sample_bytes, so 3840
  // bytes of F32 are passed on as 960 samples.
  static void on_read(pa_stream* s, size_t, void* user) {
    auto* core = static_cast<StreamCore*>(user);
    while (!core->closing && pa_stream_readable_size(s) > 0) {
      const void* bytes = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &bytes, &n) < 0) {
        core->report(pulse_error("Failed to read captured audio", pa_context_errno(pa_stream_get_context(s))));
        return;
      }
      if (n == 0) return;
      // A hole in the stream (no bytes with a length) is not handed on but is still dropped below.
      if (bytes && core->data) {
        core->data->on_data(HostBuffer{core->format, bytes, n / core->sample_bytes});
      }
      if (core->closing) return;  // released from inside the callback
      pa_stream_drop(s);
    }
  }

  static void on_overflow(pa_stream*, void* user) {
    static_cast<StreamCore*>(user)->report(HostError{HostErrorKind::Xrun, std::nullopt});
  }

  static void on_state(pa_stream* s, void* user) {
    auto* core = static_cast<StreamCore*>(user);
    auto state = pa_stream_get_state(s);
    // Failed and terminated are reported only once, and not while the stream is being closed.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !core->failed && !core->closing) {
      core->failed = true;
      int e = pa_context_errno(pa_stream_get_context(s));
      // A terminated stream, or a failure with no error recorded, is reported as PA_ERR_KILLED,
      // which maps to DeviceNotAvailable.
      if (state == PA_STREAM_TERMINATED || e == 0) e = PA_ERR_KILLED;
      core->report(pulse_error("The capture stream ended", e));
    }
  }

  static void on_context_state(pa_context* c, void* user) {
    auto* core = static_cast<StreamCore*>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && !core->failed && !core->closing) {
      core->failed = true;
      int e = pa_context_errno(c);
      // With no error recorded, the loss is reported as PA_ERR_CONNECTIONTERMINATED, so the kind
      // is HostUnavailable.
      core->report(pulse_error("The connection to the sound server ended", e ? e : PA_ERR_CONNECTIONTERMINATED));
    }
  }

  static void on_server_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* user) {
    auto* core = static_cast<StreamCore*>(user);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A server change may mean a new default source; a source removal matters only when it is the
    // one this stream reads.
    const bool default_may_have_moved =
        facility == PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE;
    const bool source_gone = facility == PA_SUBSCRIPTION_EVENT_SOURCE && type == PA_SUBSCRIPTION_EVENT_REMOVE &&
                             index == core->source_index;
    if (core->closing || !core->follower || !(default_may_have_moved || source_gone)) return;
    // Checks never overlap: an event during a check only asks for one more when the current check
    // ends.
    if (core->checking) {
      core->check_again = true;
      return;
    }
    start_check(c, core);
  }

  // A check runs in two steps on the mainloop thread: the server information for the default's
  // name, then the source list, judged by on_source at its end.
  static void start_check(pa_context* c, StreamCore* core) {
    core->checking = true;
    core->check_again = false;
    core->seen_default.reset();
    core->seen_sources.clear();
    core->listing_failed = false;
    pa_operation* op = pa_context_get_server_info(c, &StreamCore::on_server_info, core);
    // If the operation cannot be issued, checking is cleared so the next event can start afresh.
    if (!op) {
      core->checking = false;
      return;
    }
    pa_operation_unref(op);
  }

  static void on_server_info(pa_context* c, const pa_server_info* info, void* user) {
    auto* core = static_cast<StreamCore*>(user);
    if (core->closing) return;
    if (info && info->default_source_name) core->seen_default = std::string(info->default_source_name);
    pa_operation* op = pa_context_get_source_info_list(c, &StreamCore::on_source, core);
    if (!op) {
      core->checking = false;
      return;
    }
    pa_operation_unref(op);
  }

  static void on_source(pa_context* c, const pa_source_info* info, int eol, void* user) {
    auto* core = static_cast<StreamCore*>(user);
    if (core->closing) return;
    // A negative eol marks the listing as failed; a positive one ends the list.
    if (eol < 0) core->listing_failed = true;
    if (eol == 0) {
      if (info) core->seen_sources.push_back(endpoint_of(*info));
      return;
    }
    core->checking = false;
    // The follower judges only a complete listing; a failed one reports nothing.
    if (!core->listing_failed) {
      if (auto kind = core->follower->on_change(core->seen_default, core->seen_sources)) {
        core->report(HostError{*kind, std::nullopt});
        if (core->closing) return;  // released from inside the callback
      }
    }
    // A change that arrived during this check starts one more.
    if (core->check_again) start_check(c, core);
  }

  static void on_started(pa_stream* s, int success, void* user) {
    if (success) return;
    auto* core = static_cast<StreamCore*>(user);
    core->report(pulse_error("Failed to start audio client", pa_context_errno(pa_stream_get_context(s))));
  }

  // Tears everything down; runs off the mainloop thread.
  static void teardown(StreamCore& core) {
    // Under the lock, closing is set and all callbacks detached before the stream is disconnected,
    // so none runs on the core once it is gone; the connection is closed only after the lock is
    // released, and the caller's callbacks are dropped last.
    if (core.stream) {
      core.conn.lock();
      core.closing = true;
      pa_stream_set_read_callback(core.stream, nullptr, nullptr);
      pa_stream_set_state_callback(core.stream, nullptr, nullptr);
      pa_stream_set_overflow_callback(core.stream, nullptr, nullptr);
      pa_context_set_state_callback(core.conn.context(), nullptr, nullptr);
      pa_context_set_subscribe_callback(core.conn.context(), nullptr, nullptr);
      pa_stream_disconnect(core.stream);
      pa_stream_unref(core.stream);
      core.stream = nullptr;
      core.conn.unlock();
    }
    core.conn.close();
    core.data.reset();
    core.error.reset();
  }
};

// Subscribes a stream of the default to the server's changes, with the
// mainloop lock held. The stream stays on the source it was connected to (it
// is never moved, so never onto a monitor); the follower decides what a
// change means to it.
std::optional<HostError> watch_default_source(StreamCore& core) {
  pa_context* c = core.conn.context();
  // Taken from the stream after it connected, so "" for the default resolves to the actual
  // source's index and name.
  core.source_index = pa_stream_get_device_index(core.stream);
  const char* source = pa_stream_get_device_name(core.stream);
  core.follower.emplace(source ? source : "");
  pa_context_set_subscribe_callback(c, &StreamCore::on_server_event, &core);
  int subscribed = -1;
  pa_operation* op = pa_context_subscribe(
      c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
      [](pa_context*, int success, void* user) { *static_cast<int*>(user) = success; }, &subscribed);
  if (!op) return pulse_error("Failed to watch the default source", core.conn.error());
  const bool done = core.conn.finish(op);
  if (done && subscribed == 1) return std::nullopt;
  const int e = core.conn.error();
  // An unfinished subscribe is reported as PA_ERR_TIMEOUT; a finished one that did not succeed
  // uses the recorded error, or PA_ERR_UNKNOWN when there is none.
  return pulse_error("Failed to watch the default source", done ? (e ? e : PA_ERR_UNKNOWN) : PA_ERR_TIMEOUT);
}

class PulseInputStream final : public HostInputStream {
 public:
  explicit PulseInputStream(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}

  std::expected<void, HostError> start() override {
    core_->conn.lock();
    // Only a stream that is still connected, ready and not failed can be started.
    const bool alive = core_->stream && !core_->failed &&
                       pa_stream_get_state(core_->stream) == PA_STREAM_READY;
    if (alive) {
      // Uncorking is asynchronous: start() returns success at once, and a refusal arrives later
      // through on_started as an error callback.
      pa_operation* op = pa_stream_cork(core_->stream, 0, &StreamCore::on_started, core_.get());
      if (op) pa_operation_unref(op);
    }
    core_->conn.unlock();
    if (!alive) return std::unexpected(HostError{HostErrorKind::StreamInvalidated, "Stream command channel closed"});
    return {};
  }

  ~PulseInputStream() override {
    // Released on the mainloop thread, as when a callback drops the stream.
    if (pa_threaded_mainloop_in_thread(core_->conn.mainloop())) {
      // Released from inside a callback: the mainloop thread cannot end
      // itself, so the teardown waits for the callback on another thread.
      core_->closing = true;
      std::shared_ptr<StreamCore> core = std::move(core_);
      try {
        spawn_thread("pelto-pa-release", [core] { StreamCore::teardown(*core); }).detach();
      } catch (...) {
        // Without a thread the stream cannot be ended from here; it stays,
        // silenced by `closing`, until the process exits.
        new std::shared_ptr<StreamCore>(core);
      }
      return;
    }
    StreamCore::teardown(*core_);
  }

 private:
  std::shared_ptr<StreamCore> core_;
};

}  // namespace

PulseAudioHost::PulseAudioHost(std::optional<std::string> server) : server_(std::move(server)) {}

std::expected<std::vector<HostEndpoint>, HostError> PulseAudioHost::capture_endpoints() {
  PulseConnection conn;
  if (auto r = conn.open(server_, "pelto-pa-input"); !r) return std::unexpected(r.error());
  struct Listing {
    std::vector<HostEndpoint> endpoints;
    bool failed = false;
  } listing;
  conn.lock();
  pa_operation* op = pa_context_get_source_info_list(
      conn.context(),
      [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* l = static_cast<Listing*>(user);
        if (eol < 0) l->failed = true;
        // Any negative eol fails the whole listing; a partial list is never returned.
        if (eol != 0 || !info) return;
        l->endpoints.push_back(endpoint_of(*info));
      },
      &listing);
  const bool done = conn.finish(op);
  const int e = conn.error();
  conn.unlock();
  // A listing that never finished is reported as PA_ERR_TIMEOUT.
  if (!done || listing.failed) return std::unexpected(pulse_error("Failed to list sources", done ? e : PA_ERR_TIMEOUT));
  return listing.endpoints;
}

std::expected<std::optional<std::string>, HostError> PulseAudioHost::default_capture_endpoint() {
  PulseConnection conn;
  if (auto r = conn.open(server_, "pelto-pa-input"); !r) return std::unexpected(r.error());
  std::optional<std::string> name;
  conn.lock();
  pa_operation* op = pa_context_get_server_info(
      conn.context(),
      [](pa_context*, const pa_server_info* info, void* user) {
        if (info && info->default_source_name) {
          *static_cast<std::optional<std::string>*>(user) = std::string(info->default_source_name);
        }
      },
      &name);
  const bool done = conn.finish(op);
  conn.unlock();
  // A server that names no default source gives an empty name, not an error.
  if (!done) return std::unexpected(pulse_error("Failed to read the server information", PA_ERR_TIMEOUT));
  return name;
}

std::expected<HostInputConfig, HostError> PulseAudioHost::input_config(const std::string& endpoint_id) {
  PulseConnection conn;
  if (auto r = conn.open(server_, "pelto-pa-input"); !r) return std::unexpected(r.error());
  struct Query {
    std::optional<pa_sample_spec> spec;
    bool failed = false;
  } query;
  // An empty id asks for the server's default through its special name.
  const std::string name = endpoint_id.empty() ? "@DEFAULT_SOURCE@" : endpoint_id;
  conn.lock();
  pa_operation* op = pa_context_get_source_info_by_name(
      conn.context(), name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* q = static_cast<Query*>(user);
        if (eol < 0) q->failed = true;
        if (eol == 0 && info) q->spec = info->sample_spec;
      },
      &query);
  const bool done = conn.finish(op);
  const int e = conn.error();
  conn.unlock();
  if (!done) return std::unexpected(pulse_error("Failed to read the source", PA_ERR_TIMEOUT));
  // A finished query with no source, for example an unknown name, becomes PA_ERR_NOENTITY unless
  // the connection recorded its own error.
  if (!query.spec) return std::unexpected(pulse_error("Failed to read the source", e ? e : PA_ERR_NOENTITY));
  // A source whose native format is not U8, S16NE or S32NE is reported as F32, which the server
  // converts to.
  return HostInputConfig{query.spec->channels, query.spec->rate, host_format(query.spec->format)};
}

std::expected<std::unique_ptr<HostInputStream>, HostError> PulseAudioHost::build_input_stream(
    const std::string& endpoint_id, StreamRoute route, const HostInputConfig& config,
    std::uint32_t buffer_frames, std::unique_ptr<HostDataCallback> data,
    std::unique_ptr<HostErrorCallback> error) {
  // Checked in this order before any connection is opened: zero channels, zero rate, zero buffer,
  // then a format PulseAudio has no equivalent for or more channels than it allows.
  if (config.channels == 0) return std::unexpected(HostError{HostErrorKind::InvalidInput, "channel count must be at least 1"});
  if (config.sample_rate == 0) return std::unexpected(HostError{HostErrorKind::InvalidInput, "sample rate must be at least 1 Hz"});
  if (buffer_frames == 0) return std::unexpected(HostError{HostErrorKind::InvalidInput, "buffer size must be greater than 0"});
  auto format = pulse_format(config.format);
  if (!format || config.channels > PA_CHANNELS_MAX) {
    return std::unexpected(HostError{HostErrorKind::UnsupportedConfig,
                                     "Stream configuration could not be converted to a compatible format"});
  }

  auto core = std::make_unique<StreamCore>();
  core->format = config.format;
  core->sample_bytes = host_sample_bytes(config.format);
  // The core is created before opening, so the connection lives in it for as long as the stream
  // does.
  if (auto r = core->conn.open(server_, "pelto-pa-input"); !r) return std::unexpected(r.error());

  pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  // Bytes per frame times frames: F32 stereo is 8 bytes a frame, so 4800 frames give a maxlength
  // of 38400 bytes.
  const std::uint32_t frame_bytes = static_cast<std::uint32_t>(core->sample_bytes * config.channels);
  pa_buffer_attr attr{};
  attr.maxlength = buffer_frames * frame_bytes;
  // At 48 kHz stereo F32 this is 960 frames, 7680 bytes; the max keeps rates below 50 Hz from
  // giving a fragment of zero.
  attr.fragsize = std::max<std::uint32_t>(1, config.sample_rate / 50) * frame_bytes;  // 20 ms
  // These fields concern playback; -1 leaves them to the server.
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);

  PulseConnection& conn = core->conn;
  conn.lock();
  core->stream = pa_stream_new(conn.context(), "korva capture", &spec, nullptr);
  if (!core->stream) {
    int e = conn.error();
    conn.unlock();
    return std::unexpected(pulse_error("Failed to create the record stream", e));
  }
  pa_stream_set_read_callback(core->stream, &StreamCore::on_read, core.get());
  pa_stream_set_overflow_callback(core->stream, &StreamCore::on_overflow, core.get());
  // The stream delivers nothing until start() uncorks it, and fragsize sets the capture latency.
  pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  // A stream on a named source stays there; one on the default follows it.
  if (!endpoint_id.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(core->stream, endpoint_id.empty() ? nullptr : endpoint_id.c_str(), &attr,
                               flags) < 0) {
    int e = conn.error();
    conn.unlock();
    StreamCore::teardown(*core);
    return std::unexpected(pulse_error("Failed to connect the record stream", e));
  }
  // Waits until the stream is ready or has failed; settled is false when the wait gave up, which
  // is reported as PA_ERR_TIMEOUT.
  bool settled = conn.wait([&] {
    auto s = pa_stream_get_state(core->stream);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
  });
  const bool ready = settled && pa_stream_get_state(core->stream) == PA_STREAM_READY;
  const int e = conn.error();
  // The caller's callbacks are installed only on a ready stream; on failure they are dropped with
  // the arguments and never called.
  if (ready) {
    core->data = std::move(data);
    core->error = std::move(error);
    pa_stream_set_state_callback(core->stream, &StreamCore::on_state, core.get());
    pa_context_set_state_callback(conn.context(), &StreamCore::on_context_state, core.get());
  }
  std::optional<HostError> unwatched;
  // Subscribed while the lock is still held; a failed subscription tears the new stream down and
  // is returned as the error.
  if (ready && route == StreamRoute::FollowsDefault) unwatched = watch_default_source(*core);
  conn.unlock();
  if (!ready) {
    StreamCore::teardown(*core);
    return std::unexpected(pulse_error("Failed to connect the record stream", settled ? (e ? e : PA_ERR_UNKNOWN) : PA_ERR_TIMEOUT));
  }
  if (unwatched) {
    StreamCore::teardown(*core);
    return std::unexpected(std::move(*unwatched));
  }
  // The unique_ptr to the core converts to the shared_ptr the stream holds, which the release
  // thread can share.
  return std::unique_ptr<HostInputStream>(std::make_unique<PulseInputStream>(std::move(core)));
}

}  // namespace korva::platform::linux_host
