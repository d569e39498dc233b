// The foreground seam on an X11 desktop: the window manager's active window
// (_NET_ACTIVE_WINDOW; without one, the top-level window that holds the
// keyboard focus; none while that window is minimised), its title (_NET_WM_NAME, else WM_NAME) and the process
// that says it shows it (_NET_WM_PID), on a connection of its own; processes
// are read from /proc as on any Linux desktop. The window list is the window
// manager's (_NET_CLIENT_LIST_STACKING; without it, the root window's
// children in stacking order), a window's rectangle includes the frame the
// window manager reports (_NET_FRAME_EXTENTS), and a window is minimised when
// its state says hidden or it is not mapped.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foreground.h"
#include "platform/linux/window_owner.h"
#include "platform/linux/x11_connection.h"

namespace korva::platform::linux_impl::x11 {

class X11Foreground final : public Foreground {
 public:
  // Connects to `display` (empty: DISPLAY) on first use.
  explicit X11Foreground(std::string display);
  std::optional<ForegroundWindow> foreground_window() override;
  std::expected<ProcessIdentity, ProcessQueryError> process_identity(std::int64_t pid) override;
  std::expected<std::uint32_t, ProcessQueryError> own_privilege_level() override;
  // False: the X server hands injected keys to every client's windows, a
  // root-owned program's included.
  bool privilege_refuses_input() override { return false; }
  std::vector<WindowInfo> visible_windows() override;
  std::optional<WindowInfo> window_info(std::uint64_t id) override;
  // Asks the window manager by a _NET_ACTIVE_WINDOW message (sent as a pager
  // would, so that focus-stealing rules let it through).
  std::expected<void, std::string> activate_window(std::uint64_t id) override;
  // The process and title of window `id`; none when the window is gone or
  // there is no display.
  std::optional<WindowOwner> window_owner(std::uint64_t id);

 private:
  // The connection, opened on first use; none without a display.
  Connection* ready();
  std::optional<WindowInfo> describe(Connection& c, Window window);

  const std::string display_;
  std::mutex mu_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace korva::platform::linux_impl::x11
