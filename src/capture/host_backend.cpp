/*
 * Turns an audio host's capture endpoints into InputDevice records, picks one endpoint for a
 * requested id or for the system default, and opens it as a running stream. Both listing and
 * opening go through enumerate_capture_endpoints. open then fetches the endpoint's input config,
 * maps its sample format to an engine kind, and returns a HostOpenedDevice. That device's build
 * creates the host stream, with DataAdapter and ErrorAdapter passing host buffers and host errors
 * on to the engine's callbacks. process_capture_backend shares one backend for as long as some
 * caller holds it.
 */
#include "capture/host_backend.h"

#include <cstdlib>
#include <map>

#include "base/clock.h"
#include "base/log.h"
#include "capture/backend_errors.h"
#include "capture/backend_failure.h"
#include "capture/duration_text.h"
#include "capture/permission.h"
#include "capture/recorder.h"

namespace korva::capture {

using platform::AudioHost;
using platform::HostSampleFormat;

// Only the three DSD formats have no engine kind; the return after the switch covers a value
// outside the listed enumerators.
std::optional<SampleKind> sample_kind_of(HostSampleFormat format) {
  switch (format) {
    case HostSampleFormat::I8: return SampleKind::I8;
    case HostSampleFormat::I16: return SampleKind::I16;
    case HostSampleFormat::I24: return SampleKind::I24;
    case HostSampleFormat::I32: return SampleKind::I32;
    case HostSampleFormat::I64: return SampleKind::I64;
    case HostSampleFormat::U8: return SampleKind::U8;
    case HostSampleFormat::U16: return SampleKind::U16;
    case HostSampleFormat::U24: return SampleKind::U24;
    case HostSampleFormat::U32: return SampleKind::U32;
    case HostSampleFormat::U64: return SampleKind::U64;
    case HostSampleFormat::F32: return SampleKind::F32;
    case HostSampleFormat::F64: return SampleKind::F64;
    case HostSampleFormat::DsdU8:
    case HostSampleFormat::DsdU16:
    case HostSampleFormat::DsdU32: return std::nullopt;
  }
  return std::nullopt;
}

std::expected<std::vector<EndpointPair>, BackendFailure> enumerate_capture_endpoints(
    AudioHost& host, bool include_channels) {
  std::optional<std::string> default_id;
  // A failed query, a missing default or an empty default id all leave default_id unset, and then
  // no listed endpoint is marked as default.
  if (auto d = host.default_capture_endpoint(); d && *d && !(*d)->empty()) default_id = **d;

  auto endpoints = host.capture_endpoints();
  if (!endpoints) {
    // The host's error kind is kept, and its text gets the enumeration context in front of it.
    return std::unexpected(backend_failure_from_host(platform::HostError{
        endpoints.error().kind, fmt::format("{}: {}", kEnumerateContext, endpoints.error().text())}));
  }
  std::vector<EndpointPair> out;
  // Counts how many earlier endpoints had each name, so two endpoints both named "USB Mic" get
  // occurrences 0 and 1.
  std::map<std::string, std::uint32_t> seen;
  for (const auto& e : *endpoints) {
    InputDevice d;
    d.name = e.name;
    d.occurrence = seen[e.name];
    // An endpoint with a host id gets "prefix:id", which is stable. One without an id gets
    // "name#occurrence", for example "USB Mic#1", which depends on listing order. Only endpoints
    // with an id can be marked default.
    if (!e.id.empty()) {
      d.id = fmt::format("{}:{}", host.id_prefix(), e.id);
      d.id_is_stable = true;
      d.is_default = default_id && *default_id == e.id;
    } else {
      d.id = fmt::format("{}#{}", e.name, d.occurrence);
    }
    d.backend = std::string(host.backend_name());
    // Config is queried only on request and only for endpoints with an id; open passes false to
    // skip these queries. A failed query leaves channels at the InputDevice default.
    if (include_channels && !e.id.empty()) {
      if (auto config = host.input_config(e.id)) d.channels = config->channels;
    }
    d.is_monitor = e.is_monitor;
    out.push_back(EndpointPair{std::move(d), e.id});
    // Counting after the record is built gives the first endpoint of a name occurrence 0.
    seen[e.name] += 1;
  }
  return out;
}

namespace {

// Owns the host stream, which lives exactly as long as this handle. Recording toggles do nothing,
// and failures are never polled here: they reach the engine through ErrorAdapter.
class HostStreamHandle final : public StreamHandle {
 public:
  explicit HostStreamHandle(std::unique_ptr<platform::HostInputStream> stream)
      : stream_(std::move(stream)) {}
  void set_recording(bool) override {}
  std::optional<BackendFailure> poll_failure() override { return std::nullopt; }

