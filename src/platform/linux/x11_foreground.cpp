#include "platform/linux/x11_foreground.h"

#include <X11/Xatom.h>

#include "platform/linux/proc_foreground.h"

namespace korva::platform::linux_impl::x11 {

X11Foreground::X11Foreground(std::string display) : display_(std::move(display)) {}

std::optional<ForegroundWindow> X11Foreground::foreground_window() {
  std::lock_guard lock(mu_);
  if (connection_ && connection_->broken()) connection_.reset();
  if (!connection_) {
    auto opened = Connection::open(display_);
    if (!opened) return std::nullopt;
    connection_ = std::move(*opened);
  }
  Connection& c = *connection_;
  auto active = read_property(c, c.root(), c.atom("_NET_ACTIVE_WINDOW"));
  if (!active || active->format != 32 || active->items32.empty() || active->items32[0] == 0) return std::nullopt;
  const auto window = static_cast<Window>(active->items32[0]);
  ForegroundWindow out;
  out.id = window;
  if (auto name = read_property(c, window, c.atom("_NET_WM_NAME")); name && name->format == 8) {
    out.title.assign(name->bytes.begin(), name->bytes.end());
  } else if (auto legacy = read_property(c, window, XA_WM_NAME); legacy && legacy->format == 8) {
    out.title.assign(legacy->bytes.begin(), legacy->bytes.end());
  }
  if (auto pid = read_property(c, window, c.atom("_NET_WM_PID")); pid && pid->format == 32 && !pid->items32.empty()) {
    out.pid = static_cast<std::int64_t>(static_cast<std::uint32_t>(pid->items32[0]));
  }
  return out;
}

std::expected<ProcessIdentity, ProcessQueryError> X11Foreground::process_identity(std::int64_t pid) {
  return read_process_identity(pid);
}

std::expected<std::uint32_t, ProcessQueryError> X11Foreground::own_privilege_level() {
  return ProcForeground().own_privilege_level();
}

}  // namespace korva::platform::linux_impl::x11
