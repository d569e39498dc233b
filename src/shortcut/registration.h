// The registration layer: how the rest of the program registers, unregisters
// and checks a binding's shortcut whatever back-end is active. Every operation
// reads `keyboard_implementation` afresh and goes to the shell's service, to
// the program's own back-end, or (for "none") does nothing and succeeds.
//
// The layer also keeps the "cancel" binding registered exactly while a
// dictation recording runs, so that its key (by default Escape) is not taken
// from other applications the rest of the time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "settings/app_settings.h"
#include "settings/enums.h"
#include "shell/app.h"
#include "shortcut/pelto_keys.h"

namespace korva::shortcut {

inline constexpr std::string_view kShortcutTarget = "korva_app_lib::shortcut";

// "PeltoKeysState not initialized" when the program's back-end is selected
// but has not started; else the back-end's own answer.
ShortcutResult register_shortcut(const shell::App& app, const settings::ShortcutBinding& binding);
ShortcutResult unregister_shortcut(const shell::App& app, const settings::ShortcutBinding& binding);

// Whether `text` is a shortcut the back-end `implementation` can take (the
// caller names it; nothing is read). Program's back-end: "Shortcut cannot be
// empty" or "Invalid shortcut for PeltoKeys: {}"; "none" takes any text.
ShortcutResult validate_shortcut(std::string_view text, settings::KeyboardImplementation implementation);

// Whether the cancel binding should be registered now, and whether it is as
// far as this layer knows. One per application (managed state).
class CancelShortcut {
 public:
  void set_wanted(bool wanted) { wanted_.store(wanted); }
  bool wanted() const { return wanted_.load(); }
  bool registered() const {
    std::lock_guard lock(mu_);
    return registered_;
  }

 private:
  friend void toggle_cancel_shortcut(const shell::App& app);
  std::atomic<bool> wanted_{false};
  mutable std::mutex mu_;  // held across a whole update: updates run one after another
  bool registered_ = false;
};

// The application's cancel-binding state, made on first use.
CancelShortcut& cancel_shortcut(const shell::App& app);

// Brings the cancel binding in line with the wanted flag: under the state's
// lock, registers or unregisters the stored "cancel" binding when the flags
// differ. A failure is logged and leaves the registered flag as it was;
// without a stored "cancel" binding nothing changes.
void toggle_cancel_shortcut(const shell::App& app);

// Runs toggle_cancel_shortcut on the application's task pool and returns at
// once; nobody waits for it.
void spawn_cancel_shortcut_update(const shell::App& app);

// What a dictation start (true) or stop and the cancel path (false) call: the
// wanted flag is stored, then an update is spawned. Updates spawned in quick
// succession each act on the latest wanted value, so a start and a stop in
// close succession leave the binding unregistered whatever order they run in.
void want_cancel_shortcut(const shell::App& app, bool wanted);

}  // namespace korva::shortcut
