// The Alt menu mask of the read, write and language actions: the shortcut
// library's, which the speak action shares.
#pragma once

#include <cstdint>

#include "shortcut/alt_mask.h"

namespace korva::crosslang_actions {

inline constexpr std::uint32_t kMenuMaskVk = shortcut::kAltMaskVk;
using shortcut::mask_alt_menu;
using shortcut::needs_alt_mask;

}  // namespace korva::crosslang_actions
