// The key state seam: which keys and mouse buttons are down right now, and
// whether one was pressed since the previous look at it.
//
// The popup's watcher polls it to notice Escape and clicks outside the popup
// without hooking the input. "Pressed since" counts presses that reached the
// desktop, typed or injected, and is kept per key for each KeyState object:
// every query of a key starts its count anew, and the first query of a key
// counts from the moment the object began watching (its creation, or for a
// back-end that connects on first use, its first query).
#pragma once

#include <cstdint>

#include "platform/key_source.h"

namespace korva::platform {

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
};

}  // namespace korva::platform