 private:
  std::unique_ptr<platform::HostInputStream> stream_;
};

class DataAdapter final : public platform::HostDataCallback {
 public:
  DataAdapter(std::unique_ptr<AudioCallback> audio, HostSampleFormat format, SampleKind kind)
      : audio_(std::move(audio)), format_(format), kind_(kind) {}
  void on_data(const platform::HostBuffer& buffer) noexcept override {
    if (buffer.format != format_) {
      // The stream was built for one format; anything else is a broken host.
      log::error(kHostTarget, "host supplied incorrect sample type");
      std::abort();
    }
    // The kind fixed at open tells the engine how to read the raw buffer data.
    audio_->on_audio(SampleSlice{kind_, buffer.data, buffer.samples});
  }

 private:
  std::unique_ptr<AudioCallback> audio_;
  HostSampleFormat format_;
  SampleKind kind_;
};

class ErrorAdapter final : public platform::HostErrorCallback {
 public:
  explicit ErrorAdapter(std::unique_ptr<StreamErrorCallback> errors) : errors_(std::move(errors)) {}
  void on_error(platform::HostError error) override {
    // Each host error becomes a BackendFailure before it reaches the engine's error callback.
    errors_->on_error(backend_failure_from_host(std::move(error)));
  }

 private:
  std::unique_ptr<StreamErrorCallback> errors_;
};

// Holds what open resolved (endpoint, route, config, sample kind), so build needs no further
// lookups.
class HostOpenedDevice final : public OpenedDevice {
 public:
  HostOpenedDevice(std::shared_ptr<AudioHost> host, std::string endpoint, platform::StreamRoute route,
                   InputDevice info, platform::HostInputConfig config, SampleKind kind)
      : host_(std::move(host)),
        endpoint_(std::move(endpoint)),
        route_(route),
        info_(std::move(info)),
        config_(config),
        kind_(kind) {}
  const InputDevice& info() const override { return info_; }
  CaptureFormat capture_format() const override {
    return CaptureFormat{config_.sample_rate, config_.channels, kind_};
  }

 protected:
  std::expected<std::unique_ptr<StreamHandle>, BackendFailure> build(
      std::unique_ptr<AudioCallback> audio, std::unique_ptr<StreamErrorCallback> errors) override {
    // Half a second of frames, whatever the endpoint would prefer.
    const std::uint32_t frames = config_.sample_rate / 2;
    log::debug(kHostTarget, "requesting {}-frame (500 ms) capture buffer from {}", frames,
               host_->backend_name());
    Clock& clock = *real_clock();
    const SteadyTime t0 = clock.now();
    auto built = host_->build_input_stream(
        endpoint_, route_, config_, frames,
        std::make_unique<DataAdapter>(std::move(audio), config_.format, kind_),
        std::make_unique<ErrorAdapter>(std::move(errors)));
    if (!built) return std::unexpected(backend_failure_with_context(kBuildStreamContext, built.error()));
    // The build time is taken before t1 so the two debug timings do not overlap; both exist only
    // for the debug log.
    const auto build_time = clock.now() - t0;
    const SteadyTime t1 = clock.now();
    if (auto started = (*built)->start(); !started) {
      // A stream that was built but failed to start is destroyed here before the start failure is
      // returned.
      built->reset();
      return std::unexpected(backend_failure_with_context(kStartStreamContext, started.error()));
    }
    if (log::enabled(log::Level::Debug)) {
      log::debug(kHostTarget, "build_stream={} play={}", compact_duration(build_time),
                 compact_duration(clock.now() - t1));
    }
    return std::unique_ptr<StreamHandle>(std::make_unique<HostStreamHandle>(std::move(*built)));
  }

