/*
 * Simulates an audio capture host for tests. Scripting calls change the device list, the default
 * id and injected faults under one host mutex. build_input_stream registers a StreamState, held
 * weakly by the host and strongly by the returned SimInputStream. pump, pump_raw and inject_error
 * then make or take buffers and run the stream callbacks on the calling thread. signal_value turns
 * a signal into frame values and encode_samples turns them into host bytes. Callbacks run after
 * the host mutex is released, under the stream's own recursive mutex, so a callback may release
 * its own stream and its callbacks are dropped once it returns.
 */
#include "platform/sim/sim_audio_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>

namespace korva::platform::sim {

// ---------------------------------------------------------------- signals

SimSignal SimSignal::sine(double frequency, double amplitude) {
  SimSignal s;
  s.kind = Kind::Sine;
  s.frequency = frequency;
  s.amplitude = amplitude;
  return s;
}

SimSignal SimSignal::noise(double amplitude, std::uint32_t seed) {
  SimSignal s;
  s.kind = Kind::Noise;
  s.amplitude = amplitude;
  s.seed = seed;
  return s;
}

SimSignal SimSignal::nan() {
  SimSignal s;
  s.kind = Kind::NaN;
  return s;
}

// The samples are held by shared_ptr, so copying the signal (as every pump does) shares the vector
// rather than copying it.
SimSignal SimSignal::from_samples(std::vector<float> mono) {
  SimSignal s;
  s.kind = Kind::Samples;
  s.samples = std::make_shared<const std::vector<float>>(std::move(mono));
  return s;
}

namespace {

// RIFF stores integers little-endian; p[3] is widened before its shift so that a top byte of 0x80
// or more does not land in the sign bit of a plain int.
std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The value of frame `n` of a signal at `rate`.
float signal_value(const SimSignal& s, std::uint64_t n, std::uint32_t rate) {
  switch (s.kind) {
    case SimSignal::Kind::Silence: return 0.0f;
    case SimSignal::Kind::Sine: {
      // Time comes from the absolute frame index, so successive pumps continue the wave without a
      // phase jump; at 48000 Hz frame 24000 is t = 0.5 s.
      double t = static_cast<double>(n) / rate;
      return static_cast<float>(s.amplitude * std::sin(2.0 * std::numbers::pi * s.frequency * t));
    }
    case SimSignal::Kind::Noise: {
      // A counter-based hash keeps the noise reproducible at any position.
      std::uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(s.seed) << 32);
      x ^= x >> 31;
      x *= 0xBF58476D1CE4E5B9ull;
      x ^= x >> 27;
      double u = static_cast<double>(x >> 11) / static_cast<double>(1ull << 53);  // [0, 1)
      // Maps u onto [-amplitude, amplitude): u = 0.75 with amplitude 0.5 gives 0.5 * (1.5 - 1) =
      // 0.25.
      return static_cast<float>(s.amplitude * (2.0 * u - 1.0));
    }
    case SimSignal::Kind::NaN: return std::numeric_limits<float>::quiet_NaN();
    case SimSignal::Kind::Samples:
      // Past the end of the samples, or with none, the value is silence, which is how a sample
      // signal plays once and then falls silent.
      if (!s.samples || n >= s.samples->size()) return 0.0f;
      return (*s.samples)[n];
  }
  return 0.0f;
}

template <class T>
void put(std::vector<unsigned char>& out, T v) {
  // Appends the raw bytes of v in the machine's native byte order.
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

template <class I>
I scaled(float v, double full) {
  // Scales a float in [-1, 1] to an integer of full scale `full`, rounding and clamping to
  // [-full-1, full] so out-of-range input saturates; for int16, 0.5 gives 16384 (16383.5 rounds
  // away from zero) and -2.0 gives -32768.
  if (std::isnan(v)) return 0;
  double x = std::round(static_cast<double>(v) * full);
  double lo = -full - 1.0;
  x = std::clamp(x, lo, full);
  return static_cast<I>(x);
}

}  // namespace

std::expected<SimSignal, std::string> SimSignal::wav_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::unexpected(path + " is not a RIFF/WAVE file");
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  const unsigned char* data = nullptr;
  std::size_t data_len = 0;
  std::size_t pos = 12;
  // Walks the chunks after the 12-byte RIFF header; each chunk has a 4-byte id and a 4-byte length
  // before its body.
  while (pos + 8 <= bytes.size()) {
    std::uint32_t len = le32(&bytes[pos + 4]);
    const unsigned char* body = &bytes[pos + 8];
    // A chunk whose stated length runs past the end of the file is cut to the bytes present, so a
    // truncated data chunk still yields its complete frames.
    std::size_t avail = std::min<std::size_t>(len, bytes.size() - pos - 8);
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && avail >= 16) {
      format = le16(body);
      channels = le16(body + 2);
      // The fmt body holds the channel count at bytes 2-3 and the bits per sample at bytes 14-15.
      bits = le16(body + 14);
      if (format == 0xFFFE && avail >= 26) format = le16(body + 24);  // extensible: sub-format
    } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      data = body;
      data_len = avail;
    }
    // Odd-length bodies are followed by a pad byte; when several chunks share an id, the last fmt
    // and data chunks read are the ones used.
    pos += 8 + len + (len & 1);
  }
  if (!data || channels == 0) return std::unexpected(path + " has no audio data");
  const bool is_float = format == 3;
  if (!(format == 1 || (is_float && bits == 32)) ||
      !(bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
    return std::unexpected(path + " uses a sample format the simulator does not read");
  }
  const std::size_t width = bits / 8;
  // A trailing partial frame is dropped: 10 bytes of 16-bit stereo give 10 / 4 = 2 frames.
  const std::size_t frames = data_len / (width * channels);
  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      const unsigned char* p = data + (f * channels + c) * width;
      float v = 0.0f;
      if (is_float) {
        std::memcpy(&v, p, 4);
      } else if (bits == 8) {
        // 8-bit WAV samples are unsigned, with 128 as zero.
        v = (static_cast<int>(p[0]) - 128) / 128.0f;
      } else if (bits == 16) {
        v = static_cast<std::int16_t>(le16(p)) / 32768.0f;
      } else if (bits == 24) {
        // The three bytes go into the top of a 32-bit value and an arithmetic right shift
        // sign-extends them: bytes 00 00 80 give -8388608, i.e. -1.0.
        std::int32_t x = static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<std::uint32_t>(p[2]) << 24)) >> 8;
        v = static_cast<float>(x) / 8388608.0f;
      } else {
        v = static_cast<float>(static_cast<std::int32_t>(le32(p))) / 2147483648.0f;
      }
      sum += v;
    }
    // Channels are averaged into the mono value: left 1.0 and right 0.0 give 0.5.
    mono[f] = sum / static_cast<float>(channels);
  }
  return from_samples(std::move(mono));
}

