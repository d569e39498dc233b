// Recording a new shortcut from the keyboard while the program's own back-end
// is active: every binding is taken out of service, a second, plain keyboard
// listener sees every key anywhere on the desktop, and a forwarder thread sends
// each of its key events to the main window's page as "pelto-keys-event". The
// page composes the shortcut from the events and stores it with change_binding.
//
// Only the main window gets the events: no other page has any business with
// what the person types. And the mode ends by itself when the main window is
// hidden, as the page that would end it is then gone from view: the bindings
// come back and nothing more is forwarded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shortcut/key_event.h"
#include "shortcut/pelto_keys.h"

namespace korva::shortcut {

inline constexpr std::string_view kRecordedKeyEvent = "pelto-keys-event";
inline constexpr std::string_view kMainWindowLabel = "main";

// The shortcut text of a recorded key state: per modifier in the order ctrl,
// alt, shift, super the plain name when both sides are held, "_left" or
// "_right" after it when one side is, joined by "+", then the key's text
// ("ctrl_left+Space"). Fn is not written. None without modifiers and key.
std::optional<std::string> recorded_hotkey_string(Modifiers modifiers, std::optional<Key> key);

// {"modifiers":[…],"key":…|null,"is_key_down":…,"hotkey_string":…|null}:
// "modifiers" lists "ctrl", "alt", "shift", "super" for a modifier held on
// both sides, then "fn".
shell::Payload recorded_key_payload(const KeyEvent& event);

// Starts the mode for `binding_id`. Fails with "pelto-keys is not the active
// keyboard implementation" or "PeltoKeysState not initialized" before
// touching anything; with "Already recording" or "Failed to create keyboard
// listener: {}" after the bindings were suspended, which are then resumed.
ShortcutResult start_pelto_keys_recording(const shell::App& app, const std::string& binding_id);

// Ends the mode (also when it is not on) and resumes the bindings. Fails with
// the same first two texts as the start.
ShortcutResult stop_pelto_keys_recording(const shell::App& app);

}  // namespace korva::shortcut