 private:
  std::shared_ptr<AudioHost> host_;
  std::string endpoint_;
  platform::StreamRoute route_;
  InputDevice info_;
  platform::HostInputConfig config_;
  SampleKind kind_;
};

}  // namespace

HostCaptureBackend::HostCaptureBackend(std::shared_ptr<AudioHost> host,
                                       std::shared_ptr<platform::MicrophoneConsentStore> consent)
    : host_(std::move(host)), consent_(std::move(consent)) {}

std::expected<std::vector<InputDevice>, BackendFailure> HostCaptureBackend::list_input_devices() {
  auto pairs = enumerate_capture_endpoints(*host_, true);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  std::vector<InputDevice> out;
  out.reserve(pairs->size());
  for (auto& p : *pairs) out.push_back(std::move(p.info));
  return out;
}

std::expected<std::unique_ptr<OpenedDevice>, BackendFailure> HostCaptureBackend::open(
    const std::optional<std::string>& device_id) {
  Clock& clock = *real_clock();
  const SteadyTime t0 = clock.now();
  std::optional<EndpointPair> chosen;
  if (device_id) {
    // The id is compared with the listed ids (prefixed or name#n form), not with raw endpoint ids.
    // Channels are skipped because the config is fetched below anyway.
    auto pairs = enumerate_capture_endpoints(*host_, false);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    for (auto& p : *pairs) {
      if (p.info.id == *device_id) {
        chosen = std::move(p);
        break;
      }
    }
    if (!chosen) {
      return std::unexpected(
          BackendFailure{fmt::format("No input device with ID {}", *device_id), BackendFailureKind::NotFound});
    }
  } else {
    auto def = host_->default_capture_endpoint();
    // Without any default, there is nothing to follow and opening fails as NotFound.
    if (!def || !*def) {
      return std::unexpected(BackendFailure{std::string(kNoInputDeviceFound), BackendFailureKind::NotFound});
    }
    std::optional<std::string> default_id;
    if (!(*def)->empty()) default_id = **def;
    if (default_id) {
      if (auto pairs = enumerate_capture_endpoints(*host_, false)) {
        for (auto& p : *pairs) {
          if (p.endpoint == *default_id) {
            chosen = std::move(p);
            break;
          }
        }
        // A sound server makes the monitor of the speakers its default source
        // when no microphone is left; recording that would take down what the
        // machine plays, in silence for the person. The first microphone
        // listed stands in for it, and without one there is no input device.
        if (chosen && chosen->info.is_monitor) {
          log::warn(kHostTarget, "The default input '{}' is a monitor of an output; not recording it",
                    chosen->info.name);
          chosen.reset();
          // The replacement is the first non-monitor endpoint in listing order.
          for (auto& p : *pairs) {
            if (!p.info.is_monitor) {
              chosen = std::move(p);
              break;
            }
          }
          if (!chosen)
            return std::unexpected(BackendFailure{std::string(kNoInputDeviceFound), BackendFailureKind::NotFound});
        }
      }
    }
    if (!chosen) {
      // The default is not in the list: follow whatever the default is.
      InputDevice d;
      d.id = default_id ? fmt::format("{}:{}", host_->id_prefix(), *default_id) : std::string();
      d.name = "Unknown";
      d.occurrence = 0;
      d.backend = std::string(host_->backend_name());
      d.is_default = true;
      d.id_is_stable = default_id.has_value();
      // The empty endpoint makes the config query and the stream use whatever the host's default
      // is. Channels are filled in from the config below.
      chosen = EndpointPair{std::move(d), std::string()};
    } else {
      // After a monitor was replaced, the substitute's endpoint differs from the default id, so it
      // is not marked default.
      chosen->info.is_default = chosen->endpoint == default_id;
    }
  }
  if (log::enabled(log::Level::Debug)) {
    log::debug(kHostTarget, "resolve_device={}", compact_duration(clock.now() - t0));
  }

  const SteadyTime t1 = clock.now();
  auto config = host_->input_config(chosen->endpoint);
  if (!config) return std::unexpected(backend_failure_with_context(kFetchConfigContext, config.error()));
  if (log::enabled(log::Level::Debug)) {
    log::debug(kHostTarget, "fetch_config={}", compact_duration(clock.now() - t1));
  }
  auto kind = sample_kind_of(config->format);
  if (!kind) {
    return std::unexpected(BackendFailure{
        fmt::format("Unsupported sample format: {}", platform::host_sample_format_name(config->format)),
        BackendFailureKind::UnsupportedFormat});
  }
  // Channels come from the config just fetched, replacing any value from the listing.
  chosen->info.channels = config->channels;
  // A stream opened for the default microphone hears from the host when the
  // default moves on, whichever endpoint stood for it.
  const auto route = device_id ? platform::StreamRoute::Fixed : platform::StreamRoute::FollowsDefault;
  return std::unique_ptr<OpenedDevice>(std::make_unique<HostOpenedDevice>(
      host_, std::move(chosen->endpoint), route, std::move(chosen->info), *config, *kind));
}

ConsentState HostCaptureBackend::microphone_consent() {
  if (!consent_) return ConsentState::Undetermined;
  return capture::microphone_consent(*consent_);
}

std::expected<std::vector<InputDevice>, RecorderError> list_input_devices(CaptureBackend& backend) {
  auto listed = backend.list_input_devices();
  if (!listed) return std::unexpected(recorder_error_from_backend(listed.error(), std::nullopt));
  return std::move(*listed);
}

std::expected<std::vector<InputDevice>, RecorderError> list_input_devices() {
  std::shared_ptr<CaptureBackend> backend = process_capture_backend();
  return list_input_devices(*backend);
}

// Only a weak reference is kept, so the backend lives only while callers hold it; a call after
// every holder has let go creates a new one. The mutex stops two first callers from each creating
// one. The backend is made without a consent store, so its consent is Undetermined.
std::shared_ptr<CaptureBackend> process_capture_backend() {
  static std::mutex mu;
  static std::weak_ptr<CaptureBackend> current;
  std::lock_guard lock(mu);
  if (auto b = current.lock()) return b;
  auto b = std::make_shared<HostCaptureBackend>(platform::system_audio_host());
  current = b;
  return b;
}

}  // namespace korva::capture
