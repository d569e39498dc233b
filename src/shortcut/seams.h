// The platform seams the two shortcut back-ends run on, put into the managed
// state once by the run's wiring: the desktop's key source for the program's
// own back-end, the global-shortcut service for the shell's, and the web-view
// windows, whose main window a shortcut recording follows.
#pragma once

#include <memory>

#include "platform/global_shortcuts.h"
#include "platform/key_source.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "shortcut/hotkey_manager.h"

namespace korva::shortcut {

struct ShortcutSeams {
  std::shared_ptr<platform::KeySource> key_source;
  std::shared_ptr<platform::GlobalShortcutService> global_shortcuts;
  std::shared_ptr<platform::WebViewWindows> windows;
  // Clock and failure lines of the program's own back-end; the defaults use
  // the real clock and standard error.
  HotkeyManagerOptions hotkeys;
};

// Puts the seams of `platform` in place (a second call changes nothing).
void manage_shortcut_seams(const shell::App& app, const platform::Platform& platform,
                           HotkeyManagerOptions hotkeys = {});

// Ends what the back-ends hold at the end of a run, after the event loop:
// the program's back-end's manager thread (and with it the keyboard hook) and
// every registration with the global-shortcut service.
void close_shortcuts(const shell::App& app);

}  // namespace korva::shortcut
