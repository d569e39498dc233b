// The global-shortcut service of an X11 desktop: each combination is a
// passive grab of its key with its modifiers on the root window (with the
// Caps Lock and Num Lock variants, which would otherwise hide it), served by a
// thread with a connection of its own. Auto-repeat is made detectable, so a
// held combination is one press and one release.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_time.h"

namespace korva::platform::linux_impl::x11 {

// The key symbol of a key code name of the shortcut service ("KeyA",
// "Space", "NumpadEnter", …); none for a name it does not have.
std::optional<unsigned long> keysym_of_shortcut_key(std::string_view code);

class X11GlobalShortcuts final : public GlobalShortcutService {
 public:
  // Connects to `display` (empty: DISPLAY) at the first registration.
  explicit X11GlobalShortcuts(std::string display);
  ~X11GlobalShortcuts() override;

  bool is_registered(const GlobalShortcut& shortcut) const override;
  std::expected<void, GlobalShortcutError> register_shortcut(const GlobalShortcut& shortcut,
                                                             ShortcutHandler handler) override;
  std::expected<void, GlobalShortcutError> unregister(const GlobalShortcut& shortcut) override;
  void unregister_all() override;

 private:
  struct Registration {
    GlobalShortcut shortcut;
    ShortcutHandler handler;
    unsigned keycode = 0;
    std::vector<unsigned> grabbed_mods;
    unsigned mods = 0;
    bool pressed = false;
  };
  std::expected<void, std::string> start();
  void on_event(Connection& c, XEvent& e);
  static void ungrab(Connection& c, const Registration& r);

  const std::string display_;
  std::mutex start_mu_;
  std::shared_ptr<LoopThread> loop_;
  // The thread now, taken under start_mu_ and used without it (a handler on
  // the thread itself may call in).
  std::shared_ptr<LoopThread> loop();
  Keymap keymap_;  // the loop thread's
  ServerTimes server_times_;  // the loop thread's
  mutable std::mutex mu_;
  std::vector<Registration> registrations_;
};

}  // namespace korva::platform::linux_impl::x11
