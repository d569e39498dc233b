// A capture backend over the simulated audio host, for driving the engine in
// tests: open resolves an id (or the host's default) and reads the device's
// own format; build starts a host stream whose buffers reach the engine's
// audio callback as sample slices.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "capture/backend.h"
#include "capture/backend_failure.h"
#include "capture/permission.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_microphone_consent.h"

namespace korva::capture::testing {

// Maps each host sample format to the engine's sample kind of the same name. Any other format,
// such as the DSD ones, yields nullopt, which open turns into an UnsupportedFormat failure.
inline std::optional<SampleKind> kind_of(platform::HostSampleFormat f) {
  using F = platform::HostSampleFormat;
  switch (f) {
    case F::I8: return SampleKind::I8;
    case F::I16: return SampleKind::I16;
    case F::I24: return SampleKind::I24;
    case F::I32: return SampleKind::I32;
    case F::I64: return SampleKind::I64;
    case F::U8: return SampleKind::U8;
    case F::U16: return SampleKind::U16;
    case F::U24: return SampleKind::U24;
    case F::U32: return SampleKind::U32;
    case F::U64: return SampleKind::U64;
    case F::F32: return SampleKind::F32;
    case F::F64: return SampleKind::F64;
    default: return std::nullopt;
  }
}

// Owns the running host stream: destroying the handle ends it, as the setup test checks with
// running_streams. Recording toggles are ignored, and no failure is ever reported on poll.
class SimStreamHandle final : public StreamHandle {
 public:
  explicit SimStreamHandle(std::unique_ptr<platform::HostInputStream> s) : stream_(std::move(s)) {}
  void set_recording(bool) override {}
  std::optional<BackendFailure> poll_failure() override { return std::nullopt; }

 private:
  std::unique_ptr<platform::HostInputStream> stream_;
};

class SimOpenedDevice final : public OpenedDevice {
 public:
  SimOpenedDevice(platform::sim::SimAudioHost& host, InputDevice info, CaptureFormat format,
                  platform::HostInputConfig config, platform::StreamRoute route)
      : host_(host), info_(std::move(info)), format_(format), config_(config), route_(route) {}
  const InputDevice& info() const override { return info_; }
  CaptureFormat capture_format() const override { return format_; }

 protected:
  // Wraps the engine's two callbacks in host callback objects and builds a host stream on the
  // route and config fixed at open. The buffer is half a second of frames: 48000 Hz gives 24000.
  // The stream is then started. A failure at either step comes back with its own context prefix,
  // and the started stream is returned inside a SimStreamHandle.
  std::expected<std::unique_ptr<StreamHandle>, BackendFailure> build(
      std::unique_ptr<AudioCallback> audio, std::unique_ptr<StreamErrorCallback> error) override {
    struct Data final : platform::HostDataCallback {
      std::unique_ptr<AudioCallback> cb;
      // Each host buffer is passed on as a slice tagged with the engine kind of the buffer's
      // format.
      void on_data(const platform::HostBuffer& b) noexcept override {
        cb->on_audio(SampleSlice{*kind_of(b.format), b.data, b.samples});
      }
    };
    struct Err final : platform::HostErrorCallback {
      std::unique_ptr<StreamErrorCallback> cb;
      // Host errors reach the engine only after conversion to a BackendFailure.
      void on_error(platform::HostError e) override { cb->on_error(backend_failure_from_host(std::move(e))); }
    };
    auto data = std::make_unique<Data>();
    data->cb = std::move(audio);
    auto err = std::make_unique<Err>();
    err->cb = std::move(error);
    auto built = host_.build_input_stream(info_.id, route_, config_, config_.sample_rate / 2, std::move(data),
                                          std::move(err));
    if (!built) return std::unexpected(backend_failure_with_context(kBuildStreamContext, built.error()));
    if (auto started = (*built)->start(); !started) {
      return std::unexpected(backend_failure_with_context(kStartStreamContext, started.error()));
    }
    return std::unique_ptr<StreamHandle>(std::make_unique<SimStreamHandle>(std::move(*built)));
  }

 private:
  platform::sim::SimAudioHost& host_;
  InputDevice info_;
  CaptureFormat format_;
  platform::HostInputConfig config_;
  platform::StreamRoute route_;
};

class SimBackend final : public CaptureBackend {
 public:
  std::expected<std::vector<InputDevice>, BackendFailure> list_input_devices() override {
    auto eps = host.capture_endpoints();
    if (!eps) return std::unexpected(backend_failure_from_host(eps.error()));
    std::vector<InputDevice> out;
    for (const auto& e : *eps) out.push_back(device_of(e));
    return out;
  }
  // Counts every call in opens, including failed ones. The id to look up is the caller's or the
  // host's default; a failed query and an absent default both give NotFound. It then finds the
  // endpoint with that id, reads its input config and maps the format, and the opened device
  // reports the config's channel count. A named device is opened on a Fixed route, a default one
  // on a route that follows the default.
  std::expected<std::unique_ptr<OpenedDevice>, BackendFailure> open(
      const std::optional<std::string>& device_id) override {
    ++opens;
    std::string id;
    if (device_id) {
      id = *device_id;
    } else {
      auto def = host.default_capture_endpoint();
      if (!def || !*def) return std::unexpected(BackendFailure{"No input device found", BackendFailureKind::NotFound});
      id = **def;
    }
    auto eps = host.capture_endpoints();
    if (!eps) return std::unexpected(backend_failure_from_host(eps.error()));
    for (const auto& e : *eps) {
      if (e.id != id) continue;
      auto config = host.input_config(id);
      if (!config) return std::unexpected(backend_failure_with_context(kFetchConfigContext, config.error()));
      auto kind = kind_of(config->format);
      if (!kind) {
        return std::unexpected(BackendFailure{
            "Unsupported sample format: " + std::string(platform::host_sample_format_name(config->format)),
            BackendFailureKind::UnsupportedFormat});
      }
      InputDevice info = device_of(e);
      info.channels = config->channels;
      return std::unique_ptr<OpenedDevice>(std::make_unique<SimOpenedDevice>(
          host, info, CaptureFormat{config->sample_rate, config->channels, *kind}, *config,
          device_id ? platform::StreamRoute::Fixed : platform::StreamRoute::FollowsDefault));
    }
    // Reached when no endpoint has the id, including a default id the endpoint list does not hold.
    return std::unexpected(BackendFailure{"No input device with ID " + id, BackendFailureKind::NotFound});
  }
  ConsentState microphone_consent() override { return capture::microphone_consent(consent); }
  bool consent_check_at_open() override { return check_at_open; }

  // Public so tests can add devices, set consent, turn on the check at open and read the open
  // count directly.
  platform::sim::SimAudioHost host;
  platform::sim::SimMicrophoneConsentStore consent;
  bool check_at_open = false;
  std::atomic<int> opens{0};

 private:
  // Queries the host's default again for each endpoint, so is_default reflects the default at the
  // time of the call; a failed query leaves it false.
  InputDevice device_of(const platform::HostEndpoint& e) {
    InputDevice d;
    d.id = e.id;
    d.name = e.name;
    d.backend = "SIM";
    d.id_is_stable = true;
    d.is_monitor = e.is_monitor;
    auto def = host.default_capture_endpoint();
    d.is_default = def && *def == e.id;
    return d;
  }
};

}  // namespace korva::capture::testing
