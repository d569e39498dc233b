#include "shortcut/seams.h"

#include "shortcut/pelto_keys.h"

namespace korva::shortcut {

void manage_shortcut_seams(const shell::App& app, const platform::Platform& platform, HotkeyManagerOptions hotkeys) {
  app.manage(ShortcutSeams{platform.key_source, platform.global_shortcuts, platform.windows, std::move(hotkeys)});
}

void close_shortcuts(const shell::App& app) {
  // The manager thread and the service's handlers hold the application
  // handle; they go here, not when the last handle would.
  if (auto state = app.try_state<PeltoKeysState>()) state->shutdown();
  if (auto seams = app.try_state<ShortcutSeams>(); seams && seams->global_shortcuts)
    seams->global_shortcuts->unregister_all();
}

}  // namespace korva::shortcut
