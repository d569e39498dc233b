// The one object through which the rest of the system uses the local speech
// engine: model loading and unloading, the idle unload, the compute-device
// report, and batch transcription with its language plan and identification.
// A handle: copies share every member.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "transcription/language_evidence.h"
#include "transcription/language_plan.h"
#include "transcription/ports.h"

namespace korva::transcription {

struct LiveShared;

// One prepared engine run.
struct PreparedRun {
  engine::RunOptions options;
  std::vector<std::string> model_languages;
  std::optional<std::string> language;
  LanguageSource language_source = LanguageSource::Model;
  bool translating = false;
};

// A run's result before clean-up.
struct RawTranscription {
  PreparedRun run;
  std::string text;
  std::optional<std::string> engine_language;
};

struct TranscriptionResult {
  std::string text;
  // Absent only for an empty take.
  std::optional<std::pair<std::optional<std::string>, LanguageSource>> language;
};

// The error of a transcription: a cancellation, recognisable by its kind, or a text.
struct TranscribeError {
  enum class Kind { Cancelled, Message };
  Kind kind = Kind::Message;
  std::string text;
  std::string display() const { return kind == Kind::Cancelled ? "transcription was cancelled" : text; }
  bool operator==(const TranscribeError&) const = default;
};

struct GpuDeviceOption {
  std::string id;
  std::string name;
  std::uint64_t total_vram_mb = 0;
  bool operator==(const GpuDeviceOption&) const = default;
};
struct AvailableAccelerators {
  std::vector<std::string> transcribe;
  std::vector<GpuDeviceOption> gpu_devices;
};

// Whether this build runs under x64 emulation on an ARM64 Windows computer;
// always false on this platform unless a test says otherwise.
bool is_arm64_emulated();
void set_arm64_emulated_for_testing(std::optional<bool> value);

struct ManagerDeps {
  std::shared_ptr<Host> host;
  std::shared_ptr<ModelSource> models;
  EngineFactory engine_factory;
  SpeechGateFactory speech_gate;
  PieceCutterFactory piece_cutter;
  LanguageDetectorLoader detector_loader;
  std::shared_ptr<Clock> clock;  // none: the real clock
  // Starts the live thread of a take detached; false when it could not start.
  // None: an unnamed detached thread.
  std::function<bool(std::function<void()>)> start_live_thread;
};

// Idle limit in seconds of a setting; none for never and immediately.
std::optional<std::uint64_t> idle_limit_secs(settings::ModelUnloadTimeout timeout);

std::vector<std::string> normalize_model_languages(const std::vector<std::string>& languages);

struct ManagerState;
struct HandleLifetime;
class CleanupRules;

class TranscriptionManager {
 public:
  explicit TranscriptionManager(ManagerDeps deps);

  std::optional<engine::LoadedInfo> loaded_model_info() const;
  std::optional<std::string> get_current_model() const;

  // ---- loading and unloading ----
  std::expected<void, std::string> load_model(const std::string& id,
                                              std::optional<std::uint64_t> device_index = std::nullopt);
  bool start_model_load(bool notify_on_failure);
  std::optional<Receiver<bool>> request_unload();
  void unload_model();
  void maybe_unload_immediately(std::string_view reason);
  void forget_lost_model(const std::string& id, std::string_view reason);
  // The command `unload_model_manually`.
  std::expected<void, std::string> unload_model_manually();
  // Blocks while a load started through `is_loading` runs.
  void wait_while_loading();
  // The same for at most `bound`; false when the load still runs.
  bool wait_while_loading(std::chrono::milliseconds bound);
  bool is_loading() const;

  // The model switch's guard: clears `is_loading` and wakes waiters when it ends.
  class LoadingGuard {
   public:
    explicit LoadingGuard(const TranscriptionManager& manager);
    ~LoadingGuard();
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;

