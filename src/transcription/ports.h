// What the transcription manager needs from its neighbours, kept narrow so that
// the manager can be built and tested on its own: the engine thread's commands,
// the model registry, the application's services, the voice-activity gate, the
// pause cutter of long audio and the in-process language detector.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/channel.h"
#include "catalog/model_info.h"
#include "catalog/model_state.h"
#include "engine/protocol/records.h"
#include "engine/protocol/request.h"
#include "engine/protocol/response.h"
#include "settings/app_settings.h"

namespace korva::transcription {

// What a model load asks the engine for.
struct LoadSpec {
  std::filesystem::path path;
  engine::DeviceSelector device;
  engine::ComputeBackend backend = engine::ComputeBackend::Auto;
  bool operator==(const LoadSpec&) const = default;
};

// The failure of one engine request as the engine thread answers it.
struct EngineRunError {
  enum class Kind { Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Failed

  static EngineRunError cancelled() { return {Kind::Cancelled, {}}; }
  static EngineRunError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  bool operator==(const EngineRunError&) const = default;
};

// One fed chunk of a live stream as the worker answered it.
struct StreamFeedUpdate {
  std::optional<engine::StreamText> text;
  std::chrono::nanoseconds compute{};
  engine::StreamUpdate update;
};

// The answer to a stream's finalize.
struct StreamFinalized {
  engine::StreamText text;
  std::optional<std::string> language;
  std::chrono::nanoseconds compute{};
  engine::StreamUpdate update;
};

// What a stream start hands the engine thread: the flag the live thread sets
// when it gives the stream up, the callback run on the engine thread for
// every fed chunk (in feed order), and the stream's identity and epoch.
struct LiveStreamSetup {
  std::shared_ptr<std::atomic<bool>> aborted;
  std::function<void(StreamFeedUpdate)> callback;
  std::uint64_t stream_id = 0;
  std::uint64_t epoch = 0;
};

// The engine thread's command surface. Every call blocks until the engine
// thread answers; a gone engine thread answers Failed with the text
// "the transcription engine has stopped".
class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::expected<engine::LoadedInfo, EngineRunError> load(const LoadSpec& spec) = 0;
  // Advances the load generation, clears the published model and sends the
  // unload, all under the lock of the published model, so that a load the
  // unload overtook is never published. Returns the acknowledgement, or none
  // when the engine thread is gone. Does not wait.
  virtual std::optional<Receiver<bool>> request_unload() = 0;
  virtual std::optional<engine::LoadedInfo> loaded_info() const = 0;
  virtual std::uint64_t cancel_epoch() const = 0;
  virtual std::expected<engine::Transcript, EngineRunError> transcribe(std::vector<float> samples,
                                                                         const engine::RunOptions& options,
                                                                         std::uint64_t epoch) = 0;
  // The engine's compute devices, or none when they cannot be listed.
  virtual std::optional<std::vector<engine::DeviceInfo>> list_compute_devices() = 0;
  // Forgets that the GPU failed, so that the next load tries it again; logs
  // `reason` when it had been marked.
  virtual void clear_gpu_unavailable(std::string_view reason) = 0;
  // Moves the cancel epoch on and stops the request in flight: every request
  // carrying an older epoch is answered Cancelled.
  virtual void cancel_request() = 0;

