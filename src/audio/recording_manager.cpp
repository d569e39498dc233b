/*
 * Runs the microphone for dictation takes. One capture::Recorder stream is opened, reused or
 * reopened, and each take lends it a RecordingSink holding the VAD detector; the sink gathers
 * samples on the recorder's thread until stopping hands back the sink, its samples and the
 * detector. The detector lives in a slot that is Empty, Ready or Lent, and separate mutexes guard
 * the open flag, the stream, the take state, the channel, the device cache, the slot and the
 * output mute. Generation counters let waiting work (idle close, readiness wait, extra buffer)
 * notice that a later take or a cancel has overtaken it. Setting changes close the stream, apply
 * the change and reopen it.
 */
#include "audio/recording_manager.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "audio/vad_open.h"
#include "audio/wav.h"
#include "audio/wav_reader.h"
#include "capture/host_backend.h"

namespace korva::audio {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::managers::audio";
constexpr std::string_view kActions = "korva_app_lib::actions";
constexpr std::string_view kSinkTarget = "korva_app_lib::audio_toolkit::audio::sink";

// Formats a duration as milliseconds with one decimal: 1,234,567 ns gives "1.2ms".
std::string ms_text(std::chrono::nanoseconds d) {
  return fmt::format("{:.1f}ms", std::chrono::duration<double, std::milli>(d).count());
}

// Renders the previous mute state for log lines as None, Some(true) or Some(false).
std::string opt_bool(const std::optional<bool>& b) {
  if (!b) return "None";
  return *b ? "Some(true)" : "Some(false)";
}

}  // namespace

// Keeps the recorder's text as the message and keeps its kind, with no cause.
MicrophoneError MicrophoneError::recorder(const capture::RecorderError& error) {
  return {error.display(), error.kind(), {}};
}

// The given text becomes the message and the recorder's text becomes the cause; the kind is taken
// from the cause.
MicrophoneError MicrophoneError::wrapping(std::string message, const capture::RecorderError& cause) {
  return {std::move(message), cause.kind(), cause.display()};
}

void pad_short_take(std::vector<float>& samples) {
  // An empty take stays empty. A non-empty take shorter than kShortTakeSamples is zero-padded at
  // the end up to kPaddedTakeSamples.
  if (!samples.empty() && samples.size() < kShortTakeSamples) samples.resize(kPaddedTakeSamples, 0.0f);
}

// ---- sink ------------------------------------------------------------------------

RecordingSink::RecordingSink(Sender<std::monostate> first, RecordingVad v, LevelCallback lc, SampleFeed sf,
                             VadMode mode)
    : first_audio(std::move(first)), vad(std::move(v)), level_callback(std::move(lc)),
      sample_feed(std::move(sf)), vad_mode(mode) {}

void RecordingSink::write(const capture::AudioChunk& chunk) {
  // The first chunk of a take sends one signal, and dropping the sender keeps later chunks from
  // sending again; wait_for_first_audio waits on the other end.
  if (first_audio) {
    (void)first_audio->send(std::monostate{});
    first_audio.reset();
  }
  // frames is clamped to the sample count so the spans below never reach past the chunk.
  const std::size_t frames = std::min<std::size_t>(chunk.frames, chunk.samples.size());
  // The scan runs until any sample that does not equal zero is found, and is then skipped. The
  // test is written as !(x == 0) so that a NaN also counts as sound; stop_recording uses this flag
  // to decide whether a take is silent.
  if (!non_silent) {
    std::size_t n = std::min<std::size_t>(frames * chunk.channels, chunk.samples.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!(chunk.samples[i] == 0.0f)) {
        non_silent = true;
        break;
      }
    }
  }
  std::span<const float> mono = chunk.samples.first(frames);
  // The meter sees every chunk before VAD filtering. The callback runs only when a full 512-sample
  // window has produced levels.
  if (auto l = levels.feed(mono); l && level_callback) level_callback(std::move(*l));
  std::span<const float> kept = mono;
  // With a VAD mode set, the detector's answer decides what happens. An answer holding nothing
  // withholds the chunk, and the feed gets nothing. A filled answer replaces the chunk. No answer
  // keeps the chunk as it came.
  if (vad_mode != 0) {
    auto r = vad.vad->push_frame(mono);
    if (r) {
      if (!r->has_value()) return;
      kept = **r;
    }
  }
  // The take keeps the values its recording file holds, so the live transcription, a batch run of the
  // take and a transcription of the saved file all hear the same samples.
  const std::size_t from = samples.size();
  for (float x : kept) samples.push_back(sample_to_float(wav_sample_from_float(x)));
  // The feed gets only the values this chunk appended, already rounded the way the saved file's
  // values are.
  if (sample_feed) sample_feed(std::span<const float>(samples).subspan(from));
}

