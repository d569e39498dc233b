// What the tray does when the person uses it: the menu's items by id, clicks
// on the icon, the model picked in the model submenu and the copy of the last
// dictation to the clipboard. The tray module builds the menu and its ids.
#pragma once

#include <string>

#include "platform/tray.h"
#include "shell/app.h"

namespace korva::app {

// Main thread. Runs the action of a menu item's id; ids the menu does not
// act on (the version item, submenus, anything unknown) do nothing.
void handle_tray_menu_event(const shell::App& app, const std::string& id);

// Main thread. A left click or a left double click on the icon brings the
// main window up; other buttons do nothing.
void on_tray_icon_event(const shell::App& app, const platform::TrayEvent& event);

// The body of the thread of a model picked in the tray: switches to `id`,
// logs the outcome and refreshes the tray whatever it was.
void switch_model_from_tray(const shell::App& app, const std::string& id);

// Copies the newest dictation's text (its post-processed text when it has
// one) to the clipboard; every outcome is only logged.
void copy_last_transcript(const shell::App& app);

// Sends the tray's clicks to the two handlers above, on the thread the tray
// delivers them on.
void install_tray_handlers(const shell::App& app, platform::Tray& tray);

}  // namespace korva::app
