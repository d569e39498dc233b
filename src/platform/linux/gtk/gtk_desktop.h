// The GTK back-ends of a Linux desktop, made together because they share the
// main loop they run on.
#pragma once

#include <memory>

#include "platform/linux/gtk/gtk_display.h"
#include "platform/linux/gtk/gtk_event_loop.h"
#include "platform/linux/gtk/gtk_webview_windows.h"

namespace korva::platform::gtk {

struct GtkDesktop {
  std::shared_ptr<GtkEventLoop> loop;
  std::shared_ptr<GtkWebViewWindows> windows;
  std::shared_ptr<GtkDisplay> display;
};

// Touches no display: GTK starts when the loop runs.
GtkDesktop make_gtk_desktop();

}  // namespace korva::platform::gtk
