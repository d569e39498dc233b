#include "platform/linux/x11_foreground.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/linux/proc_foreground.h"

namespace korva::platform::linux_impl::x11 {

namespace {

std::string window_title(Connection& c, Window window) {
  if (auto name = read_property(c, window, c.atom("_NET_WM_NAME")); name && name->format == 8)
    return std::string(name->bytes.begin(), name->bytes.end());
  if (auto legacy = read_property(c, window, XA_WM_NAME); legacy && legacy->format == 8)
    return std::string(legacy->bytes.begin(), legacy->bytes.end());
  return {};
}

std::optional<std::int64_t> window_pid(Connection& c, Window window) {
  if (auto pid = read_property(c, window, c.atom("_NET_WM_PID")); pid && pid->format == 32 && !pid->items32.empty())
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(pid->items32[0]));
  return std::nullopt;
}

// The parent of `window`; None when it cannot be asked.
Window parent_of(Connection& c, Window window) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  Status ok = 0;
  if (!c.checked([&] { ok = XQueryTree(c.display(), window, &root, &parent, &children, &count); }) || ok == 0)
    parent = None;
  if (children) XFree(children);
  return parent;
}

// The top-level window that holds the keyboard focus: the first window from
// the focus up that the window manager manages (it has WM_STATE), else the
// root's child above the focus. None when nothing has the focus.
Window focused_top_level(Connection& c) {
  Window focus = None;
  int revert = 0;
  if (!c.checked([&] { XGetInputFocus(c.display(), &focus, &revert); }) || focus == None || focus == PointerRoot ||
      focus == c.root())
    return None;
  const Atom wm_state = c.atom("WM_STATE");
  Window top = None;
  // Trees are shallow; the bound only guards against a server that loops.
  for (int depth = 0; depth < 64 && focus != None && focus != c.root(); ++depth) {
    if (read_property(c, focus, wm_state)) return focus;
    top = focus;
    focus = parent_of(c, focus);
  }
  return focus == c.root() ? top : None;
}

bool has_hidden_state(Connection& c, Window window) {
  auto state = read_property(c, window, c.atom("_NET_WM_STATE"));
  if (!state || state->format != 32) return false;
  const long hidden = static_cast<long>(c.atom("_NET_WM_STATE_HIDDEN"));
  return std::find(state->items32.begin(), state->items32.end(), hidden) != state->items32.end();
}

// Minimised: its state says hidden, or it is not shown at all.
bool is_hidden(Connection& c, Window window) {
  XWindowAttributes attributes{};
  Status got = 0;
  if (!c.checked([&] { got = XGetWindowAttributes(c.display(), window, &attributes); }) || got == 0) return false;
  return attributes.map_state != IsViewable || has_hidden_state(c, window);
}

}  // namespace

X11Foreground::X11Foreground(std::string display) : display_(std::move(display)) {}

Connection* X11Foreground::ready() {
  if (connection_ && connection_->broken()) connection_.reset();
  if (!connection_) {
    auto opened = Connection::open(display_);
    if (!opened) return nullptr;
    connection_ = std::move(*opened);
  }
  return connection_.get();
}

std::optional<ForegroundWindow> X11Foreground::foreground_window() {
  std::lock_guard lock(mu_);
  if (ready() == nullptr) return std::nullopt;
  Connection& c = *connection_;
  Window window = None;
  if (auto active = read_property(c, c.root(), c.atom("_NET_ACTIVE_WINDOW")); active && active->format == 32) {
    // A window manager that keeps the property is the one to ask, also when it
    // says that no window is active.
    if (active->items32.empty() || active->items32[0] == 0) return std::nullopt;
    window = static_cast<Window>(active->items32[0]);
  } else {
    window = focused_top_level(c);
  }
  if (window == None) return std::nullopt;
  // A window manager may still name a window it has just minimised; a
  // minimised window has nobody's attention.
  if (is_hidden(c, window)) return std::nullopt;
  ForegroundWindow out;
  out.id = window;
  out.title = window_title(c, window);
  out.pid = window_pid(c, window);
  return out;
}

std::expected<ProcessIdentity, ProcessQueryError> X11Foreground::process_identity(std::int64_t pid) {
  return read_process_identity(pid);
}

std::expected<std::uint32_t, ProcessQueryError> X11Foreground::own_privilege_level() {
  return ProcForeground().own_privilege_level();
}

