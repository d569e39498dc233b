// The GTK back-ends of a Linux desktop, made together because they share the
// main loop they run on.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/linux/gtk/gtk_dialogs.h"
#include "platform/linux/gtk/gtk_display.h"
#include "platform/linux/gtk/gtk_event_loop.h"
#include "platform/linux/gtk/gtk_tray.h"
#include "platform/linux/gtk/gtk_webview_windows.h"

namespace korva::platform::gtk {

struct GtkDesktop {
  std::shared_ptr<GtkEventLoop> loop;
  std::shared_ptr<GtkWebViewWindows> windows;
  std::shared_ptr<GtkDisplay> display;
  std::shared_ptr<GtkTray> tray;
  std::shared_ptr<GtkDialogs> dialogs;
  std::shared_ptr<GtkSystemTheme> theme;  // the windows' and the desktop's
};

// Touches no display: GTK starts when the loop runs.
GtkDesktop make_gtk_desktop();

// What the module opened at run time hands over: only interfaces, so that the
// executable needs none of the toolkit's symbols.
struct DesktopPorts {
  std::shared_ptr<shell::EventLoop> loop;
  std::shared_ptr<WebViewWindows> windows;
  std::shared_ptr<PageBridge> pages;
  std::shared_ptr<Display> display;
  std::shared_ptr<Tray> tray;
  std::shared_ptr<Dialogs> dialogs;
  // The desktop's light (true) or dark preference, none when it tells none
  // or before the first window. Any thread.
  std::function<std::optional<bool>()> desktop_light;
};
// The module's entry: fills `out`.
inline constexpr const char* kDesktopModuleEntry = "korva_gtk_desktop_ports";
inline constexpr const char* kDesktopModuleFile = "libkorva-gtk.so";
using DesktopModuleEntry = void (*)(DesktopPorts* out);

}  // namespace korva::platform::gtk