// Callable only on an rvalue sink, so callers write std::move(*sink); the detector is moved out.
RecordingVad RecordingSink::into_vad() && { return std::move(vad); }

// ---- manager ---------------------------------------------------------------------

AudioRecordingManager::AudioRecordingManager(RecordingServices services)
    : services_(std::move(services)), clock_(services_.clock ? services_.clock : real_clock()) {}

// Closes a recorder that is still held; the result of the close is ignored.
AudioRecordingManager::~AudioRecordingManager() {
  std::lock_guard lock(recorder_mu_);
  if (stream_.recorder) (void)stream_.recorder->close();
}

// A shared_ptr owner is required because schedule_idle_close takes weak_from_this. Mode, channel
// and AirPods flag are read from settings once here, and an always-on microphone is opened right
// away.
std::shared_ptr<AudioRecordingManager> AudioRecordingManager::create(RecordingServices services) {
  auto m = std::shared_ptr<AudioRecordingManager>(new AudioRecordingManager(std::move(services)));
  settings::AppSettings s = m->services_.get_settings();
  m->mode_ = s.always_on_microphone ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand;
  m->input_channel_ = s.selected_channel;
  m->airpods_mode_ = s.airpods_mode;
  if (s.always_on_microphone) {
    if (auto r = m->start_microphone_stream(); !r) {
      // Start-up goes on without a microphone; the next take opens it.
      log::error(kTarget, "Failed to open the always-on microphone at start-up: {}", r.error());
    }
  }
  return m;
}

// Each accessor copies its field under that field's own mutex.
bool AudioRecordingManager::stream_open() const {
  std::lock_guard lock(stream_open_mu_);
  return stream_open_;
}
MicrophoneMode AudioRecordingManager::mode() const {
  std::lock_guard lock(mode_mu_);
  return mode_;
}
std::optional<std::uint16_t> AudioRecordingManager::input_channel() const {
  std::lock_guard lock(channel_mu_);
  return input_channel_;
}
RecordingState AudioRecordingManager::state() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

// Returns the device id to open, the selected name when that device is absent, and whether the id
// came from the one-entry name-to-id cache. An empty id means the system default. Enumeration runs
// outside cache_mu_.
DeviceResolution AudioRecordingManager::resolve_input_device(const settings::AppSettings& s) {
  // Clamshell mode does not exist on this platform: the clamshell microphone
  // never replaces the selected one.
  if (!s.selected_microphone) {
    log::debug(kTarget, "device resolve: no mic configured -> system default");
    return {};
  }
  const std::string& name = *s.selected_microphone;
  {
    std::lock_guard lock(cache_mu_);
    if (device_cache_ && device_cache_->first == name) {
      log::debug(kTarget, "device resolve: cache hit for '{}'", name);
      return {device_cache_->second, std::nullopt, true};
    }
  }
  auto started = clock().now();
  // Enumeration goes through the injected backend when services provide one.
  auto list = services_.backend ? capture::list_input_devices(*services_.backend) : capture::list_input_devices();
  std::optional<std::string> found;
  if (!list) {
    log::debug(kTarget, "Failed to list devices, using default: {}", list.error().display());
  } else {
    for (const auto& d : *list) {
      // The first device whose name equals the selection and whose id is non-empty wins.
      if (d.name == name && !d.id.empty()) {
        found = d.id;
        break;
      }
    }
  }
  log::debug(kTarget, "device resolve: enumerate={} (found={})", ms_text(clock().now() - started),
             found.has_value());
  if (found) {
    std::lock_guard lock(cache_mu_);
    device_cache_ = std::make_pair(name, *found);
    return {found, std::nullopt, false};
  }
  // missing_selection is set only when the listing succeeded but lacked the name. A failed listing
  // falls back to the default without reporting the microphone as missing.
  return {std::nullopt, list ? std::optional<std::string>(name) : std::nullopt, false};
}

// Returns true only when settings still select the same name and a fresh lookup, with the cache
// cleared, finds an id. That lookup also refills the cache.
bool AudioRecordingManager::selection_is_back(const std::string& missing) {
  settings::AppSettings s = services_.get_settings();
  if (s.selected_microphone != missing) return false;
  clear_device_cache();
  return resolve_input_device(s).device_id.has_value();
}

void AudioRecordingManager::clear_device_cache() {
  std::lock_guard lock(cache_mu_);
  device_cache_.reset();
}

