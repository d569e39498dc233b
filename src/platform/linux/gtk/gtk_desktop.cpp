#include "platform/linux/gtk/gtk_desktop.h"

namespace korva::platform::gtk {

GtkDesktop make_gtk_desktop() {
  GtkDesktop d;
  d.loop = std::make_shared<GtkEventLoop>();
  d.windows = std::make_shared<GtkWebViewWindows>(d.loop, real_clock());
  d.display = std::make_shared<GtkDisplay>(d.loop, real_clock());
  return d;
}

}  // namespace korva::platform::gtk
