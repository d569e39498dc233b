// The application's own commands for the pages: the data and log folders,
// portable mode, the log level, update checks, onboarding, the model unload
// time-out, the overlay notice and the ones that only matter on other
// desktops. They reach the platform through `AppPorts` in the managed state.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ipc/registry.h"
#include "platform/platform.h"
#include "platform/webview_windows.h"
#include "shell/app.h"

namespace korva::app {

// What the application's commands and the tray actions need of the platform,
// managed once by the setup hook.
struct AppPorts {
  std::shared_ptr<platform::WebViewWindows> windows;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::Clipboard> clipboard;
  // The application data folder (the run's, or the harness's --data-dir).
  std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
  // How the main window is built, so that one destroyed from outside can be
  // built again when it is asked for; none: it is not built again.
  std::optional<platform::WebViewWindowOptions> main_window;
};

// The log folder: "logs" in the portable data folder when portable mode is
// on, else "logs" in the data folder. Neither is created.
std::expected<std::filesystem::path, std::string> app_log_dir(const AppPorts& ports);

void register_app_commands(ipc::Registry& registry);

}  // namespace korva::app