std::vector<unsigned char> encode_samples(HostSampleFormat format, const std::vector<float>& samples) {
  std::vector<unsigned char> out;
  out.reserve(samples.size() * host_sample_bytes(format));
  for (float v : samples) {
    switch (format) {
      case HostSampleFormat::I8: put(out, scaled<std::int8_t>(v, 127.0)); break;
      case HostSampleFormat::U8:
        // Unsigned formats add the half-range offset to the signed value: 1.0 gives 127 + 128 =
        // 255 and -1.0 gives -127 + 128 = 1.
        put(out, static_cast<std::uint8_t>(scaled<std::int8_t>(v, 127.0) + 128));
        break;
      case HostSampleFormat::I16: put(out, scaled<std::int16_t>(v, 32767.0)); break;
      case HostSampleFormat::U16:
        put(out, static_cast<std::uint16_t>(scaled<std::int16_t>(v, 32767.0) + 32768));
        break;
      // The 24-bit value is written as an int32, so each sample takes four bytes with the sign
      // extended; U24 likewise adds its offset in four bytes, 0.0 giving 0x800000.
      case HostSampleFormat::I24: put(out, scaled<std::int32_t>(v, 8388607.0)); break;
      case HostSampleFormat::U24:
        put(out, static_cast<std::uint32_t>(scaled<std::int32_t>(v, 8388607.0) + 0x800000));
        break;
      case HostSampleFormat::I32: put(out, scaled<std::int32_t>(v, 2147483647.0)); break;
      case HostSampleFormat::U32:
        // Flipping the top bit equals adding 2^31 modulo 2^32: -2147483648 becomes 0 and 0 becomes
        // 0x80000000.
        put(out, static_cast<std::uint32_t>(scaled<std::int32_t>(v, 2147483647.0)) ^ 0x80000000u);
        break;
      case HostSampleFormat::I64: {
        // 64-bit formats do not use scaled: 9223372036854775807.0 rounds to 2^63 as a double, so
        // 1.0 times it would not fit an int64; the value is clamped just below 1.0 and the product
        // truncated toward zero.
        std::int64_t x = std::isnan(v) ? 0 : static_cast<std::int64_t>(std::clamp(static_cast<double>(v), -1.0, 0.999999) * 9223372036854775807.0);
        put(out, x);
        break;
      }
      case HostSampleFormat::U64: {
        std::int64_t x = std::isnan(v) ? 0 : static_cast<std::int64_t>(std::clamp(static_cast<double>(v), -1.0, 0.999999) * 9223372036854775807.0);
        put(out, static_cast<std::uint64_t>(x) ^ 0x8000000000000000ull);
        break;
      }
      case HostSampleFormat::F32: put(out, v); break;
      case HostSampleFormat::F64: put(out, static_cast<double>(v)); break;
      case HostSampleFormat::DsdU8:
      case HostSampleFormat::DsdU16:
      case HostSampleFormat::DsdU32:
        // DSD formats get a fixed filler byte for every byte of the sample rather than an encoding
        // of the value.
        for (std::size_t i = 0; i < host_sample_bytes(format); ++i) out.push_back(0x69);
        break;
    }
  }
  return out;
}

