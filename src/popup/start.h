// The popup's part of the start of a run with windows: the popup in the
// application's state, its hidden window, the listeners of its page, and the
// demonstration feed when asked for.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/webview_windows.h"
#include "popup/popup.h"
#include "shell/app.h"

namespace korva::popup {

struct PopupStartOptions {
  // The portable data folder; the window's browser data then goes to its
  // "webview" folder.
  std::optional<std::filesystem::path> portable_dir;
  bool demo = false;  // start the demonstration feed (popup_demo_requested())
};

// "korva_popup" on "src/korva/popup/index.html", 452 x 140, hidden, without
// frame or shadow, transparent, always on top, never focused, not in the
// taskbar.
platform::WebViewWindowOptions popup_window_options(const std::optional<std::filesystem::path>& portable_dir);

// Puts a Popup over `deps` in the application's state (a popup already there
// stays), builds the hidden window unless one exists (a failure is logged and
// the start goes on without it), registers the page's listeners once, and
// starts the demonstration feed. The error: the feed's thread could not start.
std::expected<void, std::string> start_popup(const shell::App& app, PopupDeps deps, const PopupStartOptions& options);

}  // namespace korva::popup