std::expected<std::unique_ptr<capture::Recorder>, capture::RecorderError>
AudioRecordingManager::open_recorder_with_channel(const std::optional<std::string>& device_id,
                                                  std::optional<std::uint16_t> channel, bool /*airpods*/,
                                                  std::size_t frames_per_chunk) {
  // The AirPods flag has no effect on this capture path; it is carried by the
  // manager only.
  capture::RecorderConfig config;
  // frames_per_chunk is the VAD frame size that open_microphone_stream passes in.
  config.frames_per_chunk = frames_per_chunk;
  config.device_id = device_id;
  config.sample_rate = 16000;
  // A configured channel is recorded alone; without one, all input channels are averaged.
  config.channel_selection = channel ? capture::ChannelSelection::single(*channel) : capture::ChannelSelection::average();
  capture::RecorderOptions options;
  options.backend = services_.backend;
  options.spawn = services_.recorder_threads;
  auto r = capture::Recorder::open(config, options);
  // Only an InvalidChannel refusal is retried, once, with averaging. Other errors, and the retry's
  // result, are returned unchanged.
  if (!r && r.error().kind() == capture::RecorderErrorKind::InvalidChannel) {
    log::warn(kTarget, "{}; averaging all input channels instead", r.error().display());
    config.channel_selection = capture::ChannelSelection::average();
    return capture::Recorder::open(config, options);
  }
  return r;
}

std::expected<void, AudioError> AudioRecordingManager::preload_vad() {
  std::lock_guard lock(vad_mu_);
  // A detector is built only from Empty: a Ready one is kept, and a Lent one belongs to a running
  // take. vad_mu_ stays held while build_vad runs.
  if (vad_.kind != VadSlot::Kind::Empty) return {};
  auto built = services_.build_vad(services_.get_settings().vad_backend);
  if (!built) return std::unexpected(built.error());
  vad_.ready = std::move(*built);
  vad_.kind = VadSlot::Kind::Ready;
  return {};
}

// Overwrites whatever the slot holds with this detector and marks the slot Ready.
void AudioRecordingManager::return_vad(RecordingVad v) {
  std::lock_guard lock(vad_mu_);
  vad_.ready = std::move(v);
  vad_.kind = VadSlot::Kind::Ready;
}

// Same as open_microphone_stream, with the error flattened to its display text.
std::expected<void, std::string> AudioRecordingManager::start_microphone_stream() {
  auto opened = open_microphone_stream();
  if (!opened) return std::unexpected(opened.error().display());
  return {};
}

std::expected<void, MicrophoneError> AudioRecordingManager::open_microphone_stream() {
  // stream_open_mu_ is held for the whole call, so opens and stops run one at a time and
  // stream_open_ changes only under it.
  std::lock_guard open_lock(stream_open_mu_);
  if (stream_open_) {
    std::optional<std::string> standing_in_for;
    bool healthy = false;
    {
      std::lock_guard lock(recorder_mu_);
      // Healthy means a recorder exists, it reports no failure, and no take start or stop has
      // marked it failed.
      healthy = stream_.recorder && !stream_.recorder->has_failed() && !stream_.marked_failed;
      standing_in_for = stream_.standing_in_for;
    }
    bool take_running = false;
    {
      std::lock_guard lock(running_mu_);
      take_running = recorder_running_;
    }
    if (healthy && standing_in_for && !take_running && selection_is_back(*standing_in_for)) {
      // A stream kept open on the default microphone goes back to the
      // person's own once it is there again (never under a running take).
      log::info(kTarget, "Selected microphone '{}' is connected again; reopening the stream on it", *standing_in_for);
    } else if (healthy) {
      log::trace(kTarget, "Microphone stream already active");
      return {};
    } else {
      log::warn(kTarget, "Microphone stream failed; reopening");
    }
    release_output_mute();
    // The stream is moved out under recorder_mu_ and closed after that lock is released, because
    // close_recorder takes running_mu_ and may stop a take.
    Stream old;
    {
      std::lock_guard lock(recorder_mu_);
      old = std::move(stream_);
      stream_ = Stream{};
    }
    if (old.recorder) close_recorder(std::move(old));
    stream_open_ = false;
    // The cache is cleared so the reopen enumerates devices again instead of trusting the old id.
    clear_device_cache();
  }
  auto started = clock().now();
  // Any mute still applied is lifted before a stream opens.
  release_output_mute();
  auto s = services_.get_settings();
  auto resolution = resolve_input_device(s);
  auto resolved_at = clock().now();
  // The detector must exist first because its frame size sets the recorder's chunk size.
  if (auto v = preload_vad(); !v) return std::unexpected(MicrophoneError::plain(v.error().display()));
  auto vad_at = clock().now();
  std::size_t frame_size = 0;
  {
    std::lock_guard lock(vad_mu_);
    // While a take holds the detector, the frame size noted when it was lent is used.
    if (vad_.kind == VadSlot::Kind::Ready) frame_size = vad_.ready->vad->frame_size();
    else if (vad_.kind == VadSlot::Kind::Lent) frame_size = vad_.lent_frame_size;
    else
      return std::unexpected(
          MicrophoneError::plain("internal error: entered unreachable code: preload_vad just loaded it"));
  }
  auto channel = input_channel();
  bool airpods = airpods_mode_.load();
  auto opened = open_recorder_with_channel(resolution.device_id, channel, airpods, frame_size);
  // Only a cached id is retried: the cache is dropped and the name is looked up once more. A
  // failure on a freshly enumerated id is returned at once.
  if (!opened && resolution.from_cache) {
    log::warn(kTarget, "Recorder open failed ({}); re-resolving device and retrying once", opened.error().display());
    clear_device_cache();
    resolution = resolve_input_device(s);
    opened = open_recorder_with_channel(resolution.device_id, channel, airpods, frame_size);
  }
  if (!opened) return std::unexpected(MicrophoneError::recorder(opened.error()));
  log::debug(kTarget, "mic stream breakdown: device_resolve={} vad_ensure={} open={}", ms_text(resolved_at - started),
             ms_text(vad_at - resolved_at), ms_text(clock().now() - vad_at));
  {
    std::lock_guard lock(recorder_mu_);
    stream_.recorder = std::move(*opened);
    stream_.marked_failed = false;
    // standing_in_for records the absent selection so that a later open can move back to that
    // device once selection_is_back reports it.
    stream_.standing_in_for = resolution.missing_selection;
  }
  stream_open_ = true;
  if (resolution.missing_selection) {
    // The choice is the person's and stays stored: a microphone unplugged for
    // a moment is used again once it is back. Until then the default one
    // records, and the person is told which device is missing.
    log::warn(kTarget, "Selected microphone '{}' is not connected; recording from the default microphone for now",
              *resolution.missing_selection);
    if (services_.microphone_missing) services_.microphone_missing(*resolution.missing_selection);
  } else if (services_.microphone_present) {
    services_.microphone_present();
  }
  log::info(kTarget, "Microphone stream initialized in {}", ms_text(clock().now() - started));
  return {};
}

