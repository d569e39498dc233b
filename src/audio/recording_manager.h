// The one owner of the microphone: keeps the capture stream open or closed by
// the microphone mode, lends its voice-activity detector to each take, mutes the
// system output during a take when asked to, and closes an idle stream later.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/error.h"
#include "audio/level_meter.h"
#include "audio/vad.h"
#include "base/channel.h"
#include "base/clock.h"
#include "capture/backend.h"
#include "capture/recorder.h"
#include "platform/audio_output.h"
#include "settings/app_settings.h"

namespace korva::audio {

inline constexpr std::chrono::seconds kIdleCloseDelay{30};
inline constexpr std::size_t kShortTakeSamples = 16000;
inline constexpr std::size_t kPaddedTakeSamples = 20000;

using LevelCallback = std::function<void(std::vector<float>)>;
using SampleFeed = std::function<void(std::span<const float>)>;

// What the manager needs of the program around it.
struct RecordingServices {
  std::function<settings::AppSettings()> get_settings;
  // Reads, changes and stores the whole record.
  std::function<void(const std::function<void(settings::AppSettings&)>&)> update_settings;
  // An event to every window.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit_all;
  // Posts "recording-ready" to the overlay (called only when it is enabled).
  std::function<void()> emit_recording_ready;
  std::function<bool()> overlay_enabled;
  // Plays the start sound of a theme and returns when it has finished.
  std::function<void(settings::SoundTheme)> play_start_sound;
  std::shared_ptr<platform::AudioOutput> output;
  std::function<std::expected<RecordingVad, AudioError>(settings::VadBackend)> build_vad;
  std::shared_ptr<capture::CaptureBackend> backend;  // empty: the process-wide one
  // Starts the threads of each recorder opened; empty: plain named threads.
  capture::ThreadSpawner recorder_threads;
  std::shared_ptr<Clock> clock;  // the manager's waits (not the recorder's); empty: the real clock
  LevelCallback level_callback;
  SampleFeed sample_feed;
  // The selected microphone (named) is not connected, and the stream opened
  // on the system's default microphone instead; the choice itself is kept.
  std::function<void(const std::string& missing)> microphone_missing;
  // A stream opened with no selected microphone missing (again).
  std::function<void()> microphone_present;
};

enum class MicrophoneMode : std::uint8_t { AlwaysOn = 0, OnDemand = 1 };

struct RecordingState {
  enum class Kind { Idle, Recording, Stopping } kind = Kind::Idle;
  std::string binding_id;
};

struct DeviceResolution {
  std::optional<std::string> device_id;
  std::optional<std::string> missing_selection;
  bool from_cache = false;
};

// Why the microphone could not be opened or a take not started: the text the
// person is shown, the recorder error it is or wraps (its kind tells a missing
// or refused microphone from other failures), and that error's text for logs.
struct MicrophoneError {
  std::string message;
  std::optional<capture::RecorderErrorKind> recorder_kind;
  std::string cause;  // empty when the message is the whole story

  static MicrophoneError plain(std::string message) { return {std::move(message), std::nullopt, {}}; }
  // The recorder error itself.
  static MicrophoneError recorder(const capture::RecorderError& error);
  // A failure of our own caused by a recorder error.
  static MicrophoneError wrapping(std::string message, const capture::RecorderError& cause);

  const std::string& display() const { return message; }
  std::string display_chain() const { return cause.empty() ? message : message + ": " + cause; }
};

struct TakeStart {
  Receiver<std::monostate> ready;
  std::uint64_t take = 0;
};

// 0: no gating; 1: gating with the short hangover; 2: with the long hangover.
using VadMode = std::uint8_t;

class RecordingSink;

class AudioRecordingManager : public std::enable_shared_from_this<AudioRecordingManager> {
 public:
  // Builds the manager. An always-on stream that cannot be opened is logged and
  // left closed; the next take opens it.
  static std::shared_ptr<AudioRecordingManager> create(RecordingServices services);
  ~AudioRecordingManager();

  // --- stream ---
  std::expected<void, std::string> start_microphone_stream();
  // The same, keeping the recorder error behind a failed open.
  std::expected<void, MicrophoneError> open_microphone_stream();
  void stop_microphone_stream();
  void schedule_idle_close();
  std::expected<void, AudioError> preload_vad();
  void return_vad(RecordingVad vad);
  DeviceResolution resolve_input_device(const settings::AppSettings& settings);
  void clear_device_cache();

  // --- mute ---
  void release_output_mute();
  void restore_output_mute();
  void apply_output_mute();

  // --- takes ---
  // Starts the recorder for a take. "Already recording" while one runs; a
  // recorder that refuses is reopened once (unless it is already recording),
  // and refusing again fails with "Failed to start recorder".
  std::expected<TakeStart, MicrophoneError> start_take(const std::string& binding_id, VadMode vad_mode);
  std::optional<std::vector<float>> finish_take(const std::string& binding_id,
                                                std::uint64_t observed_cancel_generation);
  bool cancel_take();
  // Body of the readiness thread of a take.
  void wait_for_first_audio(TakeStart start);

