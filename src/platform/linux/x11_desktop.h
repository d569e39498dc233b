// The X11 back-ends of a Linux desktop, made together so that they share the
// injector and the input watcher. None connects before its first use, so a
// process that never touches the desktop (a headless run) needs no display.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/global_shortcuts.h"
#include "platform/key_injection.h"
#include "platform/key_source.h"
#include "platform/key_state.h"
#include "platform/linux/window_owner.h"
#include "platform/window_capture.h"

namespace korva::platform::linux_impl::x11 {

struct X11Backends {
  std::shared_ptr<KeySource> key_source;
  std::shared_ptr<KeyState> key_state;
  std::shared_ptr<GlobalShortcutService> global_shortcuts;
  std::shared_ptr<KeyInjector> key_injector;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ClipboardOwnerService> clipboard_owner;
  std::shared_ptr<Foreground> foreground;
  std::shared_ptr<WindowCapture> capture;  // windows as pictures (XGetImage)
  WindowOwnerLookup window_owner;          // a window's process and title
};

// The back-ends of `display` (empty: DISPLAY).
X11Backends make_x11_backends(const std::string& display = {});

// Whether the back-ends can work on `display` (empty: DISPLAY): it opens, and
// has XInput 2.2, XTest and XFixes. The error is a sentence for the person.
std::expected<void, std::string> check_x11_display(const std::string& display = {});

}  // namespace korva::platform::linux_impl::x11