  // ---- live streams ----
  // A new stream identity (the first is 1).
  virtual std::uint64_t next_stream_id() = 0;
  // Starts a stream on the worker and waits for the answer.
  virtual std::expected<void, EngineRunError> stream_start(const engine::RunOptions& run,
                                                           const engine::StreamOptions& stream,
                                                           LiveStreamSetup live) = 0;
  // Queues a chunk for the stream; no answer. False when it could not be sent.
  virtual bool stream_feed(std::vector<float> samples, std::uint64_t stream_id) = 0;
  // Finalizes the stream and waits for its text; none when the engine found
  // no matching stream, finalizing failed, or the engine thread is gone.
  virtual std::expected<std::optional<StreamFinalized>, EngineRunError> stream_finalize(std::uint64_t stream_id,
                                                                                      std::uint64_t epoch,
                                                                                      bool want_language) = 0;
  // Gives the stream up; no answer.
  virtual void stream_abort(std::uint64_t stream_id) = 0;
};

// Creates the engine (its thread) for the manager; `gpu_allowed` is false when
// only CPU workers may be started.
using EngineFactory = std::function<std::shared_ptr<Engine>(bool gpu_allowed)>;

// The model registry and files.
class ModelSource {
 public:
  virtual ~ModelSource() = default;
  virtual std::optional<catalog::ModelInfo> get_model_info(const std::string& id) = 0;
  virtual std::expected<std::filesystem::path, std::string> get_model_path(const std::string& id) = 0;
  // Overwrites the capability flags of a registered id with what the engine
  // reports (under the registry's lock); languages only when not empty. An
  // unregistered id changes nothing.
  virtual void apply_engine_capabilities(const std::string& id, bool supports_streaming, bool supports_translation,
                                         bool supports_language_detection,
                                         const std::vector<std::string>& languages) = 0;
  // The labels of the catalog's language detector (empty: the catalog names none).
  virtual std::vector<std::string> detector_labels() = 0;
  // The language detector's model file, when it is present.
  virtual std::optional<std::filesystem::path> language_detector_path() = 0;
  // Why the models folder cannot be read, or none when it can. While it
  // cannot, a model missing from the registry may well be on disk.
  virtual std::optional<std::string> models_folder_problem() = 0;
};

// Payload of "model-state-changed".
using catalog::ModelStatePayload;

enum class NoticeSource { Dictation, Model };
enum class NoticeCode { ModelLoadFailed, NoModelSelected };

// A notice of this subsystem: level error, code and source as given.
struct Notice {
  NoticeCode code = NoticeCode::ModelLoadFailed;
  NoticeSource source = NoticeSource::Dictation;
  std::optional<std::string> detail;
  bool operator==(const Notice&) const = default;
};

// The application's services used by the manager.
class Host {
 public:
  virtual ~Host() = default;
  virtual settings::AppSettings get_settings() = 0;
  // Changes the stored settings record under the store's lock.
  virtual void update_settings(const std::function<void(settings::AppSettings&)>& change) = 0;
  // Failures to emit are ignored by the manager.
  virtual void emit_model_state_changed(const ModelStatePayload& payload) = 0;
  virtual void raise_notice(const Notice& notice) = 0;
  virtual void store_notice(const Notice& notice) = 0;
  virtual void clear_notice(NoticeSource source, NoticeCode code) = 0;
  virtual bool overlay_shown() = 0;
  // The recording flag of the recording manager (false when there is none).
  virtual bool is_recording() = 0;
  // The language the person speaks for the speak action, while such a take runs.
  virtual std::optional<std::string> speak_language_override() = 0;
  // "stream-text-event" to every window: a live stream's committed and
  // tentative text. Failures to emit are ignored.
  virtual void emit_stream_text(const std::string& committed, const std::string& tentative) = 0;
};

// A smoothed voice-activity gate: per frame, the samples to keep (empty
// outside speech), or an error text.
class SpeechGate {
 public:
  virtual ~SpeechGate() = default;
  virtual std::size_t frame_size() const = 0;
  virtual std::expected<std::vector<float>, std::string> push_frame(std::span<const float> frame) = 0;
};
using SpeechGateFactory =
    std::function<std::expected<std::unique_ptr<SpeechGate>, std::string>(settings::VadBackend)>;

// Cuts long audio at pauses into pieces of at most 40 s: `push` returns the
// pieces that can be cut now, `finish` the rest (the last holding every
// sample not yet released).
class PieceCutter {
 public:
  virtual ~PieceCutter() = default;
  virtual std::vector<std::vector<float>> push(std::vector<float> samples) = 0;
  virtual std::vector<std::vector<float>> finish() = 0;
};
using PieceCutterFactory = std::function<std::unique_ptr<PieceCutter>(settings::VadBackend)>;

struct LanguageCandidate {
  std::string label;
  float probability = 0;
};
struct LanguageIdentification {
  std::vector<LanguageCandidate> candidates;  // best first
  float allowed_mass = 0;
};

// A language detector model loaded in this process.
class LoadedLanguageDetector {
 public:
  virtual ~LoadedLanguageDetector() = default;
  virtual std::expected<LanguageIdentification, std::string> identify(std::span<const float> samples,
                                                                        const std::vector<std::string>& allowed) = 0;
};
// Loads a detector; the error text is already the whole message
// ("Failed to load the language detector: …", "Model is not a language detector: …").
using LanguageDetectorLoader =
    std::function<std::expected<std::unique_ptr<LoadedLanguageDetector>, std::string>(const std::filesystem::path&)>;

}  // namespace korva::transcription
