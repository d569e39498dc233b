// The per-event work of a keyboard listener, run on the listener's thread for
// every key and mouse-button transition of the desktop: it keeps the set of
// held modifiers truthful, decides which events to swallow, and reports each
// relevant transition as a KeyEvent.
//
// The state belongs to one thread: the key source calls in only while that
// thread pumps the tap. Nothing here blocks but the short lookup in the
// blocking set, an unbounded channel send and at most one injection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/channel.h"
#include "platform/key_source.h"
#include "shortcut/blocking_hotkeys.h"
#include "shortcut/key_event.h"

namespace korva::shortcut {

// The virtual key of the menu-mask keystroke and the tag the listener writes
// into every event it injects, by which it knows them when they come back.
inline constexpr std::uint32_t kMenuMaskVk = 0xE8;
inline constexpr std::uint32_t kListenerTag = 0x6B6F7276;
// The scan code of the left Ctrl press the system makes up for AltGr.
inline constexpr std::uint32_t kAltGrCtrlScan = 0x21D;

// One line for the user's standard error.
using ListenerReport = std::function<void(std::string_view line)>;

class ListenerHooks final : public platform::KeySink {
 public:
  // `blocking` may be null: such a listener only observes.
  ListenerHooks(platform::KeySource& source, Sender<KeyEvent> events, std::shared_ptr<const BlockingHotkeys> blocking,
                ListenerReport report);

  platform::Verdict on_input(const platform::RawInput& input) override;
  // Lock: forget swallowed modifiers and re-sync. Unlock and resume: the same,
  // and the tap is to be re-armed (see take_rearm_request).
  void on_signal(platform::SessionSignal signal) override;

  // Whether a re-arm was asked for since the last call.
  bool take_rearm_request();

 private:
  platform::Verdict on_modifier_key(Modifiers flag, bool down);
  platform::Verdict on_key(const platform::RawInput& input);
  platform::Verdict on_button(const platform::RawInput& input);
  // The shared end of keys and buttons: decide, report, mask.
  platform::Verdict report_key(Key key, bool down);
  bool is_blocked(std::optional<Key> key) const;
  // Whether swallowing now needs the menu mask; arms it if so.
  bool needs_menu_mask(bool swallow);
  void disarm_menu_mask_when_released();
  void resync();
  void reset();
  void inject_menu_mask();
  void send(KeyEvent event);

  platform::KeySource& source_;
  Sender<KeyEvent> events_;
  std::shared_ptr<const BlockingHotkeys> blocking_;
  ListenerReport report_;

  Modifiers modifiers_;   // believed down
  Modifiers swallowed_;   // presses swallowed here, whose release is swallowed too
  bool altgr_ctrl_ = false;       // the left Ctrl down is the one AltGr makes
  bool menu_mask_armed_ = false;  // the mask went out during this hold of a Windows or Alt key
  bool rearm_requested_ = false;
  std::optional<SteadyTime> input_at_;  // when the input being handled happened
};

}  // namespace korva::shortcut
