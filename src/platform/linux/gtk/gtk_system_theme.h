// The desktop's light or dark preference as a GTK run sees it, and the theme
// the application's windows are drawn with. GTK 3 keeps one dark-theme
// preference per process, so every window has the same theme: the
// application's own, or the desktop's while it follows the desktop.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "platform/webview_windows.h"

namespace korva::platform::gtk {

class GtkSystemTheme {
 public:
  // The windows' theme, each time it changes. Main thread.
  using ChangeHandler = std::function<void(WindowTheme theme)>;

  GtkSystemTheme() = default;
  ~GtkSystemTheme();
  GtkSystemTheme(const GtkSystemTheme&) = delete;
  GtkSystemTheme& operator=(const GtkSystemTheme&) = delete;

  // Any thread. The desktop's own preference, true for light: the
  // org.gnome.desktop.interface color-scheme when it prefers one, else
  // whether the theme the desktop's settings manager names (XSETTINGS; read
  // from the first window on, where GTK runs) is a dark one, else whether
  // the schema's gtk-theme is. None where none of them tells.
  std::optional<bool> desktop_light() const;

  // Main thread, GTK started. Reads the desktop's preference and GTK's
  // settings, applies the preference to the windows while they follow the
  // desktop, and from then on hands every change of the windows' theme, and
  // every change of the desktop's preference, to `changed` with the windows'
  // theme. Only the first call starts the watch.
  void watch(ChangeHandler changed);

  // Main thread. The windows' own theme, or none to follow the desktop again.
  void set_own(std::optional<WindowTheme> theme);

  // Main thread. The theme the windows are drawn with now: the dark-theme
  // preference GTK holds, or a dark theme by name.
  WindowTheme window_theme() const;

 private:
  struct Watch;
  // Gives GTK the dark-theme preference: the own theme, else the desktop's
  // colour scheme when it prefers one, else GTK's own setting again.
  void apply();
  // Reads the desktop's preference again and reports a changed window theme.
  void refresh();

  std::atomic<bool> watching_{false};
  std::atomic<int> desktop_light_{-1};  // while watching: -1 unknown, 0 dark, 1 light
  Watch* watch_ = nullptr;
  std::optional<WindowTheme> own_;
  std::optional<WindowTheme> reported_;
  ChangeHandler changed_;
};

}  // namespace korva::platform::gtk
