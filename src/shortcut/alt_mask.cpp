#include "shortcut/alt_mask.h"

#include <array>

#include "base/log.h"
#include "base/text.h"

namespace korva::shortcut {

bool needs_alt_mask(std::string_view shortcut) {
  const std::string lower = text::ascii_lower(shortcut);
  return lower.find("alt") != std::string::npos || lower.find("option") != std::string::npos;
}

void mask_alt_menu(platform::KeySource& keys, std::string_view shortcut) {
  if (!needs_alt_mask(shortcut)) return;
  // Tag 0: the mask is plain input, not one of the shortcut listener's own keys.
  const std::array<platform::InjectedKey, 2> mask{{
      {.vk = kAltMaskVk, .scan = 0, .down = true, .tag = 0},
      {.vk = kAltMaskVk, .scan = 0, .down = false, .tag = 0},
  }};
  if (keys.inject(mask) < mask.size()) log::warn(kAltMaskTarget, "korva: could not send the Alt menu mask key");
}

}  // namespace korva::shortcut
