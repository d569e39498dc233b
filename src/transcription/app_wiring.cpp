/*
 * Builds the application's transcription manager and the adapters it needs. ModelManagerSource
 * forwards each registry query to the shared model manager. AppHost turns the manager's host calls
 * into settings reads and writes, page events and notices. AppHost keeps the application only
 * weakly, so every event, override read or recording check first locks it and does nothing once
 * the application is gone. create_app_transcription_manager registers a SpeakLanguageOverride as
 * managed state before building the host, so the setter and the host's reader find the same slot.
 * transcription_access wraps a finished manager in the callbacks the model commands use.
 */
#include "transcription/app_wiring.h"

#include <nlohmann/json.hpp>

#include "audio/recording_manager.h"
#include "audio/audio_commands.h"
#include "base/log.h"
#include "ipc/events.h"
#include "settings/app_state.h"
#include "settings/weak_settings.h"
#include "transcription/audio_adapters.h"
#include "transcription/engine_language_detector.h"
#include "transcription/texts.h"

namespace korva::transcription {

namespace {

// Used only for the fallback log line; any code other than ModelLoadFailed is printed as
// NoModelSelected.
std::string_view code_text(NoticeCode code) {
  return code == NoticeCode::ModelLoadFailed ? "ModelLoadFailed" : "NoModelSelected";
}
// Likewise, any source other than Dictation is printed as "model".
std::string_view source_text(NoticeSource source) { return source == NoticeSource::Dictation ? "dictation" : "model"; }

}  // namespace

std::optional<catalog::ModelInfo> ModelManagerSource::get_model_info(const std::string& id) {
  return manager_->get_model_info(id);
}

std::expected<std::filesystem::path, std::string> ModelManagerSource::get_model_path(const std::string& id) {
  return manager_->get_model_path(id);
}

void ModelManagerSource::apply_engine_capabilities(const std::string& id, bool supports_streaming,
                                                   bool supports_translation, bool supports_language_detection,
                                                   const std::vector<std::string>& languages) {
  manager_->apply_engine_capabilities(id, supports_streaming, supports_translation, supports_language_detection,
                                      languages);
}

std::vector<std::string> ModelManagerSource::detector_labels() {
  // When the model manager has no language detector, the labels are an empty list rather than an
  // error.
  auto detector = manager_->language_detector();
  return detector ? detector->languages : std::vector<std::string>{};
}

std::optional<std::filesystem::path> ModelManagerSource::language_detector_path() {
  return manager_->language_detector_path();
}

std::optional<std::string> ModelManagerSource::models_folder_problem() { return manager_->models_folder_problem(); }

// The settings reader and writer are obtained once here, from the live application; only a weak
// handle to the application itself is kept for later calls.
AppHost::AppHost(const shell::App& app, std::shared_ptr<NoticePort> notices)
    : app_(app.downgrade()),
      notices_(std::move(notices)),
      read_settings_(settings::settings_reader(app)),
      write_settings_(settings::settings_writer(app)) {}

settings::AppSettings AppHost::get_settings() { return read_settings_(); }

void AppHost::update_settings(const std::function<void(settings::AppSettings&)>& change) { write_settings_(change); }

void AppHost::emit_model_state_changed(const ModelStatePayload& p) {
  // The event is sent only if the application can still be locked, and the emit result is
  // discarded, so a failed send is not reported.
  if (shell::App live = app_.lock()) (void)live.emit("model-state-changed", catalog::model_state_payload_json(p));
}

void AppHost::raise_notice(const Notice& n) {
  // With a port, the notice goes to it unchanged; without one, it is only logged as code, source
  // and detail, with an absent detail logged as empty text.
  if (notices_) return notices_->raise(n);
  log::error(texts::kTarget, "Notice {} ({}): {}", code_text(n.code), source_text(n.source), n.detail.value_or(""));
}

void AppHost::store_notice(const Notice& n) {
  // Without a port there is nowhere to keep a stored notice, so it is logged exactly as a raised
  // one would be.
  if (notices_) return notices_->store(n);
  raise_notice(n);
}

void AppHost::clear_notice(NoticeSource source, NoticeCode code) {
  // Without a port nothing was ever stored, so clearing does nothing.
  if (notices_) notices_->clear(source, code);
}

void AppHost::emit_stream_text(const std::string& committed, const std::string& tentative) {
  // For example, committed "Hello" and tentative " wor" give the payload
  // {"committed":"Hello","tentative":" wor"}; it is built even when the application is gone and
  // then dropped.
  shell::Payload payload = shell::Payload::object();
  payload["committed"] = committed;
  payload["tentative"] = tentative;
  if (shell::App live = app_.lock()) (void)ipc::emit_typed(live, ipc::TypedEventKind::StreamTextEvent, payload);
}

// Without a port the overlay always counts as not showing.
bool AppHost::overlay_shown() { return notices_ && notices_->overlay_session_active(); }

void SpeakLanguageOverride::set(std::optional<std::string> language) {
  // One lock guards both set and get, so a reader never sees a half-assigned string; get returns
  // its own copy.
  std::lock_guard lock(mu_);
  language_ = std::move(language);
}

std::optional<std::string> SpeakLanguageOverride::get() const {
  std::lock_guard lock(mu_);
  return language_;
}

void set_speak_language_override(const shell::App& app, std::optional<std::string> language) {
  // When no override slot is managed in this application, the call does nothing.
  if (auto slot = app.try_state<SpeakLanguageOverride>()) slot->set(std::move(language));
}

std::optional<std::string> AppHost::speak_language_override() {
  shell::App live = app_.lock();
  // Both a gone application and an unmanaged slot end in no override.
  auto slot = live ? live.try_state<SpeakLanguageOverride>() : nullptr;
  return slot ? slot->get() : std::nullopt;
}

bool AppHost::is_recording() {
  shell::App live = app_.lock();
  auto audio = live ? live.try_state<audio::AudioContext>() : nullptr;
  // Each link (application, audio context, its manager) may be missing, and any missing one counts
  // as not recording.
  return audio && audio->manager && audio->manager->is_recording();
}

std::shared_ptr<TranscriptionManager> create_app_transcription_manager(const shell::App& app,
                                                                       std::shared_ptr<models::ModelManager> models,
                                                                       AppManagerOptions options) {
  ManagerDeps deps;
  // Registers the override slot in the application's state, where set_speak_language_override and
  // AppHost::speak_language_override look it up at each call.
  app.manage(std::make_shared<SpeakLanguageOverride>());
  deps.host = std::make_shared<AppHost>(app, std::move(options.notices));
  deps.models = std::make_shared<ModelManagerSource>(std::move(models));
  deps.engine_factory = std::move(options.engine_factory);
  deps.detector_loader = engine_language_detector_loader();
  // Both factories share one opener built over the moved-in resolver; without resources, neither
  // the speech gate nor the piece cutter is set in the deps.
  if (options.resources) {
    BaseVadOpener open = base_vad_opener(std::move(*options.resources));
    deps.speech_gate = speech_gate_factory(open);
    deps.piece_cutter = pause_cutter_factory(open);
  }
  return std::make_shared<TranscriptionManager>(std::move(deps));
}

models::TranscriptionAccess transcription_access(std::shared_ptr<TranscriptionManager> manager) {
  models::TranscriptionAccess access;
  // Every lambda copies the shared pointer, so the manager stays alive as long as any of these
  // callbacks is kept.
  access.file_transcribing = [manager] { return manager->file_transcribing().load(); };
  // Unloading is reported as always succeeding.
  access.unload_model = [manager]() -> std::expected<void, std::string> {
    manager->unload_model();
    return {};
  };
  access.try_begin_loading = [manager] { return manager->try_begin_loading(); };
  access.end_loading = [manager] { manager->end_loading(); };
  access.load_model = [manager](const std::string& id) { return manager->load_model(id); };
  access.current_model = [manager] { return manager->get_current_model(); };
  access.raise_model_load_failed = [manager](const std::string& id, const std::string& error) {
    // Builds the notice through the manager with the Model source and raises it on the manager's
    // own host.
    manager->host().raise_notice(manager->model_load_failed_notice(id, error, NoticeSource::Model));
  };
  return access;
}

}  // namespace korva::transcription
