// The core's side of the popup page's four events: "korva://popup-ready"
// (the page listens: send it the last state again), "korva://popup-size" (its
// content size), "korva://popup-hide" (close the popup) and
// "korva://popup-copy" (put a text on the clipboard, answered with
// "korva://popup-copied"). Each handler gets the event's payload as JSON text.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace korva::popup {

void on_popup_ready(const shell::App& app);
// An invalid or non-finite size is ignored; a new size re-places a visible
// popup on the main thread, a hidden one uses it at its next show.
void on_popup_size(const shell::App& app, std::string_view payload);
void on_popup_hide(const shell::App& app);
// Answers {"ok":false} to an invalid payload without touching the clipboard.
void on_popup_copy(const shell::App& app, std::string_view payload);

// Registers the four handlers on the application for events from any
// window, in the order above. The listeners hold the application weakly.
void register_popup_listeners(const shell::App& app);

}  // namespace korva::popup
