// The hotkeys a listener withholds from other applications. Its owner adds and
// removes them; the listener's hooks only look them up, for one event at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/key_source.h"
#include "shortcut/hotkey.h"

namespace korva::shortcut {

class BlockingHotkeys {
 public:
  void add(const Hotkey& hotkey);  // adding one already there changes nothing
  void remove(const Hotkey& hotkey);
  // Whether a hotkey with this key (none: a modifier-only one) has modifiers
  // that the modifiers held now satisfy.
  bool blocks(Modifiers current, std::optional<Key> key) const;
  std::vector<Hotkey> snapshot() const;
  // Moves on with every change, so a reader can tell that the set changed.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mu_;
  std::vector<Hotkey> hotkeys_;
  std::atomic<std::uint64_t> version_{0};
};

// The inputs a key source must let a listener swallow for these hotkeys: the
// key's virtual-key codes or the mouse button with the hotkey's modifiers, and
// for a modifier-only hotkey the modifier keys it names, with any modifiers.
// Sorted, without repeats.
std::vector<platform::SwallowTarget> swallow_targets(std::span<const Hotkey> hotkeys);

}  // namespace korva::shortcut
