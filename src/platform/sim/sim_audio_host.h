// A scriptable audio host for tests: devices with any rate, channel count and
// sample format, signals generated on demand, injected faults, and a manual
// pump that runs the stream callbacks on the calling thread so that tests are
// deterministic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/audio_host.h"

namespace korva::platform::sim {

// What a device "hears", the same on every channel.
struct SimSignal {
  enum class Kind { Silence, Sine, Noise, NaN, Samples };
  Kind kind = Kind::Silence;
  double frequency = 440.0;  // Sine, Hz
  double amplitude = 0.5;    // Sine and Noise, full scale 1.0
  std::uint32_t seed = 1;    // Noise
  // Samples: mono float samples played once, then silence.
  std::shared_ptr<const std::vector<float>> samples;

  static SimSignal silence() { return {}; }
  static SimSignal sine(double frequency, double amplitude);
  static SimSignal noise(double amplitude, std::uint32_t seed);
  static SimSignal nan();
  static SimSignal from_samples(std::vector<float> mono);
  // A RIFF/WAVE file of 8-, 16-, 24- or 32-bit PCM or 32-bit float; channels
  // are averaged to mono. The file's rate is not converted.
  static std::expected<SimSignal, std::string> wav_file(const std::string& path);
};

struct SimDevice {
  std::string id;
  std::string name;
  HostInputConfig config{2, 48000, HostSampleFormat::F32};
  bool is_default = false;
  bool is_monitor = false;
  SimSignal signal;
};

class SimAudioHost final : public AudioHost {
 public:
  SimAudioHost();
  ~SimAudioHost() override;

  // --- scripting ---
  // Streams of the default (StreamRoute::FollowsDefault) are told, on the
  // calling thread, what a change of the devices or the default means to
  // them, as a sound server's change notifications would tell them.
  void add_device(SimDevice device);
  void remove_device(const std::string& id);  // running streams keep their callbacks
  // The device goes away: it is removed and every stream of it is told that
  // the device is not available (before the default's streams hear of it).
  void lose_device(const std::string& id);
  void set_default(const std::optional<std::string>& id);
  void set_signal(const std::string& id, SimSignal signal);
  void set_config(const std::string& id, HostInputConfig config);

  // Faults: the next calls of an operation fail with the error until cleared.
  void fail_listing(std::optional<HostError> error);
  void fail_default_lookup(std::optional<HostError> error);
  void fail_config(const std::string& id, std::optional<HostError> error);
  void fail_build(const std::string& id, std::optional<HostError> error);
  // While held, releasing a stream blocks until the hold is lifted (a
  // platform that does not give the device back).
  void hold_releases(bool hold);
  // Every build from now on sleeps `delay` on `clock` before it completes.
  void delay_builds(std::shared_ptr<Clock> clock, std::chrono::nanoseconds delay);

  // --- driving streams ---
  // Generates `frames` frames of the device's signal in its format and hands
  // them to every started stream of the device, `packet_frames` per buffer,
  // on the calling thread. Returns the buffers delivered.
  std::size_t pump(const std::string& id, std::size_t frames, std::size_t packet_frames = 480);
  // Hands one caller-made buffer to every running stream of the device.
  std::size_t pump_raw(const std::string& id, const HostBuffer& buffer);
  // Reports a stream error to every running stream of the device.
  std::size_t inject_error(const std::string& id, const HostError& error);

  std::size_t running_streams(const std::string& id) const;
  std::size_t builds() const;  // successful builds so far
  std::size_t starts() const;  // stream starts so far
  std::optional<std::uint32_t> last_buffer_frames() const;

  // --- AudioHost ---
  std::string_view backend_name() const override { return "Simulated"; }
  std::string_view id_prefix() const override { return "sim"; }
  std::expected<std::vector<HostEndpoint>, HostError> capture_endpoints() override;
  std::expected<std::optional<std::string>, HostError> default_capture_endpoint() override;
  std::expected<HostInputConfig, HostError> input_config(const std::string& endpoint_id) override;
  std::expected<std::unique_ptr<HostInputStream>, HostError> build_input_stream(
      const std::string& endpoint_id, StreamRoute route, const HostInputConfig& config,
      std::uint32_t buffer_frames, std::unique_ptr<HostDataCallback> data,
      std::unique_ptr<HostErrorCallback> error) override;

  struct StreamState;

 private:
  struct DeviceState {
    SimDevice device;
    std::uint64_t position = 0;  // frames generated so far
    std::optional<HostError> config_fault;
    std::optional<HostError> build_fault;
  };
  std::vector<std::shared_ptr<StreamState>> streams_of(const std::string& id) const;
  std::string resolve(const std::string& endpoint_id) const;  // "" is the default
  void remove_locked(const std::string& id);
  std::vector<HostEndpoint> endpoints_locked() const;
  void tell_followers();

  mutable std::mutex mu_;
  std::vector<DeviceState> devices_;
  std::optional<std::string> default_id_;
  std::optional<HostError> listing_fault_;
  std::optional<HostError> default_fault_;
  std::vector<std::weak_ptr<StreamState>> streams_;
  std::size_t builds_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> starts_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<Clock> delay_clock_;
  struct ReleaseHold {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
  };
  std::shared_ptr<ReleaseHold> release_hold_ = std::make_shared<ReleaseHold>();
  std::chrono::nanoseconds build_delay_{0};
  std::optional<std::uint32_t> last_buffer_frames_;
};

// Encodes float samples in a host format (integers scaled to full range and
// clamped; 24-bit values sign- or offset-extended in 4 bytes). NaN becomes 0
// in integer formats.
std::vector<unsigned char> encode_samples(HostSampleFormat format, const std::vector<float>& samples);

}  // namespace korva::platform::sim