void AudioRecordingManager::stop_microphone_stream() {
  // A closed stream makes this a no-op. Otherwise the mute is lifted and the recorder is closed
  // outside recorder_mu_.
  std::lock_guard open_lock(stream_open_mu_);
  if (!stream_open_) return;
  release_output_mute();
  Stream old;
  {
    std::lock_guard lock(recorder_mu_);
    old = std::move(stream_);
    stream_ = Stream{};
  }
  if (old.recorder) close_recorder(std::move(old));
  stream_open_ = false;
  log::debug(kTarget, "Microphone stream stopped");
}

void AudioRecordingManager::close_recorder(Stream stream) {
  // A take still running on this recorder is stopped first and its samples are discarded; that
  // stop also returns the detector to the slot. A failed close is only logged.
  std::lock_guard lock(running_mu_);
  if (recorder_running_) {
    (void)stop_recording(stream);
    recorder_running_ = false;
  }
  if (auto r = stream.recorder->close(); !r) log::warn(kTarget, "Closing the microphone failed: {}", r.error().display());
  stream.recorder.reset();
}

void AudioRecordingManager::schedule_idle_close() {
  // g is the counter's new value. Any later increment, from start_take, a mode change, a settings
  // reopen or another schedule, turns this close into a no-op. For example, scheduled with g = 5,
  // a take started during the delay raises the counter to 6, and the woken thread leaves the
  // stream open.
  std::uint64_t g = idle_close_generation_.fetch_add(1) + 1;
  // The thread holds only a weak pointer, so the manager may be destroyed during the delay; the
  // thread then does nothing.
  std::weak_ptr<AudioRecordingManager> weak = weak_from_this();
  auto clock = clock_;
  std::thread([weak, g, clock] {
    // An exception escaping a detached std::thread would call std::terminate, so any exception is
    // swallowed.
    try {
      clock->sleep_for(kIdleCloseDelay);
      auto m = weak.lock();
      if (!m) return;
      // state_mu_ is taken before stop_microphone_stream takes stream_open_mu_, the same order
      // start_take uses.
      std::lock_guard lock(m->state_mu_);
      if (m->idle_close_generation_.load() == g && m->state_.kind == RecordingState::Kind::Idle) {
        log::info(kTarget, "Closing idle microphone stream after {}", "30s");
        m->stop_microphone_stream();
      }
    } catch (...) {
    }
  }).detach();
}

// ---- mute ------------------------------------------------------------------------

void AudioRecordingManager::release_mute_locked() {
  // The caller holds mute_mu_. This unmutes only what apply_output_mute muted: an output already
  // muted before (prev_muted true) stays muted, while one that was unmuted or in an unknown state
  // is unmuted.
  if (mute_.applied) {
    if (mute_.prev_muted != std::optional<bool>(true) && services_.output)
      (void)services_.output->set_default_output_muted(false);
    mute_.applied = false;
  }
}