// ---------------------------------------------------------------- streams

struct SimAudioHost::StreamState {
  std::string device_id;
  std::recursive_mutex mu;  // held while a callback runs; the stream may be released inside it
  // False once the stream object is destroyed; run and report then do nothing.
  bool alive = true;
  // Set by the first start; pump, pump_raw and inject_error reach only started streams.
  bool started = false;
  std::thread::id calling;  // the thread inside a callback, if any
  std::unique_ptr<HostDataCallback> data;
  std::unique_ptr<HostErrorCallback> error;
  // Set only for streams built with StreamRoute::FollowsDefault.
  std::optional<DefaultFollower> follower;  // a stream of the default

  // Reports an error whether or not the stream was started.
  void report(HostError e) {
    // The destructor takes this same recursive mutex. A destructor on another thread therefore
    // waits for the callback to return, while one called inside the callback proceeds.
    std::lock_guard lock(mu);
    if (!alive || !error) return;
    calling = std::this_thread::get_id();
    error->on_error(std::move(e));
    calling = {};
    // The callback released the stream; the destructor left the callbacks in place because this
    // thread was inside one, so they are dropped here after it returned.
    if (!alive) {
      data.reset();
      error.reset();
    }
  }

  template <class F>
  bool run(F&& f) {
    std::lock_guard lock(mu);
    if (!alive || !started) return false;
    calling = std::this_thread::get_id();
    f();
    calling = {};
    if (!alive) {
      // Released from inside the callback: drop the callbacks now that it returned.
      data.reset();
      error.reset();
    }
    return true;
  }
};

namespace {
class SimInputStream final : public HostInputStream {
 public:
  SimInputStream(std::shared_ptr<SimAudioHost::StreamState> s,
                 std::shared_ptr<std::atomic<std::size_t>> starts, std::function<void()> on_release)
      : s_(std::move(s)), starts_(std::move(starts)), on_release_(std::move(on_release)) {}
  std::expected<void, HostError> start() override {
    std::lock_guard lock(s_->mu);
    if (!s_->alive) return std::unexpected(HostError{HostErrorKind::StreamInvalidated, "Stream command channel closed"});
    // Only the first start of a stream is counted in the shared counter; starting again is
    // accepted without counting.
    if (!s_->started) ++*starts_;
    s_->started = true;
    return {};
  }
  ~SimInputStream() override {
    // The host's release hold is waited on before the stream is marked dead, so while a hold is
    // on, the stream still receives callbacks.
    on_release_();
    std::lock_guard lock(s_->mu);
    s_->alive = false;
    // A callback object cannot be destroyed while its own method runs, so a release from inside a
    // callback leaves the dropping to run or report.
    if (s_->calling != std::this_thread::get_id()) {
      s_->data.reset();
      s_->error.reset();
    }
  }

