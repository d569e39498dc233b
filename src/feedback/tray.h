// The tray icon: its refresh from any thread, its application on the main
// thread, and its creation at start-up.
//
// A refresh computes the wanted state on the caller's thread, drops it when a
// newer request has already stored its own, decodes any icon picture not yet
// cached, stores the state as pending and queues at most one application on
// the main thread. The application changes only what differs from what it
// applied before: the picture, or the whole menu with the tooltip.
//
// One TrayIcon lives in the application's managed state; every operation
// below does nothing without it (runs without a tray).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "catalog/model_info.h"
#include "feedback/tray_state.h"
#include "platform/tray.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace korva::feedback {

// What the tray reads of the model registry and the transcription manager.
class TrayModels {
 public:
  virtual ~TrayModels() = default;
  // Every record of the registry, downloaded or not, in the registry's order.
  virtual std::vector<catalog::ModelInfo> available_models() = 0;
  virtual std::optional<catalog::ModelInfo> model_info(const std::string& id) = 0;
  // Whether the language detector's model file is on disk, and its labels.
  virtual bool language_detector_present() = 0;
  virtual std::vector<std::string> detector_labels() = 0;
  virtual bool model_loaded() = 0;
  // Set while a background file or retry transcription is queued or running.
  virtual bool file_transcribing() = 0;
};

using TrayIconLoader = std::function<std::expected<platform::TrayImage, std::string>(std::string_view resource)>;

struct TrayDeps {
  std::shared_ptr<platform::Tray> tray;
  std::shared_ptr<TrayModels> models;
  std::function<settings::AppSettings()> get_settings;  // a fresh record on every call
  std::function<bool()> light_theme;                    // the system uses its light theme
  // Finds an icon's resource path ("resources/tray_idle.png") beside the
  // executable and decodes its picture.
  TrayIconLoader load_icon;
  // Update checks locked off by the environment: no "check_updates" item.
  bool updates_locked = false;
  std::shared_ptr<Clock> clock;  // times the application for its log line; empty: the real clock
};

// The tray icon handle in the managed state: the platform's icon, what the
// tray reads, and the record the refreshes and the main thread share.
class TrayIcon {
 public:
  explicit TrayIcon(TrayDeps deps);
  const TrayDeps& deps() const { return deps_; }
  TraySyncState& sync() { return sync_; }
  Clock& clock() const { return *clock_; }

 private:
  TrayDeps deps_;
  std::shared_ptr<Clock> clock_;
  TraySyncState sync_;
};

// "korva v0.11.1": the product name, " v" and the version of the build.
std::string tray_version_text();

// Start-up: creates the icon (the idle picture of the current theme, the
// version text as tooltip), puts the TrayIcon and the notices' TrayRefresh in
// the managed state, refreshes the tray on "model-state-changed",
// "model-download-complete" and "model-deleted", and refreshes it once. A
// failure to create the icon is answered and nothing is managed.
std::expected<void, std::string> start_tray(const shell::App& app, TrayDeps deps);

// Any thread: refreshes the tray with the current activity.
void sync_tray(const shell::App& app);
// Any thread: stores the dictation activity, then refreshes as sync_tray.
void set_tray_activity(const shell::App& app, TrayActivity activity);
// Posts apply_tray_state to the main thread; a failed post is logged and
// leaves the next request to try again.
void schedule_tray_apply(const shell::App& app);
// Main thread: applies the pending state, changing only what differs.
void apply_tray_state(const shell::App& app);

}  // namespace korva::feedback
