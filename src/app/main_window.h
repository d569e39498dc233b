// The main window and what every window and the tray need from the shell:
// windows are only ever hidden, never closed; the main window is brought back
// with show_main_window; the settings' theme, tray visibility and launch at
// login are applied here (the settings commands reach these through
// shortcut::ShellEffects).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/launch_at_login.h"
#include "platform/webview_windows.h"
#include "settings/enums.h"
#include "shell/app.h"
#include "shortcut/shell_effects.h"

namespace korva::app {

inline constexpr std::string_view kMainWindowLabel = "main";

// The main window as built at start: page "/", title "korva", 720 x 600 and no
// smaller, hidden; in portable mode its browser data goes to "webview" in
// the portable data folder.
platform::WebViewWindowOptions main_window_spec(const std::optional<std::filesystem::path>& portable_data_dir);

// Restores, shows and focuses the main window, logging each step that fails;
// logs the labels that exist when there is no main window.
void show_main_window(platform::WebViewWindows& windows);

// The application's main window shown (as above, over the windows of its
// `AppPorts`). One destroyed from outside is built again first, with the
// settings' theme; when that fails, the failure and the labels are logged.
void show_main_window(const shell::App& app);

// The main window's theme (system: it follows the system again). A missing
// main window is passed over silently; a failure is logged.
void apply_window_theme(platform::WebViewWindows& windows, settings::Theme theme);

// Shows or hides the managed tray icon and logs the outcome.
void set_tray_visible(const shell::App& app, bool visible);

// Ends the run with `code` once korva is off the screen. The end of a run
// waits after its event loop has stopped (for a model load, the engine's
// device report, the task pool), and a window still shown would stand frozen
// on the screen all that time. So every window and the tray icon are hidden
// while the loop still runs, and the loop ends on a later round, by which the
// display has been told. Any thread; a loop that has ended already just exits.
void quit_app(const shell::App& app, int code);

// Enables or disables the launch at login; a failure is only logged.
void apply_autostart(platform::LaunchAtLogin& launch, bool enabled);

// The window-event hook: a close request hides the window and refuses the
// close; a theme change is logged and the tray follows it. Main thread.
bool on_window_event(const shell::App& app, platform::WebViewWindows& windows, const platform::WindowEvent& event);

// What the settings commands change in the shell, over the platform's windows
// and launch at login and the managed tray icon.
class AppShellEffects final : public shortcut::ShellEffects {
 public:
  AppShellEffects(shell::WeakApp app, std::shared_ptr<platform::WebViewWindows> windows,
                  std::shared_ptr<platform::LaunchAtLogin> launch);
  void apply_window_theme(settings::Theme theme) override;
  void set_tray_visible(bool visible) override;
  void apply_autostart(bool enabled) override;

 private:
  shell::WeakApp app_;
  std::shared_ptr<platform::WebViewWindows> windows_;
  std::shared_ptr<platform::LaunchAtLogin> launch_;
};

}  // namespace korva::app