 private:
  std::shared_ptr<SimAudioHost::StreamState> s_;
  std::shared_ptr<std::atomic<std::size_t>> starts_;
  std::function<void()> on_release_;
};
}  // namespace

// ---------------------------------------------------------------- host

SimAudioHost::SimAudioHost() = default;
SimAudioHost::~SimAudioHost() = default;

void SimAudioHost::add_device(SimDevice device) {
  {
    std::lock_guard lock(mu_);
    // A device marked default replaces any earlier default; ids are not checked for duplicates.
    if (device.is_default) default_id_ = device.id;
    devices_.push_back(DeviceState{std::move(device)});
  }
  // Followers are told after mu_ is released, because their error callbacks run from there and may
  // call back into the host.
  tell_followers();
}

void SimAudioHost::remove_locked(const std::string& id) {
  // Removes every device with the id and clears the default if it pointed there; streams of the
  // device stay registered.
  std::erase_if(devices_, [&](const DeviceState& d) { return d.device.id == id; });
  if (default_id_ == id) default_id_.reset();
}

void SimAudioHost::remove_device(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    remove_locked(id);
  }
  tell_followers();
}

void SimAudioHost::lose_device(const std::string& id) {
  std::vector<std::shared_ptr<StreamState>> streams;
  {
    std::lock_guard lock(mu_);
    remove_locked(id);
    // The streams are collected under the lock, but they are told of the loss only after it is
    // released.
    streams = streams_of(id);
  }
  // The device's own streams hear DeviceNotAvailable before tell_followers lets the default's
  // streams react.
  for (auto& s : streams) s->report(HostError{HostErrorKind::DeviceNotAvailable, std::nullopt});
  tell_followers();
}

void SimAudioHost::tell_followers() {
  std::vector<std::shared_ptr<StreamState>> streams;
  std::vector<HostEndpoint> endpoints;
  std::optional<std::string> default_id;
  {
    std::lock_guard lock(mu_);
    // The live streams, endpoints and default are copied under mu_, so every follower judges the
    // same picture without the host locked.
    for (const auto& w : streams_) {
      if (auto s = w.lock()) streams.push_back(std::move(s));
    }
    endpoints = endpoints_locked();
    default_id = default_id_;
  }
  for (auto& s : streams) {
    std::optional<HostErrorKind> kind;
    {
      std::lock_guard slock(s->mu);
      // The follower decides from the new default and endpoint list whether the change is an error
      // for its stream; dead streams and streams without a follower are skipped.
      if (s->alive && s->follower) kind = s->follower->on_change(default_id, endpoints);
    }
    // The error goes through report, so it reaches the stream even if it was never started.
    if (kind) s->report(HostError{*kind, std::nullopt});
  }
}

void SimAudioHost::hold_releases(bool hold) {
  {
    std::lock_guard lock(release_hold_->mu);
    release_hold_->held = hold;
  }
  // Notified after the mutex is released; blocked releases recheck `held` and return once it is
  // false.
  release_hold_->cv.notify_all();
}

void SimAudioHost::delay_builds(std::shared_ptr<Clock> clock, std::chrono::nanoseconds delay) {
  std::lock_guard lock(mu_);
  delay_clock_ = std::move(clock);
  build_delay_ = delay;
}

std::string SimAudioHost::resolve(const std::string& endpoint_id) const {
  // An empty endpoint id means the default; without a default the result is an empty id too.
  if (!endpoint_id.empty()) return endpoint_id;
  return default_id_.value_or(std::string());
}

std::size_t SimAudioHost::starts() const { return starts_->load(); }

void SimAudioHost::set_default(const std::optional<std::string>& id) {
  {
    std::lock_guard lock(mu_);
    default_id_ = id;
  }
  tell_followers();
}

void SimAudioHost::set_signal(const std::string& id, SimSignal signal) {
  std::lock_guard lock(mu_);
  for (auto& d : devices_) {
    if (d.device.id == id) {
      // Each device with the id gets the new signal and restarts it at frame 0.
      d.device.signal = std::move(signal);
      d.position = 0;
    }
  }
}

