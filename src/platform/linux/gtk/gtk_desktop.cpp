/*
 * Builds the GTK back-ends around one shared event loop and hands them out, through an exported C
 * entry, as interface pointers only. The loop is made first because every other part takes it;
 * korva_gtk_desktop_ports copies the parts into the caller's DesktopPorts.
 */
#include "platform/linux/gtk/gtk_desktop.h"

#include <unistd.h>

#include <fmt/format.h>

namespace korva::platform::gtk {

GtkDesktop make_gtk_desktop() {
  GtkDesktop d;
  d.loop = std::make_shared<GtkEventLoop>();
  d.theme = std::make_shared<GtkSystemTheme>();
  // The windows get the same theme object that desktop_light reads below.
  d.windows = std::make_shared<GtkWebViewWindows>(d.loop, real_clock(), d.theme);
  d.display = std::make_shared<GtkDisplay>(d.loop, real_clock());
  // The tray's folder name carries the process id, so two running processes get different folders.
  d.tray = std::make_shared<GtkTray>(d.loop, real_clock(),
                                     std::filesystem::temp_directory_path() / fmt::format("korva-tray-{}", ::getpid()));
  d.dialogs = std::make_shared<GtkDialogs>(d.loop, real_clock());
  return d;
}

}  // namespace korva::platform::gtk

extern "C" __attribute__((visibility("default"))) void korva_gtk_desktop_ports(korva::platform::gtk::DesktopPorts* out) {
  using namespace korva::platform::gtk;
  GtkDesktop d = make_gtk_desktop();
  out->loop = d.loop;
  out->windows = d.windows;
  // One object serves as both the windows and the page bridge.
  out->pages = d.windows;
  out->display = d.display;
  out->tray = d.tray;
  out->dialogs = d.dialogs;
  // The lambda holds its own shared pointer, which keeps the theme alive as long as the callback
  // exists.
  out->desktop_light = [theme = d.theme] { return theme->desktop_light(); };
}
