#include "platform/linux/x11_desktop.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <fmt/format.h>

#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_foreground.h"
#include "platform/linux/x11_window_capture.h"
#include "platform/linux/x11_injector.h"
#include "platform/linux/x11_input.h"
#include "platform/linux/x11_shortcuts.h"

namespace korva::platform::linux_impl::x11 {

namespace {

// Key events and text through XTest; a click is a press and a release.
class X11KeyInjector final : public KeyInjector {
 public:
  explicit X11KeyInjector(std::shared_ptr<XTestInjector> injector) : injector_(std::move(injector)) {}

  std::expected<void, std::string> key(std::uint32_t vk, KeyDirection direction) override {
    switch (direction) {
      case KeyDirection::Press: {
        const VirtualKeyEvent e{vk, true};
        return injector_->keys(std::span(&e, 1));
      }
      case KeyDirection::Release: {
        const VirtualKeyEvent e{vk, false};
        return injector_->keys(std::span(&e, 1));
      }
      case KeyDirection::Click: {
        const VirtualKeyEvent e[2] = {{vk, true}, {vk, false}};
        return injector_->keys(e);
      }
    }
    return {};
  }
  std::expected<void, std::string> text(std::string_view text) override { return injector_->text(text); }
  std::optional<ScreenPoint> cursor_position() override { return injector_->cursor_position(); }

 private:
  std::shared_ptr<XTestInjector> injector_;
};

}  // namespace

X11Backends make_x11_backends(const std::string& display) {
  auto injector = std::make_shared<XTestInjector>(display);
  auto input = std::make_shared<X11Input>(display);
  auto clipboard = std::make_shared<X11Clipboard>(display);
  X11Backends b;
  b.key_source = std::make_shared<X11KeySource>(input, injector);
  b.key_state = std::make_shared<X11KeyState>(input, injector);
  b.global_shortcuts = std::make_shared<X11GlobalShortcuts>(display);
  b.key_injector = std::make_shared<X11KeyInjector>(injector);
  b.clipboard = clipboard;
  b.clipboard_owner = clipboard;
  auto foreground = std::make_shared<X11Foreground>(display);
  b.foreground = foreground;
  b.window_owner = [foreground](std::uint64_t id) { return foreground->window_owner(id); };
  b.capture = std::make_shared<X11WindowCapture>(display);
  return b;
}

std::expected<void, std::string> check_x11_display(const std::string& display) {
  const std::string name = display_name(display);
  if (name.empty()) return std::unexpected(std::string("no X display: DISPLAY is not set"));
  auto connection = Connection::open(name);
  if (!connection) return std::unexpected(connection.error());
  ::Display* d = (*connection)->display();
  int opcode = 0, event_base = 0, error_base = 0, major = 2, minor = 2;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base) ||
      XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return std::unexpected(fmt::format("the X display \"{}\" has no XInput 2.2", name));
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
    return std::unexpected(fmt::format("the X display \"{}\" has no XTest extension", name));
  if (!XFixesQueryExtension(d, &event_base, &error_base))
    return std::unexpected(fmt::format("the X display \"{}\" has no XFixes extension", name));
  return {};
}

}  // namespace korva::platform::linux_impl::x11
