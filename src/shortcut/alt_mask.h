// Keeps the target application's menu bar from opening when the person lets go
// of an Alt-based shortcut: a press and release of a virtual key no program
// acts on (0xE8), sent before the Alt release reaches the application. Used by
// the actions that start on the press of such a shortcut.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/key_source.h"

namespace korva::shortcut {

inline constexpr std::string_view kAltMaskTarget = "korva_app_lib::korva::actions";
inline constexpr std::uint32_t kAltMaskVk = 0xE8;

// Whether `shortcut` (as the binding shows it) holds "alt" or "option"
// anywhere, whatever the letter case.
bool needs_alt_mask(std::string_view shortcut);

// Sends the mask key's press and release as one batch when `shortcut` needs
// it; fewer than two events taken is logged at warning level
// ("korva: could not send the Alt menu mask key") and nothing else happens.
void mask_alt_menu(platform::KeySource& keys, std::string_view shortcut);

}  // namespace korva::shortcut