void AudioRecordingManager::release_output_mute() {
  std::lock_guard lock(mute_mu_);
  release_mute_locked();
}

// Same release as release_output_mute, plus a log line showing the restored state.
void AudioRecordingManager::restore_output_mute() {
  std::lock_guard lock(mute_mu_);
  release_mute_locked();
  log::debug(kTarget, "Mute removed (restored prev_muted={})", opt_bool(mute_.prev_muted));
}

void AudioRecordingManager::apply_output_mute() {
  // Locks are taken as stream_open_mu_ then mute_mu_, the same order open_microphone_stream uses.
  // Muting happens once per open stream, and the prior state, which is unknown without an output
  // service, is kept for the release.
  std::lock_guard open_lock(stream_open_mu_);
  std::lock_guard lock(mute_mu_);
  if (mute_.applied || !stream_open_) return;
  mute_.prev_muted = services_.output ? services_.output->default_output_muted() : std::nullopt;
  if (services_.output) (void)services_.output->set_default_output_muted(true);
  mute_.applied = true;
  log::debug(kTarget, "Mute applied (prev_muted={})", opt_bool(mute_.prev_muted));
}

// ---- takes -----------------------------------------------------------------------

std::expected<TakeStart, MicrophoneError> AudioRecordingManager::start_take(const std::string& binding_id,
                                                                           VadMode vad_mode) {
  // state_mu_ stays held for the whole start, so a second start or a setting change waits and then
  // finds the take already Recording.
  std::lock_guard state_lock(state_mu_);
  if (state_.kind != RecordingState::Kind::Idle) return std::unexpected(MicrophoneError::plain("Already recording"));
  // Cancels any pending idle close before the stream is needed.
  idle_close_generation_.fetch_add(1);
  std::optional<Receiver<std::monostate>> ready;
  // At most two passes are made: a refused start marks the stream failed, so the second pass's
  // open_microphone_stream reopens it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto r = open_microphone_stream(); !r) {
      log::error(kTarget, "Failed to open microphone stream: {}", r.error().display());
      return std::unexpected(r.error());
    }
    auto [tx, rx] = channel<std::monostate>();
    {
      std::lock_guard lock(vad_mu_);
      // A detector still Lent means the previous take never gave it back; the slot is emptied so
      // preload_vad builds a new one.
      if (vad_.kind == VadSlot::Kind::Lent) {
        log::warn(kTarget, "The last recording did not return its VAD detector; reloading it");
        vad_ = VadSlot{};
      }
    }
    if (auto v = preload_vad(); !v) return std::unexpected(MicrophoneError::plain(v.error().display()));
    RecordingVad detector;
    {
      std::lock_guard lock(vad_mu_);
      if (vad_.kind != VadSlot::Kind::Ready) return std::unexpected(MicrophoneError::plain("VAD is not available"));
      // The detector moves into the sink, and the slot keeps only its frame size for opens during
      // the take.
      detector = std::move(*vad_.ready);
      vad_.ready.reset();
      vad_.kind = VadSlot::Kind::Lent;
      vad_.lent_frame_size = detector.vad->frame_size();
    }
    if (vad_mode != 0) {
      // Mode 2 uses the long hangover and any other non-zero mode the short one. Mode 0 leaves the
      // detector untouched, and the sink skips it.
      detector.vad->set_hangover_frames(vad_mode == 2 ? detector.long_hangover_frames
                                                      : detector.short_hangover_frames);
      detector.vad->reset();
    }
    auto sink = std::make_unique<RecordingSink>(std::move(tx), std::move(detector), services_.level_callback,
                                                services_.sample_feed, vad_mode);
    // recorder_mu_ is held until the pass ends, so the stream cannot be swapped between the check
    // and the start.
    std::lock_guard lock(recorder_mu_);
    if (!stream_.recorder) {
      return_vad(std::move(*sink).into_vad());
      return std::unexpected(MicrophoneError::plain("Recorder not available"));
    }
    auto started = stream_.recorder->start(std::move(sink));
    if (started) {
      ready.emplace(std::move(rx));
      break;
    }
    // A refused start hands the sink back with the detector in it.
    if (auto* back = static_cast<RecordingSink*>(started.error().sink.get())) return_vad(std::move(*back).into_vad());
    const auto& err = started.error().error;
    // AlreadyRecording fails at once, without marking the stream or retrying.
    if (err.kind() == capture::RecorderErrorKind::AlreadyRecording)
      return std::unexpected(MicrophoneError::wrapping("Failed to start recorder", err));
    // The stream stays marked failed, so that a refusal of the second attempt
    // makes the next take reopen it as well.
    stream_.marked_failed = true;
    if (attempt == 0) {
      log::warn(kTarget, "Microphone failed before this recording ({}); reopening", err.display());
      continue;
    }
    return std::unexpected(MicrophoneError::wrapping("Failed to start recorder", err));
  }
  // The take id is the counter's new value. wait_for_first_audio compares against it, and
  // finish_take and cancel_take raise the counter.
  std::uint64_t take = take_generation_.fetch_add(1) + 1;
  {
    std::lock_guard lock(running_mu_);
    recorder_running_ = true;
  }
  state_ = RecordingState{RecordingState::Kind::Recording, binding_id};
  is_recording_ = true;
  log::debug(kTarget, "Recording requested for binding {}", binding_id);
  return TakeStart{std::move(*ready), take};
}