  // --- settings changes ---
  std::expected<void, std::string> set_airpods_mode(bool enabled);
  std::expected<void, std::string> set_input_channel(std::optional<std::uint16_t> channel);
  std::expected<void, std::string> switch_microphone();
  std::expected<void, std::string> update_mode(MicrophoneMode mode);
  std::expected<void, std::string> set_vad_backend(settings::VadBackend backend);

  // --- flags and counters ---
  bool is_recording() const { return is_recording_.load(); }
  bool last_take_silent() const { return last_take_silent_.load(); }
  std::uint64_t cancel_generation() const { return cancel_generation_.load(); }
  std::uint64_t take_generation() const { return take_generation_.load(); }
  std::uint64_t idle_close_generation() const { return idle_close_generation_.load(); }
  void advance_take_generation() { take_generation_.fetch_add(1); }
  bool stream_open() const;
  MicrophoneMode mode() const;
  std::optional<std::uint16_t> input_channel() const;
  bool airpods_mode() const { return airpods_mode_.load(); }
  RecordingState state() const;
  const RecordingServices& services() const { return services_; }

 private:
  struct VadSlot {
    enum class Kind { Empty, Ready, Lent } kind = Kind::Empty;
    std::optional<RecordingVad> ready;
    std::size_t lent_frame_size = 0;
  };
  struct MuteState {
    bool applied = false;
    std::optional<bool> prev_muted;
  };
  struct Stream {
    std::unique_ptr<capture::Recorder> recorder;
    bool marked_failed = false;  // the manager's own failure mark
    // The selected microphone this stream stands in for while it is away.
    std::optional<std::string> standing_in_for;
  };

  explicit AudioRecordingManager(RecordingServices services);
  std::expected<std::unique_ptr<capture::Recorder>, capture::RecorderError> open_recorder_with_channel(
      const std::optional<std::string>& device_id, std::optional<std::uint16_t> channel, bool airpods,
      std::size_t frames_per_chunk);
  void close_recorder(Stream stream);
  std::vector<float> stop_recording(Stream& stream);
  void release_mute_locked();
  std::expected<void, std::string> reopen_around(const std::function<void()>& change,
                                                 const std::function<void()>& undo);
  void end_stream_after_take();
  // Whether the microphone a stand-in stream replaces is still the selected
  // one and is listed again.
  bool selection_is_back(const std::string& missing);
  Clock& clock() const { return *clock_; }

  RecordingServices services_;
  std::shared_ptr<Clock> clock_;
  mutable std::mutex state_mu_;
  RecordingState state_;
  mutable std::mutex mode_mu_;
  MicrophoneMode mode_ = MicrophoneMode::OnDemand;
  mutable std::mutex recorder_mu_;
  Stream stream_;
  std::mutex vad_mu_;
  VadSlot vad_;
  mutable std::mutex channel_mu_;
  std::optional<std::uint16_t> input_channel_;
  std::atomic<bool> airpods_mode_{false};
  mutable std::mutex stream_open_mu_;
  bool stream_open_ = false;
  std::mutex running_mu_;
  bool recorder_running_ = false;
  std::mutex mute_mu_;
  MuteState mute_;
  std::atomic<std::uint64_t> idle_close_generation_{0};
  std::atomic<std::uint64_t> cancel_generation_{0};
  std::atomic<bool> is_recording_{false};
  std::atomic<std::uint64_t> take_generation_{0};
  std::mutex cache_mu_;
  std::optional<std::pair<std::string, std::string>> device_cache_;
  std::atomic<bool> last_take_silent_{false};
};

// The per-take receiver of microphone chunks.
class RecordingSink final : public capture::Sink {
 public:
  RecordingSink(Sender<std::monostate> first_audio, RecordingVad vad, LevelCallback level_callback,
                SampleFeed sample_feed, VadMode vad_mode);
  void write(const capture::AudioChunk& chunk) override;
  RecordingVad into_vad() &&;

  std::optional<Sender<std::monostate>> first_audio;
  LevelVisualizer levels;
  std::vector<float> samples;
  RecordingVad vad;
  LevelCallback level_callback;
  SampleFeed sample_feed;
  bool non_silent = false;
  VadMode vad_mode = 0;
};

// What a cancel reaches beyond the manager; every step is optional.
struct CancelSteps {
  std::function<void()> unregister_cancel_shortcut;
  std::function<void()> close_stream_feed;
  std::function<void()> cancel_engine_request;
  std::function<void()> sync_tray_idle;
  std::function<void()> hide_overlay;
  std::function<void()> maybe_unload_immediately;  // reason "cancellation"
  // Sends Cancel {was_recording} to the coordinator; false when its channel is
  // closed. Empty when no coordinator is registered.
  std::function<bool(bool was_recording)> tell_coordinator;
};

// Cancels whatever runs: the take, live transcription, the engine request.
void cancel_current_operation(AudioRecordingManager& manager, const CancelSteps& steps);

// Extends a take of 1 to 15999 samples with zeros to 20000 samples.
void pad_short_take(std::vector<float>& samples);

}  // namespace korva::audio
