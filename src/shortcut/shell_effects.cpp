/*
 * Forwards three shell-facing effects of settings to the managed ShellEffects. When none is
 * managed, each function writes one debug line naming the skipped effect.
 */
#include "shortcut/shell_effects.h"

#include "base/log.h"
#include "shortcut/registration.h"

namespace korva::shortcut {

namespace {

void not_applied(std::string_view what) {
  log::debug(kShortcutTarget, "No shell effects in place; {} not applied", what);
}

}  // namespace

void apply_window_theme(const shell::App& app, settings::Theme theme) {
  // Returning the void call ends the function, so the debug line runs only when no ShellEffects is
  // managed.
  if (auto effects = app.try_state<ShellEffects>()) return effects->apply_window_theme(theme);
  not_applied("window theme");
}

void set_tray_visible(const shell::App& app, bool visible) {
  if (auto effects = app.try_state<ShellEffects>()) return effects->set_tray_visible(visible);
  not_applied("tray visibility");
}

void apply_autostart(const shell::App& app, bool enabled) {
  if (auto effects = app.try_state<ShellEffects>()) return effects->apply_autostart(enabled);
  not_applied("launch at login");
}

}  // namespace korva::shortcut