// The stream must hold a recorder. On a failed stop, the slot is emptied so preload_vad builds a
// new detector, and no samples are returned. Only errors other than NotRecording mark the stream
// failed.
std::vector<float> AudioRecordingManager::stop_recording(Stream& stream) {
  auto stopped = stream.recorder->stop();
  if (!stopped) {
    log::error(kTarget, "Failed to stop recording: {}", stopped.error().display());
    last_take_silent_ = false;
    if (stopped.error().kind() != capture::RecorderErrorKind::NotRecording) stream.marked_failed = true;
    std::lock_guard lock(vad_mu_);
    vad_ = VadSlot{};
    return {};
  }
  using Kind = capture::EndReason::Kind;
  const auto& end = stopped->end;
  // A microphone failure mid-take keeps the samples gathered so far but marks the stream, so the
  // next open replaces it.
  if (end.kind == Kind::Failed) {
    stream.marked_failed = true;
    log::warn(kTarget, "Recording cut short by a microphone failure; keeping the audio before it: {}",
              end.error ? end.error->display() : std::string());
  } else if (end.kind == Kind::SinkPanicked) {
    log::error(kTarget, "Recording cut short; audio processing panicked: {}", end.panic);
  }
  if (stopped->dropped_frames != 0)
    log::warn(kTarget, "Recording completed after dropping {} microphone frames", stopped->dropped_frames);
  auto* sink = static_cast<RecordingSink*>(stopped->sink.get());
  if (sink->vad_mode != 0) {
    if (auto st = sink->vad.vad->smoothing_state()) {
      // Withheld time is frames × frame size × 1000 / 16000 ms; for example, 10 frames of 512
      // samples gives 320 ms.
      log::debug(kSinkTarget,
                 "VAD at stop: withheld tail {} frames (~{}ms, {} voiced), in_speech={}, onset_counter={}, "
                 "hangover_counter={}",
                 st->withheld_frames, st->withheld_frames * sink->vad.vad->frame_size() * 1000 / 16000,
                 st->withheld_voiced_frames, st->in_speech, st->onset_counter, st->hangover_counter);
    }
  }
  // A take is silent only when audio did arrive (the first-audio sender was used) and every sample
  // was zero. A take that received no chunk at all is not silent.
  bool silent = !sink->first_audio.has_value() && !sink->non_silent;
  std::vector<float> samples = std::move(sink->samples);
  return_vad(std::move(*sink).into_vad());
  last_take_silent_ = silent;
  return samples;
}

void AudioRecordingManager::end_stream_after_take() {
  // Only OnDemand closes after a take: after kIdleCloseDelay when lazy_stream_close is set,
  // otherwise at once. AlwaysOn keeps the stream open.
  if (mode() == MicrophoneMode::OnDemand) {
    if (services_.get_settings().lazy_stream_close) schedule_idle_close();
    else stop_microphone_stream();
  }
}

