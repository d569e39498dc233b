// The key sequences of the text output: the paste chords of the clipboard
// methods and the auto-submit keys, each event sent through a held key
// injector. The first event that fails ends a sequence with its step's text,
// and the keys the sequence pressed go up again in reverse order.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/key_injection.h"
#include "settings/enums.h"

namespace korva::dictation {

// The method's name in the log ("CtrlV", "Direct", "None", "ShiftInsert",
// "CtrlShiftV", "ExternalScript").
std::string_view paste_method_log_name(settings::PasteMethod method);
// ctrl_v, shift_insert and ctrl_shift_v: the text goes through the clipboard.
bool is_clipboard_method(settings::PasteMethod method);

// ctrl_v: Control down, V (0x56) clicked, 100 ms, Control up; shift_insert:
// the same with Shift and Insert (0x2D); ctrl_shift_v: Control and Shift
// down, V clicked, 100 ms, Shift up, Control up. The wait is slept on `clock`.
// Any other method: "Invalid paste method for clipboard paste".
std::expected<void, std::string> send_paste_chord(platform::KeyInjector& keys, Clock& clock,
                                                  settings::PasteMethod method);

// enter: Return down and up; ctrl_enter and cmd_enter: the same inside
// Control, or inside Meta (the Windows key). No waits.
std::expected<void, std::string> send_auto_submit(platform::KeyInjector& keys, settings::AutoSubmitKey key);

}  // namespace korva::dictation
