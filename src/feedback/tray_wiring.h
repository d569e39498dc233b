// The tray inside the application: what it reads through the managed state
// (settings, model manager, transcription manager) and where its pictures
// come from. The application and the IPC harness build it here.
#pragma once

#include <memory>

#include "audio/vad_open.h"
#include "feedback/tray.h"
#include "platform/platform.h"
#include "shell/app.h"

namespace korva::feedback {

// The model manager and the transcription manager in the managed state, looked
// up on every call: no models and nothing loaded while either is missing.
class AppTrayModels final : public TrayModels {
 public:
  explicit AppTrayModels(shell::WeakApp app) : app_(std::move(app)) {}
  std::vector<catalog::ModelInfo> available_models() override;
  std::optional<catalog::ModelInfo> model_info(const std::string& id) override;
  bool language_detector_present() override;
  std::vector<std::string> detector_labels() override;
  bool model_loaded() override;
  bool file_transcribing() override;

 private:
  shell::WeakApp app_;
};

// The tray over the platform's tray and system theme, with the settings of
// the managed settings state and the icon pictures found by `resources`.
// `updates_locked`: update checks are locked off by the environment.
TrayDeps app_tray_deps(const shell::App& app, const platform::Platform& platform,
                       audio::ResourceResolver resources, bool updates_locked);

}  // namespace korva::feedback