std::optional<std::vector<float>> AudioRecordingManager::finish_take(const std::string& binding_id,
                                                                     std::uint64_t observed) {
  // The counter is raised first so that a readiness wait still pending for this take skips its
  // sound and mute.
  take_generation_.fetch_add(1);
  {
    std::lock_guard lock(state_mu_);
    // Only the binding that started the take may stop it; otherwise nothing changes. Stopping
    // keeps new takes out during the extra buffer and the stop.
    if (state_.kind != RecordingState::Kind::Recording || state_.binding_id != binding_id) return std::nullopt;
    state_.kind = RecordingState::Kind::Stopping;
  }
  std::uint64_t extra = services_.get_settings().extra_recording_buffer_ms;
  if (extra > 0) {
    log::debug(kTarget, "Extra recording buffer: sleeping {}ms before stopping", extra);
    auto until = clock().now() + std::chrono::milliseconds(extra);
    // The buffer is slept in slices of at most 25 ms, checking for a cancel between slices; for
    // example, 60 ms sleeps 25, 25 and 10. A cancel ends the wait early, but the recorder is still
    // stopped below.
    for (;;) {
      if (cancel_generation_.load() != observed) {
        log::debug(kTarget, "Recording stop cancelled during extra buffer");
        break;
      }
      auto now = clock().now();
      if (now >= until) break;
      clock().sleep_for(std::min<std::chrono::nanoseconds>(until - now, std::chrono::milliseconds(25)));
    }
  }
  std::vector<float> samples;
  {
    std::lock_guard lock(recorder_mu_);
    // Without a recorder the take yields no samples and is not counted as silent.
    if (!stream_.recorder) {
      log::error(kTarget, "Recorder not available");
      last_take_silent_ = false;
    } else {
      samples = stop_recording(stream_);
    }
  }
  {
    std::lock_guard lock(running_mu_);
    recorder_running_ = false;
  }
  {
    // The state returns to Idle whether or not the stop succeeded.
    std::lock_guard lock(state_mu_);
    state_ = RecordingState{};
    is_recording_ = false;
  }
  end_stream_after_take();
  // observed is the caller's earlier reading of cancel_generation_. Any cancel since then,
  // including one that arrived while Stopping, discards the samples here.
  if (cancel_generation_.load() != observed) {
    log::debug(kTarget, "Recording stop cancelled; discarding captured samples");
    return std::nullopt;
  }
  pad_short_take(samples);
  return samples;
}

bool AudioRecordingManager::cancel_take() {
  // Both counters rise before state_mu_ is taken, so a finish_take in its extra buffer or final
  // check sees the cancel without waiting for the lock. Returns whether a take was running at the
  // time of the call.
  bool was_recording = is_recording_.load();
  take_generation_.fetch_add(1);
  cancel_generation_.fetch_add(1);
  std::unique_lock lock(state_mu_);
  switch (state_.kind) {
    case RecordingState::Kind::Recording: {
      state_ = RecordingState{};
      is_recording_ = false;
      // state_mu_ is released before recorder_mu_ is taken, and the stopped samples are discarded.
      lock.unlock();
      {
        std::lock_guard rl(recorder_mu_);
        if (stream_.recorder) (void)stop_recording(stream_);
      }
      {
        std::lock_guard rl(running_mu_);
        recorder_running_ = false;
      }
      end_stream_after_take();
      break;
    }
    case RecordingState::Kind::Stopping:
      // finish_take owns this stop, and the raised cancel counter makes it discard the samples.
      log::debug(kTarget, "Cancellation requested while recording is stopping");
      break;
    case RecordingState::Kind::Idle:
      break;
  }
  return was_recording;
}

void AudioRecordingManager::wait_for_first_audio(TakeStart start) {
  // Blocks until the sink's first chunk signals, and returns if the sender goes away instead. Each
  // later step checks the take id again, so a take stopped or cancelled in the meantime gets no
  // ready event, start sound or mute; muting waits until audio is flowing.
  if (!start.ready.recv()) {
    log::debug(kActions, "Microphone readiness wait ended without receiving samples");
    return;
  }
  if (take_generation_.load() != start.take) {
    log::debug(kActions, "Microphone became ready for an inactive recording");
    return;
  }
  log::debug(kActions, "Microphone is receiving samples; recording is ready");
  if (services_.overlay_enabled && services_.overlay_enabled() && services_.emit_recording_ready)
    services_.emit_recording_ready();
  if (take_generation_.load() == start.take) {
    auto s = services_.get_settings();
    if (s.audio_feedback && services_.play_start_sound) services_.play_start_sound(s.sound_theme);
  }
  if (take_generation_.load() == start.take) {
    if (services_.get_settings().mute_while_recording) apply_output_mute();
  }
}

void cancel_current_operation(AudioRecordingManager& manager, const CancelSteps& steps) {
  constexpr std::string_view kUtils = "korva_app_lib::utils";
  // Steps run in this fixed order, and any of them may be absent. The take is cancelled before the
  // feed, engine request, tray and overlay are touched, and the coordinator learns whether a take
  // was running; a false answer from it means its channel is closed.
  log::info(kUtils, "Initiating operation cancellation...");
  if (steps.unregister_cancel_shortcut) steps.unregister_cancel_shortcut();
  bool was_recording = manager.cancel_take();
  if (steps.close_stream_feed) steps.close_stream_feed();
  if (steps.cancel_engine_request) steps.cancel_engine_request();
  if (steps.sync_tray_idle) steps.sync_tray_idle();
  if (steps.hide_overlay) steps.hide_overlay();
  if (steps.maybe_unload_immediately) steps.maybe_unload_immediately();
  if (steps.tell_coordinator && !steps.tell_coordinator(was_recording))
    log::warn("korva_app_lib::transcription_coordinator", "Transcription coordinator channel closed");
  log::info(kUtils, "Operation cancellation completed - returned to idle state");
}

