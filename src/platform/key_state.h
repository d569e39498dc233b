// The key state seam: which keys and mouse buttons are down right now, and
// whether one was pressed since the previous look at it.
//
// The popup's watcher polls it to notice Escape, clicks outside the popup and
// typing without hooking the input. "Pressed since" counts presses that reached the
// desktop, typed or injected, and is kept per key for each KeyState object:
// every query of a key starts its count anew, and the first query of a key
// counts from the moment the object began watching (its creation, or for a
// back-end that connects on first use, its first query).
#pragma once

#include <cstdint>

#include "platform/key_source.h"

namespace korva::platform {

// Whether a press of `vk` counts as typing: every key but the mouse-button
// codes with Cancel (1 to 7), Shift, Control and Alt (16 to 18, 160 to 165),
// Caps Lock (20), the Windows and Applications keys (91 to 93), Num Lock (144),
// Scroll Lock (145) and 232, the key the program sends itself to keep the Alt
// menu from opening.
constexpr bool counts_as_typing(std::uint32_t vk) {
  if (vk >= 1 && vk <= 7) return false;
  if (vk >= 16 && vk <= 18) return false;
  if (vk >= 91 && vk <= 93) return false;
  if (vk >= 160 && vk <= 165) return false;
  return vk != 20 && vk != 144 && vk != 145 && vk != 232;
}

struct KeyStateReading {
  bool down = false;
  bool pressed_since_last_query = false;
  bool operator==(const KeyStateReading&) const = default;
};

class KeyState {
 public:
  virtual ~KeyState() = default;
  // A key by its virtual-key code (of the PC keyboard, as the key source
  // names them; a generic Shift, Control or Alt code stands for either side).
  virtual KeyStateReading key(std::uint32_t vk) = 0;
  // A mouse button (MouseButton::X with `x_button` 1 or 2).
  virtual KeyStateReading button(MouseButton button, std::uint16_t x_button = 0) = 0;
  // Whether a key that counts as typing (counts_as_typing) was pressed since
  // the previous call, counted like a key's "pressed since".
  virtual bool typed_since_last_query() = 0;
};

}  // namespace korva::platform