void SimAudioHost::set_config(const std::string& id, HostInputConfig config) {
  std::lock_guard lock(mu_);
  for (auto& d : devices_) {
    if (d.device.id == id) d.device.config = config;
  }
}

void SimAudioHost::fail_listing(std::optional<HostError> error) {
  std::lock_guard lock(mu_);
  listing_fault_ = std::move(error);
}

void SimAudioHost::fail_default_lookup(std::optional<HostError> error) {
  std::lock_guard lock(mu_);
  default_fault_ = std::move(error);
}

void SimAudioHost::fail_config(const std::string& id, std::optional<HostError> error) {
  std::lock_guard lock(mu_);
  for (auto& d : devices_) {
    if (d.device.id == id) d.config_fault = error;
  }
}

void SimAudioHost::fail_build(const std::string& id, std::optional<HostError> error) {
  std::lock_guard lock(mu_);
  for (auto& d : devices_) {
    if (d.device.id == id) d.build_fault = error;
  }
}

std::vector<std::shared_ptr<SimAudioHost::StreamState>> SimAudioHost::streams_of(
    const std::string& id) const {
  std::vector<std::shared_ptr<StreamState>> out;
  for (const auto& w : streams_) {
    if (auto s = w.lock(); s && s->device_id == id) out.push_back(std::move(s));
  }
  return out;
}

std::size_t SimAudioHost::pump(const std::string& id, std::size_t frames, std::size_t packet_frames) {
  std::vector<std::shared_ptr<StreamState>> streams;
  HostInputConfig config;
  SimSignal signal;
  std::uint64_t start = 0;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const DeviceState& d) { return d.device.id == id; });
    if (it == devices_.end()) return 0;
    config = it->device.config;
    signal = it->device.signal;
    // The position is advanced under the lock before generating, so two pumps of the same device
    // get consecutive frame ranges.
    start = it->position;
    it->position += frames;
    streams = streams_of(id);
  }
  // A packet size of 0 delivers all frames in one buffer.
  if (packet_frames == 0) packet_frames = frames;
  std::size_t delivered = 0;
  std::vector<float> values;
  // With 1000 frames at 480 per packet, buffers of 480, 480 and 40 frames go out; with two started
  // streams pump returns 6.
  for (std::size_t done = 0; done < frames; done += packet_frames) {
    std::size_t n = std::min(packet_frames, frames - done);
    values.assign(n * config.channels, 0.0f);
    for (std::size_t f = 0; f < n; ++f) {
      float v = signal_value(signal, start + done + f, config.sample_rate);
      // Every channel carries the same value.
      for (std::size_t c = 0; c < config.channels; ++c) values[f * config.channels + c] = v;
    }
    std::vector<unsigned char> bytes = encode_samples(config.format, values);
    // The buffer points into `bytes`, which lives until the next packet; its count is
    // values.size(), frames times channels.
    HostBuffer buffer{config.format, bytes.data(), values.size()};
    for (auto& s : streams) {
      // Streams that are released or not started are skipped by run and not counted.
      if (s->run([&] {
            if (s->data) s->data->on_data(buffer);
          })) {
        ++delivered;
      }
    }
  }
  return delivered;
}

std::size_t SimAudioHost::pump_raw(const std::string& id, const HostBuffer& buffer) {
  std::vector<std::shared_ptr<StreamState>> streams;
  {
    std::lock_guard lock(mu_);
    streams = streams_of(id);
  }
  std::size_t delivered = 0;
  for (auto& s : streams) {
    if (s->run([&] {
          if (s->data) s->data->on_data(buffer);
        })) {
      ++delivered;
    }
  }
  return delivered;
}

std::size_t SimAudioHost::inject_error(const std::string& id, const HostError& error) {
  std::vector<std::shared_ptr<StreamState>> streams;
  {
    std::lock_guard lock(mu_);
    streams = streams_of(id);
  }
  std::size_t delivered = 0;
  for (auto& s : streams) {
    // Unlike lose_device, which goes through report, an injected error reaches only started
    // streams.
    if (s->run([&] {
          if (s->error) s->error->on_error(error);
        })) {
      ++delivered;
    }
  }
  return delivered;
}