std::optional<WindowInfo> X11Foreground::describe(Connection& c, Window window) {
  ::Display* d = c.display();
  XWindowAttributes attributes{};
  Status got = 0;
  if (!c.checked([&] { got = XGetWindowAttributes(d, window, &attributes); }) || got == 0) return std::nullopt;
  WindowInfo out;
  out.id = window;
  out.title = window_title(c, window);
  int x = 0, y = 0;
  Window child = None;
  Bool translated = False;
  if (!c.checked([&] { translated = XTranslateCoordinates(d, window, c.root(), 0, 0, &x, &y, &child); }) ||
      !translated) {
    out.rect = std::unexpected(std::string("the window's place on the screen cannot be read"));
  } else {
    long left = 0, right = 0, top = 0, bottom = 0;
    if (auto frame = read_property(c, window, c.atom("_NET_FRAME_EXTENTS"));
        frame && frame->format == 32 && frame->items32.size() == 4) {
      left = frame->items32[0];
      right = frame->items32[1];
      top = frame->items32[2];
      bottom = frame->items32[3];
    }
    out.rect = WindowBounds{static_cast<std::int32_t>(x - left), static_cast<std::int32_t>(y - top),
                            static_cast<std::int32_t>(x + attributes.width + right),
                            static_cast<std::int32_t>(y + attributes.height + bottom)};
  }
  out.minimised = attributes.map_state != IsViewable || has_hidden_state(c, window);
  if (std::optional<std::int64_t> pid = window_pid(c, window)) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
    if (!ec) out.exe_path = exe.string();
  }
  return out;
}

std::vector<WindowInfo> X11Foreground::visible_windows() {
  std::lock_guard lock(mu_);
  Connection* c = ready();
  if (c == nullptr) return {};
  // Both lists run from the bottom of the stack up.
  std::vector<Window> stack;
  if (auto stacking = read_property(*c, c->root(), c->atom("_NET_CLIENT_LIST_STACKING"));
      stacking && stacking->format == 32) {
    for (long w : stacking->items32) stack.push_back(static_cast<Window>(w));
  } else {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    Status ok = 0;
    if (c->checked([&] { ok = XQueryTree(c->display(), c->root(), &root, &parent, &children, &count); }) && ok != 0 &&
        children != nullptr)
      stack.assign(children, children + count);
    if (children) XFree(children);
  }
  std::vector<WindowInfo> out;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    auto info = describe(*c, *it);
    if (info && !info->minimised && !info->title.empty()) out.push_back(std::move(*info));
  }
  return out;
}

std::optional<WindowInfo> X11Foreground::window_info(std::uint64_t id) {
  std::lock_guard lock(mu_);
  Connection* c = ready();
  if (c == nullptr || id == 0) return std::nullopt;
  return describe(*c, static_cast<Window>(id));
}

std::expected<void, std::string> X11Foreground::activate_window(std::uint64_t id) {
  std::lock_guard lock(mu_);
  Connection* c = ready();
  if (c == nullptr) return std::unexpected(std::string("no X display"));
  if (id == 0) return std::unexpected(std::string("no window"));
  const auto window = static_cast<Window>(id);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = c->atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  // Source 2 (a pager): the window manager then treats it as the person's own
  // switch; the server time is what a pager would send.
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = static_cast<long>(c->server_time());
  event.xclient.data.l[2] = 0;
  Status sent = 0;
  auto asked = c->checked([&] {
    sent = XSendEvent(c->display(), c->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(c->display());
  });
  if (!asked) return std::unexpected(asked.error());
  if (sent == 0) return std::unexpected(std::string("the X server refused the activation request"));
  return {};
}

std::optional<WindowOwner> X11Foreground::window_owner(std::uint64_t id) {
  std::lock_guard lock(mu_);
  Connection* c = ready();
  if (c == nullptr || id == 0) return std::nullopt;
  XWindowAttributes attributes{};
  Status got = 0;
  if (!c->checked([&] { got = XGetWindowAttributes(c->display(), static_cast<Window>(id), &attributes); }) || got == 0)
    return std::nullopt;
  return WindowOwner{window_pid(*c, static_cast<Window>(id)), window_title(*c, static_cast<Window>(id))};
}

}  // namespace korva::platform::linux_impl::x11
