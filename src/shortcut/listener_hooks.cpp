#include "shortcut/listener_hooks.h"

#include <array>
#include <utility>

namespace korva::shortcut {

using platform::RawInput;
using platform::Verdict;

namespace {

Modifiers physical_set(const platform::HeldModifierKeys& held) {
  Modifiers m;
  if (held.win_left) m.insert(Modifiers::CMD_LEFT);
  if (held.win_right) m.insert(Modifiers::CMD_RIGHT);
  if (held.shift_left) m.insert(Modifiers::SHIFT_LEFT);
  if (held.shift_right) m.insert(Modifiers::SHIFT_RIGHT);
  if (held.ctrl_left) m.insert(Modifiers::CTRL_LEFT);
  if (held.ctrl_right) m.insert(Modifiers::CTRL_RIGHT);
  if (held.alt_left) m.insert(Modifiers::OPT_LEFT);
  if (held.alt_right) m.insert(Modifiers::OPT_RIGHT);
  return m;
}

// The order in which a re-sync makes up the releases it finds missing.
constexpr std::array<Modifiers, 8> kResyncOrder{
    Modifiers::CMD_LEFT,  Modifiers::CMD_RIGHT,  Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT,
    Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT, Modifiers::OPT_LEFT,   Modifiers::OPT_RIGHT,
};

}  // namespace

ListenerHooks::ListenerHooks(platform::KeySource& source, Sender<KeyEvent> events,
                             std::shared_ptr<const BlockingHotkeys> blocking, ListenerReport report)
    : source_(source), events_(std::move(events)), blocking_(std::move(blocking)), report_(std::move(report)) {}

Verdict ListenerHooks::on_input(const RawInput& input) {
  // Every event this input brings about, made-up releases included, happened then.
  input_at_ = input.at;
  if (input.button) return on_button(input);
  // The left Ctrl that AltGr brings along is not a Ctrl the user pressed.
  if (input.vk == 0xA2 && input.scan == kAltGrCtrlScan) {
    altgr_ctrl_ = input.down;
    return Verdict::Pass;
  }
  if (auto flag = modifier_from_windows(input.vk)) return on_modifier_key(*flag, input.down);
  // Our own menu mask coming back through the hook.
  if (input.vk == kMenuMaskVk && input.tag == kListenerTag) return Verdict::Pass;
  return on_key(input);
}

Verdict ListenerHooks::on_modifier_key(Modifiers flag, bool down) {
  bool swallow = false;
  bool changed = false;
  if (down) {
    if (modifiers_.contains(flag)) {
      // Auto-repeat: no event, and the same answer as the first press.
      swallow = swallowed_.contains(flag);
    } else {
      modifiers_.insert(flag);
      changed = true;
      if (is_blocked(std::nullopt)) swallowed_.insert(flag);
      swallow = swallowed_.contains(flag);
    }
  } else {
    swallow = swallowed_.contains(flag);
    swallowed_.remove(flag);
    if (modifiers_.contains(flag)) {
      modifiers_.remove(flag);
      changed = true;
    }
  }
  bool mask = false;
  if (changed) {
    send(KeyEvent{flag, modifiers_, down, std::nullopt});
    mask = needs_menu_mask(swallow);
  }
  disarm_menu_mask_when_released();
  if (mask) inject_menu_mask();
  return swallow ? Verdict::Swallow : Verdict::Pass;
}

Verdict ListenerHooks::on_key(const RawInput& input) {
  resync();
  auto key = key_from_windows(input.vk, input.scan, input.extended);
  if (!key) return Verdict::Pass;
  return report_key(*key, input.down);
}

Verdict ListenerHooks::on_button(const RawInput& input) {
  resync();
  std::optional<Key> key;
  switch (*input.button) {
    // Plain left and right clicks are the desktop's business, not a hotkey's.
    case platform::MouseButton::Left:
      if (!modifiers_.empty()) key = Key::MouseLeft;
      break;
    case platform::MouseButton::Right:
      if (!modifiers_.empty()) key = Key::MouseRight;
      break;
    case platform::MouseButton::Middle: key = Key::MouseMiddle; break;
    case platform::MouseButton::X:
      if (input.x_button == 1) key = Key::MouseX1;
      if (input.x_button == 2) key = Key::MouseX2;
      break;
  }
  if (!key) return Verdict::Pass;
  return report_key(*key, input.down);
}

Verdict ListenerHooks::report_key(Key key, bool down) {
  bool swallow = is_blocked(key);
  bool mask = needs_menu_mask(swallow);
  send(KeyEvent{std::nullopt, modifiers_, down, key});
  if (mask) inject_menu_mask();
  return swallow ? Verdict::Swallow : Verdict::Pass;
}

bool ListenerHooks::is_blocked(std::optional<Key> key) const {
  return blocking_ && blocking_->blocks(modifiers_, key);
}

bool ListenerHooks::needs_menu_mask(bool swallow) {
  if (!swallow || !modifiers_.intersects(Modifiers::WIN_OR_ALT) || menu_mask_armed_) return false;
  menu_mask_armed_ = true;
  return true;
}

void ListenerHooks::disarm_menu_mask_when_released() {
  if (!modifiers_.intersects(Modifiers::WIN_OR_ALT)) menu_mask_armed_ = false;
}

void ListenerHooks::resync() {
  Modifiers physical = physical_set(source_.physical_modifiers());
  if (!physical.contains(Modifiers::CTRL_LEFT)) altgr_ctrl_ = false;
  // A swallowed press never reached the system, so its key reads as up; its
  // release still comes through the hook.
  Modifiers stale = modifiers_ & ~physical & ~swallowed_ & ~Modifiers::FN;
  for (Modifiers flag : kResyncOrder) {
    if (!stale.contains(flag)) continue;
    modifiers_.remove(flag);
    send(KeyEvent{flag, modifiers_, false, std::nullopt});
  }
  if (altgr_ctrl_) physical.remove(Modifiers::CTRL_LEFT);
  modifiers_.insert(physical);
  disarm_menu_mask_when_released();
}

void ListenerHooks::reset() {
  swallowed_ = Modifiers();
  resync();
}

void ListenerHooks::on_signal(platform::SessionSignal signal) {
  input_at_.reset();  // the releases a re-sync makes up now have no time of their own
  reset();
  if (signal != platform::SessionSignal::Lock) rearm_requested_ = true;
}

bool ListenerHooks::take_rearm_request() { return std::exchange(rearm_requested_, false); }

void ListenerHooks::inject_menu_mask() {
  // Stands between the swallowed key and the later release of the Windows or
  // Alt key, so that release is not taken for a lone tap that opens a menu.
  const std::array<platform::InjectedKey, 2> mask{{
      {.vk = kMenuMaskVk, .scan = 0, .down = true, .tag = kListenerTag},
      {.vk = kMenuMaskVk, .scan = 0, .down = false, .tag = kListenerTag},
  }};
  if (source_.inject(mask) < mask.size()) report_("pelto-keys: menu mask injection failed");
}

void ListenerHooks::send(KeyEvent event) {
  event.at = input_at_;
  // A receiver that is gone drops the event; the hooks go on until stopped.
  (void)events_.send(std::move(event));
}

}  // namespace korva::shortcut