// Counts streams that are alive, started or not; the host mutex is held while each stream mutex is
// taken.
std::size_t SimAudioHost::running_streams(const std::string& id) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (auto& s : streams_of(id)) {
    std::lock_guard slock(s->mu);
    if (s->alive) ++n;
  }
  return n;
}

std::size_t SimAudioHost::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

std::optional<std::uint32_t> SimAudioHost::last_buffer_frames() const {
  std::lock_guard lock(mu_);
  return last_buffer_frames_;
}

std::expected<std::vector<HostEndpoint>, HostError> SimAudioHost::capture_endpoints() {
  std::lock_guard lock(mu_);
  if (listing_fault_) return std::unexpected(*listing_fault_);
  return endpoints_locked();
}

std::vector<HostEndpoint> SimAudioHost::endpoints_locked() const {
  std::vector<HostEndpoint> out;
  for (const auto& d : devices_) out.push_back({d.device.id, d.device.name, d.device.is_monitor});
  return out;
}

std::expected<std::optional<std::string>, HostError> SimAudioHost::default_capture_endpoint() {
  std::lock_guard lock(mu_);
  if (default_fault_) return std::unexpected(*default_fault_);
  return default_id_;
}

std::expected<HostInputConfig, HostError> SimAudioHost::input_config(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  // An empty id is looked up as the default; an unknown device gives DeviceNotAvailable.
  const std::string endpoint_id = resolve(endpoint);
  for (const auto& d : devices_) {
    if (d.device.id != endpoint_id) continue;
    if (d.config_fault) return std::unexpected(*d.config_fault);
    return d.device.config;
  }
  return std::unexpected(HostError{HostErrorKind::DeviceNotAvailable, std::nullopt});
}

std::expected<std::unique_ptr<HostInputStream>, HostError> SimAudioHost::build_input_stream(
    const std::string& endpoint, StreamRoute route, const HostInputConfig& config,
    std::uint32_t buffer_frames, std::unique_ptr<HostDataCallback> data,
    std::unique_ptr<HostErrorCallback> error) {
  std::shared_ptr<Clock> delay_clock;
  std::chrono::nanoseconds delay{0};
  {
    std::lock_guard lock(mu_);
    delay_clock = delay_clock_;
    delay = build_delay_;
  }
  // The delay is slept without mu_ held so other host calls proceed meanwhile; the device is
  // looked up only afterwards, so one removed during the delay fails the build.
  if (delay_clock && delay.count() > 0) delay_clock->sleep_for(delay);
  std::lock_guard lock(mu_);
  const std::string endpoint_id = resolve(endpoint);
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const DeviceState& d) { return d.device.id == endpoint_id; });
  if (it == devices_.end()) {
    return std::unexpected(HostError{HostErrorKind::DeviceNotAvailable, std::nullopt});
  }
  if (it->build_fault) return std::unexpected(*it->build_fault);
  const HostInputConfig& own = it->device.config;
  // The requested config must match the device's exactly, and formats from DsdU8 onward in the
  // enum are refused.
  if (config.channels != own.channels || config.sample_rate != own.sample_rate ||
      config.format != own.format || own.format >= HostSampleFormat::DsdU8) {
    return std::unexpected(HostError{HostErrorKind::UnsupportedConfig, std::nullopt});
  }
  auto state = std::make_shared<StreamState>();
  state->device_id = endpoint_id;
  state->data = std::move(data);
  state->error = std::move(error);
  // A default-following stream remembers the endpoint it resolved to, which for an empty id is the
  // default at build time.
  if (route == StreamRoute::FollowsDefault) state->follower.emplace(endpoint_id);
  // Expired entries are pruned on each build, so streams_ does not keep growing with released
  // streams.
  std::erase_if(streams_, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
  streams_.push_back(state);
  ++builds_;
  // Recorded only when the build succeeds, as is the build count.
  last_buffer_frames_ = buffer_frames;
  return std::unique_ptr<HostInputStream>(std::make_unique<SimInputStream>(
      std::move(state), starts_, [hold = release_hold_] {
        std::unique_lock held_lock(hold->mu);
        hold->cv.wait(held_lock, [&] { return !hold->held; });
      }));
}

}  // namespace korva::platform::sim
