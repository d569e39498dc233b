// The transcription manager inside the application: the model registry as it
// sees it, its services over the shell, and the model commands' access to it.
// The headless run, the IPC harness and the windowed start-up build it here.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/vad_open.h"
#include "models/commands.h"
#include "models/manager.h"
#include "shell/app.h"
#include "transcription/manager.h"

namespace korva::transcription {

// The model manager's registry and files as the transcription manager uses them.
class ModelManagerSource final : public ModelSource {
 public:
  explicit ModelManagerSource(std::shared_ptr<models::ModelManager> manager) : manager_(std::move(manager)) {}
  std::optional<catalog::ModelInfo> get_model_info(const std::string& id) override;
  std::expected<std::filesystem::path, std::string> get_model_path(const std::string& id) override;
  void apply_engine_capabilities(const std::string& id, bool supports_streaming, bool supports_translation,
                                 bool supports_language_detection, const std::vector<std::string>& languages) override;
  std::vector<std::string> detector_labels() override;
  std::optional<std::filesystem::path> language_detector_path() override;
  std::optional<std::string> models_folder_problem() override;

 private:
  std::shared_ptr<models::ModelManager> manager_;
};

// Where the manager's notices go in the application, and whether the
// overlay shows a session: the notice centre and the overlay live in a
// higher layer, so the application hands them in through this port.
class NoticePort {
 public:
  virtual ~NoticePort() = default;
  virtual void raise(const Notice& notice) = 0;
  virtual void store(const Notice& notice) = 0;
  virtual void clear(NoticeSource source, NoticeCode code) = 0;
  virtual bool overlay_session_active() = 0;
};

// The language the person speaks for the speak action while a speak take is
// being transcribed: the dictation start sets it for a speak take and clears
// it for every other take, and a batch transcription uses it in place of the
// selected language. Managed state of its own, under its own lock.
class SpeakLanguageOverride {
 public:
  void set(std::optional<std::string> language);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> language_;
};

// Sets or clears the override of the application's transcription manager.
void set_speak_language_override(const shell::App& app, std::optional<std::string> language);

// The application's services for the manager: settings from the managed
// settings state, "model-state-changed" to every page, the recording flag of
// the managed recording manager (false when there is none), and the notices
// through the notice port. Without a port (runs without pages) notices are
// logged and the overlay counts as not showing. The host holds the
// application weakly: the manager it serves is the application's own state,
// and a strong hold would keep both alive past the end of the run. Once the
// application is gone, or has let go of its state at the end of the run (a
// load that the end did not wait out), the host reads the settings as they
// were last seen and does nothing else (the notice centre drops notices that
// come that late).
class AppHost final : public Host {
 public:
  AppHost(const shell::App& app, std::shared_ptr<NoticePort> notices);
  settings::AppSettings get_settings() override;
  void update_settings(const std::function<void(settings::AppSettings&)>& change) override;
  void emit_model_state_changed(const ModelStatePayload& payload) override;
  void raise_notice(const Notice& notice) override;
  void store_notice(const Notice& notice) override;
  void clear_notice(NoticeSource source, NoticeCode code) override;
  bool overlay_shown() override;
  bool is_recording() override;
  std::optional<std::string> speak_language_override() override;
  void emit_stream_text(const std::string& committed, const std::string& tentative) override;

 private:
  shell::WeakApp app_;
  std::shared_ptr<NoticePort> notices_;
  std::function<settings::AppSettings()> read_settings_;
  std::function<void(const std::function<void(settings::AppSettings&)>&)> write_settings_;
};

struct AppManagerOptions {
  EngineFactory engine_factory;
  // Where the voice-activity model is found; none: long audio is cut at fixed
  // lengths and no speech is gated for language identification.
  std::optional<audio::ResourceResolver> resources;
  // The notice centre and overlay; none: notices are logged.
  std::shared_ptr<NoticePort> notices;
};

// A manager over the application's services and model manager, with the
// engine's language detector, the voice-activity gate and the pause cutter.
std::shared_ptr<TranscriptionManager> create_app_transcription_manager(const shell::App& app,
                                                                       std::shared_ptr<models::ModelManager> models,
                                                                       AppManagerOptions options);

// What the model commands use of the manager: the file-transcription flag,
// the unload, and the model switch's loading flag, load and notice.
models::TranscriptionAccess transcription_access(std::shared_ptr<TranscriptionManager> manager);

}  // namespace korva::transcription
