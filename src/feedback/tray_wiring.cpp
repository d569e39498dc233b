/*
 * Builds the tray's dependency bundle from the running application and the platform. The bundle
 * holds a model source that reaches the model and transcription managers through a weak
 * application handle, a settings reader, a light-theme query, and an icon loader that resolves a
 * resource path to a PNG file and decodes it. Each AppTrayModels call locks the handle again for
 * that call only, and it answers empty, nullopt or false once the app or the wanted manager is
 * missing.
 */
#include "feedback/tray_wiring.h"

#include "feedback/tray_icon_file.h"
#include "models/manager.h"
#include "settings/app_state.h"
#include "settings/weak_settings.h"
#include "settings/system_languages.h"
#include "transcription/app_wiring.h"
#include "transcription/manager.h"

namespace korva::feedback {

namespace {

// Holds the app only for the duration of the call. Returns null when the app is gone or holds no
// ModelManager state.
std::shared_ptr<models::ModelManager> model_manager(const shell::WeakApp& weak) {
  shell::App app = weak.lock();
  return app ? app.try_state<models::ModelManager>() : nullptr;
}

// Same pattern as model_manager, but for the transcription manager.
std::shared_ptr<transcription::TranscriptionManager> transcription_manager(const shell::WeakApp& weak) {
  shell::App app = weak.lock();
  return app ? app.try_state<transcription::TranscriptionManager>() : nullptr;
}

}  // namespace

std::vector<catalog::ModelInfo> AppTrayModels::available_models() {
  auto m = model_manager(app_);
  return m ? m->get_available_models() : std::vector<catalog::ModelInfo>{};
}

std::optional<catalog::ModelInfo> AppTrayModels::model_info(const std::string& id) {
  auto m = model_manager(app_);
  return m ? m->get_model_info(id) : std::nullopt;
}

bool AppTrayModels::language_detector_present() {
  auto m = model_manager(app_);
  return m && m->language_detector_path().has_value();
}

std::vector<std::string> AppTrayModels::detector_labels() {
  auto m = model_manager(app_);
  if (!m) return {};
  // Reads the detector's labels through transcription's ModelManagerSource wrapper around the same
  // manager.
  return transcription::ModelManagerSource(m).detector_labels();
}

bool AppTrayModels::model_loaded() {
  auto t = transcription_manager(app_);
  return t && t->loaded_model_info().has_value();
}

bool AppTrayModels::file_transcribing() {
  auto t = transcription_manager(app_);
  // Reads the manager's file_transcribing flag with load(). The answer is false when no
  // transcription manager can be reached.
  return t && t->file_transcribing().load();
}

TrayDeps app_tray_deps(const shell::App& app, const platform::Platform& platform,
                       audio::ResourceResolver resources, bool updates_locked) {
  TrayDeps deps;
  deps.tray = platform.tray;
  deps.models = std::make_shared<AppTrayModels>(app.downgrade());
  deps.get_settings = settings::settings_reader(app);
  // When the system tells no theme, the main window's answers: light or dark
  // as it is shown; none without it (then the tray takes the dark panel's).
  deps.light_theme = [system = platform.system_settings, windows = std::weak_ptr(platform.windows)] {
    // With no system settings the answer is false, meaning not light. The window list is held only
    // through a weak_ptr, so the closure does not keep it alive; once it is gone, the fallback
    // answers nullopt.
    return system && settings::system_uses_light_theme(*system, [&windows]() -> std::optional<bool> {
             auto w = windows.lock();
             if (!w) return std::nullopt;
             auto theme = w->theme("main");
             if (!theme) return std::nullopt;
             return *theme == platform::WindowTheme::Light;
           });
  };
  deps.load_icon = [resources = std::move(resources)](
                       std::string_view resource) -> std::expected<platform::TrayImage, std::string> {
    // An empty resolver fails every load with this message instead of being called.
    if (!resources) return std::unexpected(std::string("no resource folder"));
    auto file = resources(resource);
    if (!file) return std::unexpected(file.error());
    // Resolver and decode errors pass through unchanged. On success, the image is named after the
    // resource path it was loaded from.
    auto image = decode_png_file(*file);
    if (image) image->name = std::string(resource);
    return image;
  };
  deps.updates_locked = updates_locked;
  return deps;
}

}  // namespace korva::feedback
