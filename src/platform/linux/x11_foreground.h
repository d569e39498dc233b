// The foreground seam on an X11 desktop: the window manager's active window
// (_NET_ACTIVE_WINDOW), its title (_NET_WM_NAME, else WM_NAME) and the process
// that says it shows it (_NET_WM_PID), on a connection of its own; processes
// are read from /proc as on any Linux desktop.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foreground.h"
#include "platform/linux/x11_connection.h"

namespace korva::platform::linux_impl::x11 {

class X11Foreground final : public Foreground {
 public:
  // Connects to `display` (empty: DISPLAY) on first use.
  explicit X11Foreground(std::string display);
  std::optional<ForegroundWindow> foreground_window() override;
  std::expected<ProcessIdentity, ProcessQueryError> process_identity(std::int64_t pid) override;
  std::expected<std::uint32_t, ProcessQueryError> own_privilege_level() override;

 private:
  const std::string display_;
  std::mutex mu_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace korva::platform::linux_impl::x11
