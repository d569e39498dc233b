/*
 * Starts the shortcut back-end named by the stored `keyboard_implementation` at most once per
 * process, and registers the shortcut commands with the IPC registry. `initialize_shortcuts`
 * returns early when the `ShortcutsInitialized` marker is already managed; otherwise it reads the
 * settings and branches on the chosen back-end. When the pelto-keys start fails, the stored choice
 * is switched to Shell and the shell back-end starts instead. The marker is added after every
 * branch, so None also counts as started.
 */
#include "shortcut/startup.h"

#include "base/log.h"
#include "shortcut/commands.h"
#include "settings/app_state.h"
#include "shortcut/pelto_keys.h"
#include "shortcut/registration.h"
#include "shortcut/shell_impl.h"

namespace korva::shortcut {

void initialize_shortcuts(const shell::App& app) {
  // Only the marker is checked, so a later call does nothing even if the settings have changed
  // since the first start.
  if (app.try_state<ShortcutsInitialized>()) {
    log::debug(kCommandsTarget, "Shortcuts already initialized");
    return;
  }
  settings::AppSettings current = settings::get_settings_logged(app);
  switch (current.keyboard_implementation) {
    case settings::KeyboardImplementation::Shell:
      init_shell_shortcuts(app);
      break;
    case settings::KeyboardImplementation::PeltoKeys:
      if (auto started = init_pelto_keys_shortcuts(app); !started) {
        log::error(kShortcutTarget, "Failed to initialize pelto-keys shortcuts: {}", started.error());
        log::warn(kShortcutTarget,
                  "Falling back to the shell's global-shortcut service (\"shell\") and saving that choice");
        // The choice is stored before the shell start, so any later reading of the settings sees
        // Shell rather than the key source that failed.
        settings::update_settings(app, [](settings::AppSettings& s) {
          s.keyboard_implementation = settings::KeyboardImplementation::Shell;
        });
        init_shell_shortcuts(app);
      }
      break;
    case settings::KeyboardImplementation::None:
      log::info(kShortcutTarget, "Built-in keyboard shortcuts disabled; use CLI flags or signals");
      break;
  }
  // Added whatever the branch did, including None and a fallback whose shell registrations failed
  // one by one.
  app.manage(ShortcutsInitialized{});
  log::info(kCommandsTarget, "Shortcuts initialized successfully");
}

void register_shortcut_commands(ipc::Registry& registry) {
  // Starts the shortcut back-end chosen by `keyboard_implementation`, once per
  // process. The pages' doc of the command is its row's.
  registry.add({"initialize_shortcuts", ipc::Kind::Sync, ""},
               ipc::params(ipc::app()), [](shell::App app) -> ipc::Fallible<ipc::Unit> {
                 initialize_shortcuts(app);
                 return ipc::Unit{};
               });
  // The other command groups are registered after `initialize_shortcuts`, each through its own
  // function.
  register_binding_commands(registry);
  register_settings_change_commands(registry);
  register_post_process_commands(registry);
}

}  // namespace korva::shortcut
