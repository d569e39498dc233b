// What a keyboard listener reports for each key or mouse-button transition.
#pragma once

#include <optional>

#include "base/clock.h"
#include "shortcut/key.h"
#include "shortcut/modifiers.h"

namespace korva::shortcut {

struct KeyEvent {
  // For modifier keys (and the releases a re-sync makes up): the one side flag
  // whose state changed. None for keys and buttons.
  std::optional<Modifiers> changed_modifier;
  // The modifiers held after this event: a modifier press already includes its
  // flag, a modifier release already lacks it.
  Modifiers modifiers;
  bool is_key_down = false;  // auto-repeated presses of keys are presses too
  std::optional<Key> key;    // none for modifier keys
  // When the key moved, as the key source timed it; none where it does not say.
  std::optional<SteadyTime> at;

  bool operator==(const KeyEvent&) const = default;
};

}  // namespace korva::shortcut
