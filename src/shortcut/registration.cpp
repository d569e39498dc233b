/*
 * Routes register, unregister and validate requests by the back-end named in the settings to the
 * shell's functions, the pelto-keys state, or a no-op success for None. The cancel binding is
 * driven by a managed CancelShortcut. want_cancel_shortcut stores the wanted flag and spawns
 * toggle_cancel_shortcut on the task pool. That update, under the state's mutex, registers or
 * unregisters the stored "cancel" binding only when wanted and registered differ.
 */
#include "shortcut/registration.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "settings/app_state.h"
#include "shortcut/hotkey.h"
#include "shortcut/shell_impl.h"

namespace korva::shortcut {

using settings::KeyboardImplementation;

ShortcutResult register_shortcut(const shell::App& app, const settings::ShortcutBinding& binding) {
  switch (settings::get_settings(app).keyboard_implementation) {
    case KeyboardImplementation::Shell:
      return register_shell_shortcut(app, binding);
    case KeyboardImplementation::PeltoKeys: {
      auto state = app.try_state<PeltoKeysState>();
      // Registration looks the state up here; unregistration leaves that lookup and its error text
      // to unregister_pelto_keys_shortcut.
      if (!state) return std::unexpected(std::string("PeltoKeysState not initialized"));
      return register_pelto_keys_shortcut(*state, binding);
    }
    case KeyboardImplementation::None:
      break;
  }
  // None falls through to success: nothing is registered, yet callers see no error.
  return {};
}

ShortcutResult unregister_shortcut(const shell::App& app, const settings::ShortcutBinding& binding) {
  switch (settings::get_settings(app).keyboard_implementation) {
    case KeyboardImplementation::Shell:
      return unregister_shell_shortcut(app, binding);
    case KeyboardImplementation::PeltoKeys:
      return unregister_pelto_keys_shortcut(app, binding);
    case KeyboardImplementation::None:
      break;
  }
  return {};
}

ShortcutResult validate_shortcut(std::string_view text, KeyboardImplementation implementation) {
  switch (implementation) {
    case KeyboardImplementation::Shell:
      return validate_shortcut_for_shell(text);
    case KeyboardImplementation::PeltoKeys: {
      // Blank text is refused before parsing, so it gets the plain message rather than a parser
      // error.
      if (text::is_blank(text)) return std::unexpected(std::string("Shortcut cannot be empty"));
      auto parsed = parse_hotkey(text);
      if (!parsed) return std::unexpected(fmt::format("Invalid shortcut for PeltoKeys: {}", parsed.error().display()));
      return {};
    }
    case KeyboardImplementation::None:
      break;
  }
  return {};
}

CancelShortcut& cancel_shortcut(const shell::App& app) {
  if (auto state = app.try_state<CancelShortcut>()) return *state;
  // A racing first use may have put one in place meanwhile: the first stays.
  app.manage(std::make_shared<CancelShortcut>());
  return *app.try_state<CancelShortcut>();
}

void toggle_cancel_shortcut(const shell::App& app) {
  CancelShortcut& state = cancel_shortcut(app);
  std::lock_guard lock(state.mu_);
  // Wanted is read under the lock, so of a start and a stop spawned together, whichever update
  // runs second acts on the latest value.
  bool wanted = state.wanted_.load();
  if (wanted == state.registered_) return;
  // The binding is copied out of a settings snapshot, so registration runs on its own copy.
  settings::AppSettings current = settings::get_settings(app);
  auto it = current.bindings.find("cancel");
  if (it == current.bindings.end()) return;
  settings::ShortcutBinding binding = it->second;
  if (wanted) {
    if (auto r = register_shortcut(app, binding); !r) {
      // On failure registered_ stays as it was, so the next update tries again.
      log::error(kShortcutTarget, "Failed to register cancel shortcut: {}", r.error());
    } else {
      state.registered_ = true;
    }
  } else {
    if (auto r = unregister_shortcut(app, binding); !r) {
      log::error(kShortcutTarget, "Failed to unregister cancel shortcut: {}", r.error());
    } else {
      state.registered_ = false;
    }
  }
}

void spawn_cancel_shortcut_update(const shell::App& app) {
  // The task captures the application handle by value and so does not depend on the caller's
  // reference.
  app.tasks().spawn([app] { toggle_cancel_shortcut(app); });
}

void want_cancel_shortcut(const shell::App& app, bool wanted) {
  cancel_shortcut(app).set_wanted(wanted);
  spawn_cancel_shortcut_update(app);
}

}  // namespace korva::shortcut
