// The one interface through which the capture engine reaches audio hardware:
// a process-wide CaptureBackend hands out an OpenedDevice, which builds a
// running StreamHandle. The records that cross the boundary live here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::capture {

// One capture endpoint as the engine and the recording side see it.
struct InputDevice {
  std::string id;           // finds the device again on a later open (byte for byte)
  std::string name;         // display name
  std::uint32_t occurrence = 0;  // earlier devices of this listing with the same name
  std::string backend;      // name of the backend that listed it
  bool is_default = false;
  bool id_is_stable = false;
  std::optional<std::uint16_t> channels;
  bool is_monitor = false;

  bool operator==(const InputDevice&) const = default;
};

// "InputDevice { id: \"...\", name: ..., channels: Some(2), is_monitor: false }"
std::string debug_form(const InputDevice& device);

// The twelve sample types the engine converts, with their tags.
enum class SampleKind : std::uint8_t {
  U8 = 0, I8 = 1, U16 = 2, I16 = 3, U24 = 4, I24 = 5,
  U32 = 6, I32 = 7, U64 = 8, I64 = 9, F32 = 10, F64 = 11,
};
inline constexpr int kSampleKindCount = 12;

std::string_view sample_kind_name(SampleKind kind);
std::size_t sample_kind_bytes(SampleKind kind);  // 24-bit kinds travel in 4 bytes

// The format a stream runs in: the device's own, never negotiated.
struct CaptureFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleKind sample_kind = SampleKind::F32;

  bool operator==(const CaptureFormat&) const = default;
};

// A borrowed run of interleaved samples, valid only during the audio callback.
struct SampleSlice {
  SampleKind kind = SampleKind::F32;
  const void* data = nullptr;
  std::uint64_t len = 0;  // samples, not bytes or frames
};

enum class BackendFailureKind : std::uint8_t {
  NotFound = 0,
  Busy = 1,
  Denied = 2,
  UnsupportedFormat = 3,
  Invalidated = 4,
  Rerouted = 5,
  Xrun = 6,
  RealtimeRefused = 7,
  Other = 8,
};

std::string_view backend_failure_kind_name(BackendFailureKind kind);

// The detail of a failed open when the system has no input device at all (no
// default one, or only monitors of outputs): it says no more than the
// failure's kind, and those who word that reason themselves drop it.
inline constexpr std::string_view kNoInputDeviceFound = "No input device found";

// How a backend reports a failure: a readable detail and a coarse kind.
struct BackendFailure {
  std::string detail;
  BackendFailureKind kind = BackendFailureKind::Other;

  bool operator==(const BackendFailure&) const = default;
};

enum class ConsentState : std::uint8_t { Allowed = 0, Denied = 1, Undetermined = 3 };

// The engine's real-time audio callback; the backend calls it on its capture
// thread, one call at a time, once per buffer. It must never block.
class AudioCallback {
 public:
  virtual ~AudioCallback() = default;
  virtual void on_audio(const SampleSlice& slice) noexcept = 0;
};

// The engine's stream error callback, on the same capture thread.
class StreamErrorCallback {
 public:
  virtual ~StreamErrorCallback() = default;
  virtual void on_error(BackendFailure failure) = 0;
};

// A running stream, owned and used only by the recorder's device thread.
// Destroying it stops capture, ends the capture thread and drops both callbacks.
class StreamHandle {
 public:
  virtual ~StreamHandle() = default;
  // Told when a recording starts (true) and ends (false).
  virtual void set_recording(bool recording) = 0;
  // Called on every watchdog check; must not block.
  virtual std::optional<BackendFailure> poll_failure() = 0;
};

// The result of a successful open. Destroying it without building a stream
// releases what the backend holds for it.
class OpenedDevice {
 public:
  virtual ~OpenedDevice() = default;
  // The opened device's record; its `channels` is always present.
  virtual const InputDevice& info() const = 0;
  virtual CaptureFormat capture_format() const = 0;
  // Consumes the device: the caller passes its only owner.
  static std::expected<std::unique_ptr<StreamHandle>, BackendFailure> build_stream(
      std::unique_ptr<OpenedDevice> device, std::unique_ptr<AudioCallback> audio,
      std::unique_ptr<StreamErrorCallback> error) {
    return device->build(std::move(audio), std::move(error));
  }

 protected:
  virtual std::expected<std::unique_ptr<StreamHandle>, BackendFailure> build(
      std::unique_ptr<AudioCallback> audio, std::unique_ptr<StreamErrorCallback> error) = 0;
};

// The process-wide backend. Its operations may run concurrently on different threads.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  virtual std::expected<std::vector<InputDevice>, BackendFailure> list_input_devices() = 0;
  // No id means the system's default capture device.
  virtual std::expected<std::unique_ptr<OpenedDevice>, BackendFailure> open(
      const std::optional<std::string>& device_id) = 0;
  virtual ConsentState microphone_consent() = 0;
  // True: consult microphone_consent after each open and at each recording
  // start. False: only when a running stream loses its device.
  virtual bool consent_check_at_open() = 0;
};

}  // namespace korva::capture