   private:
    std::shared_ptr<ManagerState> state_;
  };
  // Sets `is_loading` when it is clear; false when a load already runs.
  bool try_begin_loading();
  // Clears `is_loading` and wakes every transcription waiting for the load.
  void end_loading();
  // The ModelLoadFailed notice of a failed load of `id`: its detail is the
  // model's name and the failure, or the models folder's reason alone when
  // the folder cannot be read (then no model would load, whichever was
  // chosen, and the pages word that reason apart).
  Notice model_load_failed_notice(const std::string& id, const std::string& failure, NoticeSource source);

  // ---- idle watcher ----
  // One pass of the watcher after its sleep; returns true when it unloaded.
  bool idle_pass();
  // Ends and joins the watcher, for the end of a run whose handles outlive
  // it (the application's state and the host refer to each other). The
  // last handle's release does the same; either may come first.
  void stop_idle_watcher();

  // ---- devices ----
  void report_engine_devices();
  AvailableAccelerators gpu_device_options();

  // ---- transcription ----
  std::expected<TranscriptionResult, TranscribeError> transcribe(std::vector<float> audio, SteadyTime started,
                                                                 std::optional<RawTranscription> precomputed = {});

  // ---- live transcription (live.h) ----
  // Starts the live thread of the take being started, unless another live
  // transcription still owns the live feed.
  void start_stream();
  LiveShared& live() const;

  struct Prepared {
    engine::LoadedInfo info;
    settings::AppSettings settings;
    PreparedRun run;
    std::string model_id;
  };
  std::expected<Prepared, TranscribeError> prepare_transcription(std::span<const float> audio);
  PreparedRun prepare_run(const engine::LoadedInfo& info, const settings::AppSettings& settings,
                          const LanguagePlan& plan, std::span<const float> audio);
  LanguagePlan plan_for_model(const settings::AppSettings& settings, const engine::LoadedInfo& info);
  std::expected<engine::Transcript, EngineRunError> run_once(std::uint64_t epoch, std::vector<float> audio,
                                                             const engine::RunOptions& options,
                                                             const std::string& model_id);
  // The spoken language from the speech, or the plan's fallback.
  std::pair<std::optional<std::string>, LanguageSource> identify_speech_language(
      const settings::AppSettings& settings, const LanguagePlan& plan, std::span<const float> audio);
  // The pause cutter of long audio for a voice-activity backend.
  std::unique_ptr<PieceCutter> piece_cutter(settings::VadBackend backend) const;
  // Whether a language detector is held (for tests and diagnostics).
  bool language_detector_loaded() const;
  // The clean-up's prepared rules for these settings, built again only when
  // the clean-up settings changed since the last call.
  std::shared_ptr<const CleanupRules> cleanup_rules(const settings::AppSettings& settings);

  // ---- shared flags ----
  std::atomic<bool>& file_transcribing();
  std::atomic<bool>& reload_requested();
  std::uint64_t last_activity_ms() const;
  // Stores the wall time now as the last use of the model (the idle watcher reads it).
  void touch();
  Host& host() const;
  ModelSource& models() const;
  Clock& clock() const;
  std::shared_ptr<Engine> engine() const;

 private:
  friend class LoadingGuard;
  void emit(ModelStatePayload payload);
  void unload_detector();

  std::shared_ptr<ManagerState> state_;
  // Shared by the handles only (not by the idle watcher): the last one stops it.
  std::shared_ptr<HandleLifetime> lifetime_;
};

// The combined text and common engine language of several runs.
std::pair<std::string, std::optional<std::string>> combine_run_results(const std::vector<engine::Transcript>& runs);
TranscribeError transcription_error(const EngineRunError& error);
std::pair<std::optional<std::string>, LanguageSource> reported_language(
    const RawTranscription& raw, const std::optional<std::string>& engine_language);
LanguageEvidence resolve_result_language(const RawTranscription& raw, std::string_view selected_language,
                                         const std::optional<std::string>& engine_language);
// True when the text is mostly the custom words echoed back (three or more terms).
bool is_vocabulary_echo(std::string_view text, const std::vector<std::string>& vocabulary);

}  // namespace korva::transcription
