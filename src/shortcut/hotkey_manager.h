// The hotkey manager: the table of registered key combinations over one
// blocking keyboard listener, and a matching thread that turns the listener's
// key events into press and release events of those combinations.
//
// Its owner registers and unregisters from one thread and drains the events
// with try_recv(); the matching thread fills the queue. The combinations the
// listener withholds from other applications are kept in step with the table.
// Locks: the table's lock is always taken before the blocking set's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "platform/key_source.h"
#include "shortcut/blocking_hotkeys.h"
#include "shortcut/hotkey.h"
#include "shortcut/hotkey_error.h"
#include "shortcut/key_event.h"
#include "shortcut/listener_hooks.h"

namespace korva::shortcut {

enum class HotkeyState : std::uint8_t { Pressed = 0, Released = 1 };
// "Pressed", "Released"
std::string_view hotkey_state_name(HotkeyState state);

struct HotkeyEvent {
  HotkeyId id;
  HotkeyState state = HotkeyState::Pressed;
  // When the key event that made it happened (KeyEvent::at).
  std::optional<SteadyTime> at;
  bool operator==(const HotkeyEvent&) const = default;
};

// The registered combinations and those held now, as the matching thread
// sees them when a key event comes in.
struct HotkeyTable {
  std::map<HotkeyId, Hotkey> hotkeys;
  std::set<HotkeyId> active;  // a Pressed went out and no Released yet
  std::uint32_t next_id = 0;
};

// What one key event does to the table: a press sends Pressed for every
// registered combination it completes that is not held yet; a release of a key
// ends the held combinations of that key, a release of a modifier those whose
// modifiers are no longer satisfied. Marks the combinations held or no longer
// held and returns the events in id order.
std::vector<HotkeyEvent> match_key_event(HotkeyTable& table, const KeyEvent& event);

struct HotkeyManagerOptions {
  std::shared_ptr<Clock> clock;  // the threads' waits; none: the real clock
  ListenerReport report;         // the listener's failure lines; none: standard error
  // How long creation waits for the listener's tap to be in place.
  std::chrono::milliseconds ready_timeout{5000};
};

class HotkeyManager {
 public:
  // Starts a blocking listener on `source` and the matching thread. Fails
  // when the listener cannot start or its tap cannot be installed in time
  // (the listener's error), or when the thread cannot be started (Io).
  static std::expected<HotkeyManager, HotkeyError> create(std::shared_ptr<platform::KeySource> source,
                                                          HotkeyManagerOptions options = {});

  HotkeyManager(HotkeyManager&& other) noexcept = default;
  HotkeyManager& operator=(HotkeyManager&& other) noexcept;
  // Stops the matching thread, which stops the listener; both are gone when
  // this returns. No Released is sent for combinations still held.
  ~HotkeyManager();

  // Registers a combination under a new id. Fails with AlreadyRegistered
  // ("Hotkey already registered: Ctrl+Space (id: HotkeyId(0))") when an equal
  // one is registered; a failure uses up no id.
  std::expected<HotkeyId, HotkeyError> register_hotkey(const Hotkey& hotkey);
  // Fails with HotkeyNotFound for an id not registered. A combination held
  // while it is unregistered gets no Released.
  std::expected<void, HotkeyError> unregister(HotkeyId id);
  // The next queued event, without waiting; none when the queue is empty.
  std::optional<HotkeyEvent> try_recv();

  struct Shared;

 private:
  HotkeyManager() = default;
  void stop();

  Receiver<HotkeyEvent> events_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<BlockingHotkeys> blocking_;
  std::thread thread_;
};

}  // namespace korva::shortcut