// ---- settings changes -------------------------------------------------------------

std::expected<void, std::string> AudioRecordingManager::reopen_around(const std::function<void()>& change,
                                                                      const std::function<void()>& undo) {
  // With no open stream, the change is only applied, and the next open picks it up.
  if (!stream_open()) {
    change();
    return {};
  }
  // Cancels a pending idle close that would otherwise close the reopened stream.
  idle_close_generation_.fetch_add(1);
  stop_microphone_stream();
  change();
  auto r = start_microphone_stream();
  // On failure the undo restores the old value, but the stream stays closed and the error goes
  // back to the caller.
  if (!r && undo) undo();
  return r;
}

std::expected<void, std::string> AudioRecordingManager::set_airpods_mode(bool enabled) {
  // state_mu_ is held through the reopen, so no take starts in between.
  std::lock_guard lock(state_mu_);
  if (state_.kind != RecordingState::Kind::Idle)
    return std::unexpected(std::string("Cannot change AirPods mode while recording"));
  bool previous = airpods_mode_.load();
  // exchange records the value actually replaced, and the undo puts that value back.
  return reopen_around([&] { previous = airpods_mode_.exchange(enabled); },
                       [&] { airpods_mode_.store(previous); });
}

std::expected<void, std::string> AudioRecordingManager::set_input_channel(std::optional<std::uint16_t> channel) {
  std::lock_guard lock(state_mu_);
  if (state_.kind != RecordingState::Kind::Idle)
    return std::unexpected(std::string("Cannot change the input channel while recording"));
  std::optional<std::uint16_t> previous;
  // The previous channel is read inside the change so that the undo restores exactly what was
  // replaced.
  return reopen_around(
      [&] {
        std::lock_guard cl(channel_mu_);
        previous = input_channel_;
        input_channel_ = channel;
      },
      [&] {
        std::lock_guard cl(channel_mu_);
        input_channel_ = previous;
      });
}

std::expected<void, std::string> AudioRecordingManager::switch_microphone() {
  // Dropping the cache makes the reopen look up the selected name again; there is nothing to undo.
  clear_device_cache();
  return reopen_around([] {}, nullptr);
}

std::expected<void, std::string> AudioRecordingManager::update_mode(MicrophoneMode next) {
  MicrophoneMode current = mode();
  // AlwaysOn opens the stream now, and a failed open returns before mode_ changes. OnDemand closes
  // the stream now only when no take is running; otherwise end_stream_after_take reads the stored
  // mode when the take ends.
  if (current != next) {
    if (next == MicrophoneMode::AlwaysOn) {
      idle_close_generation_.fetch_add(1);
      if (auto r = start_microphone_stream(); !r) return r;
    } else {
      bool idle;
      {
        std::lock_guard lock(state_mu_);
        idle = state_.kind == RecordingState::Kind::Idle;
      }
      if (idle) {
        idle_close_generation_.fetch_add(1);
        stop_microphone_stream();
      }
    }
  }
  std::lock_guard lock(mode_mu_);
  mode_ = next;
  return {};
}

std::expected<void, std::string> AudioRecordingManager::set_vad_backend(settings::VadBackend backend) {
  std::lock_guard lock(state_mu_);
  if (state_.kind != RecordingState::Kind::Idle)
    return std::unexpected(std::string("Cannot change the VAD backend while recording"));
  // The new detector is built first; if building fails, nothing else changes.
  auto built = services_.build_vad(backend);
  if (!built) return std::unexpected(built.error().display());
  bool was_open = stream_open();
  idle_close_generation_.fetch_add(1);
  if (was_open) stop_microphone_stream();
  VadSlot previous;
  {
    std::lock_guard vl(vad_mu_);
    previous = std::move(vad_);
    // The new detector goes in as Ready. lent_frame_size matters only while the slot is Lent, so 0
    // is stored.
    vad_ = VadSlot{VadSlot::Kind::Ready, std::move(*built), 0};
  }
  std::string name = std::string(vad_backend_name(backend));
  if (was_open) {
    // If reopening with the new detector fails, the previous slot is put back and the stream is
    // reopened with it. The first error is returned either way, and a second failure is only
    // logged.
    if (auto r = start_microphone_stream(); !r) {
      {
        std::lock_guard vl(vad_mu_);
        vad_ = std::move(previous);
      }
      if (auto again = start_microphone_stream(); !again)
        log::error(kTarget, "Failed to restore microphone stream after VAD backend change failed: {}", again.error());
      return std::unexpected(fmt::format("Failed to reopen microphone with {} VAD: {}", name, r.error()));
    }
  }
  log::info(kTarget, "VAD backend changed to {}", name);
  return {};
}

}  // namespace korva::audio
