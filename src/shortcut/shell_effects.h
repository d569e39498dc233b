// What some settings change in the desktop shell around the program: the main
// window's theme, the tray icon's visibility and the launch at login. Those
// live with the windows, the tray and the shell's launch-at-login service,
// which the run's start-up owns; it puts its ShellEffects into the managed
// state. Until it does (and in runs without windows) nothing is applied and a
// debug line says so.
#pragma once

#include <string_view>

#include "settings/enums.h"
#include "shell/app.h"

namespace korva::shortcut {

class ShellEffects {
 public:
  virtual ~ShellEffects() = default;
  // Gives the main window the theme (system: it follows the system again).
  virtual void apply_window_theme(settings::Theme theme) = 0;
  virtual void set_tray_visible(bool visible) = 0;
  // Enables or disables the launch at login.
  virtual void apply_autostart(bool enabled) = 0;
};

// The managed ShellEffects' operation, or the debug line when none is managed.
// Failures are the effects' own to log; nothing comes back.
void apply_window_theme(const shell::App& app, settings::Theme theme);
void set_tray_visible(const shell::App& app, bool visible);
void apply_autostart(const shell::App& app, bool enabled);

}  // namespace korva::shortcut
