// The audio host seam: capture endpoints, their own input format and running
// input streams that hand raw sample buffers to a data callback on the host's
// capture thread. The capture engine's backend is written against this; a
// scriptable stand-in lives in sim/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::platform {

// The host's error kinds, in their fixed order.
enum class HostErrorKind : std::uint8_t {
  DeviceBusy = 0,
  DeviceChanged = 1,
  DeviceNotAvailable = 2,
  HostUnavailable = 3,
  InvalidInput = 4,
  PermissionDenied = 5,
  RealtimeDenied = 6,
  ResourceExhausted = 7,
  StreamInvalidated = 8,
  UnsupportedConfig = 9,
  UnsupportedOperation = 10,
  Xrun = 11,
  BackendError = 12,
  Other = 13,
};

// The fixed sentence of a kind ("The requested device is temporarily busy. ...").
std::string_view host_error_sentence(HostErrorKind kind);

// The single error type of every host operation: a kind and, usually, a
// message. Its text is the message, else the kind's sentence.
struct HostError {
  HostErrorKind kind = HostErrorKind::Other;
  std::optional<std::string> message;

  std::string text() const;
};

// Sample formats a host can report, with the host's own codes. The three DSD
// formats cannot be captured by the engine.
enum class HostSampleFormat : std::uint8_t {
  I8 = 0, I16 = 1, I24 = 2, I32 = 3, I64 = 4,
  U8 = 5, U16 = 6, U24 = 7, U32 = 8, U64 = 9,
  F32 = 10, F64 = 11,
  DsdU8 = 12, DsdU16 = 13, DsdU32 = 14,
};

std::string_view host_sample_format_name(HostSampleFormat format);  // "I16", "DsdU16", ...
// Bytes of one sample in a buffer (24-bit samples travel in 4-byte containers).
std::size_t host_sample_bytes(HostSampleFormat format);

// One capture endpoint as the host lists it.
struct HostEndpoint {
  std::string id;        // stable identifier of the endpoint
  std::string name;      // display name
  bool is_monitor = false;  // captures what the machine plays
};

// The endpoint's own (shared-mode) input configuration.
struct HostInputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  HostSampleFormat format = HostSampleFormat::F32;
};

// A buffer the endpoint handed over: interleaved samples of `format`, valid only
// during the call. 24-bit samples arrive sign- or offset-extended in 4 bytes.
struct HostBuffer {
  HostSampleFormat format = HostSampleFormat::F32;
  const void* data = nullptr;
  std::size_t samples = 0;  // samples, not bytes or frames
};

// Called on the host's capture thread, one call at a time, for every buffer.
// Implementations must not block.
class HostDataCallback {
 public:
  virtual ~HostDataCallback() = default;
  virtual void on_data(const HostBuffer& buffer) noexcept = 0;
};

// Called on the host's capture thread for every error of a running stream.
class HostErrorCallback {
 public:
  virtual ~HostErrorCallback() = default;
  virtual void on_error(HostError error) = 0;
};

// Where a stream records: always its own endpoint (Fixed), or the endpoint
// that stood for the system's default microphone when it was built
// (FollowsDefault). A stream of the default stays on that endpoint (the host
// never moves it, so it never ends up on a monitor of an output), and is told
// through its error callback, without a message, when the default moves on to
// another microphone (StreamInvalidated) or its endpoint goes away
// (StreamInvalidated while a microphone is left to take over, else
// DeviceNotAvailable). The stream keeps running after either; rebuilding it
// on the default is its owner's call.
enum class StreamRoute : std::uint8_t { Fixed = 0, FollowsDefault = 1 };

// The decisions behind those reports, shared by the hosts: each feeds the
// state it reads after every change of the endpoints or the default it is told
// of. A default that is a monitor of an output is never followed; an endpoint
// the default stood in for (the first microphone, while the default was a
// monitor) keeps recording until the default is a microphone again.
class DefaultFollower {
 public:
  explicit DefaultFollower(std::string recorded);

  // What to tell the stream, if anything, about the endpoints and the default
  // as they are now.
  std::optional<HostErrorKind> on_change(const std::optional<std::string>& default_id,
                                         const std::vector<HostEndpoint>& endpoints);

 private:
  std::string recorded_;
  std::optional<std::string> last_default_;
  bool gone_ = false;
};

// An input stream. It is built stopped; start() asks the host's capture
// thread to start capturing and returns without waiting for it (a start that
// fails there arrives through the error callback). Destroying the stream stops
// capture, ends the capture thread (without waiting when destroyed from inside
// one of its callbacks) and drops both callbacks.
class HostInputStream {
 public:
  virtual ~HostInputStream() = default;
  // Fails only when the capture thread has already ended.
  virtual std::expected<void, HostError> start() = 0;
};

// An empty endpoint id stands for the system's default capture endpoint,
// looked up anew on each use.
class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // The host's name as device records show it ("PulseAudio") and the prefix of
  // the device ids it makes ("pulse").
  virtual std::string_view backend_name() const = 0;
  virtual std::string_view id_prefix() const = 0;

  // Active capture endpoints in the host's order.
  virtual std::expected<std::vector<HostEndpoint>, HostError> capture_endpoints() = 0;
  // The id of the system's default capture endpoint; none when there is none.
  virtual std::expected<std::optional<std::string>, HostError> default_capture_endpoint() = 0;
  virtual std::expected<HostInputConfig, HostError> input_config(const std::string& endpoint_id) = 0;
  // Builds a stopped stream in `config` (the endpoint's own format) with a
  // buffer of `buffer_frames` frames.
  virtual std::expected<std::unique_ptr<HostInputStream>, HostError> build_input_stream(
      const std::string& endpoint_id, StreamRoute route, const HostInputConfig& config,
      std::uint32_t buffer_frames, std::unique_ptr<HostDataCallback> data,
      std::unique_ptr<HostErrorCallback> error) = 0;
};

// The audio host of the system the program runs on, made on first use.
std::shared_ptr<AudioHost> system_audio_host();

}  // namespace korva::platform
