#include "platform/linux/gtk/gtk_system_theme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/log.h"

namespace korva::platform::gtk {

namespace {

constexpr const char* kTarget = "korva::windows";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

bool names_dark_theme(const char* name) {
  if (!name) return false;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  // "Adwaita-dark" names a dark theme; "Adwaita:dark" asks for its dark variant.
  return lower.find("dark") != std::string::npos;
}

// The desktop interface settings, when their schema is installed (looking one
// up without its schema would end the process).
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
  if (!schema) return nullptr;
  const bool complete = g_settings_schema_has_key(schema, "color-scheme") && g_settings_schema_has_key(schema, "gtk-theme");
  g_settings_schema_unref(schema);
  return complete ? g_settings_new(kInterfaceSchema) : nullptr;
}

// The colour scheme's own answer: light, dark, or none for "default".
std::optional<bool> scheme_light(GSettings* settings) {
  gchar* scheme = g_settings_get_string(settings, "color-scheme");
  std::optional<bool> light;
  if (scheme && g_strcmp0(scheme, "prefer-dark") == 0) light = false;
  if (scheme && g_strcmp0(scheme, "prefer-light") == 0) light = true;
  g_free(scheme);
  return light;
}

// The schema's own theme name: light unless it names a dark theme.
bool schema_theme_light(GSettings* settings) {
  gchar* theme = g_settings_get_string(settings, "gtk-theme");
  const bool light = !names_dark_theme(theme);
  g_free(theme);
  return light;
}

// Whether the theme the desktop's settings manager hands every GTK program
// (XSETTINGS on X11) is a light one; none when no manager names one. Main
// thread, GTK started. The screen's setting is the desktop's, never a value
// this process gave its own GtkSettings.
std::optional<bool> settings_manager_theme_light() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return std::nullopt;
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  std::optional<bool> light;
  if (gdk_screen_get_setting(screen, "gtk-theme-name", &value) && g_value_get_string(&value))
    light = !names_dark_theme(g_value_get_string(&value));
  g_value_unset(&value);
  return light;
}

// The desktop's preference: its colour scheme when it prefers one; else the
// theme its settings manager names (XFCE and MATE leave the schema at its
// defaults and tell their theme only there); else the schema's theme name.
// None when nothing tells. `manager` is read only when GTK may be called.
std::optional<bool> desktop_prefers_light(GSettings* settings, bool manager) {
  if (settings) {
    if (auto light = scheme_light(settings)) return light;
  }
  if (manager) {
    if (auto light = settings_manager_theme_light()) return light;
  }
  if (settings) return schema_theme_light(settings);
  return std::nullopt;
}

}  // namespace

// What the signal handlers reach the theme through: the object may go first
// (from any thread, where GTK must not be called), its signals never.
struct GtkSystemTheme::Watch {
  std::atomic<GtkSystemTheme*> owner;
  GSettings* interface = nullptr;  // kept for the process's life
};

GtkSystemTheme::~GtkSystemTheme() {
  if (watch_) watch_->owner = nullptr;
}

std::optional<bool> GtkSystemTheme::desktop_light() const {
  if (!watching_) {
    // Before the first window (the tray's first picture): read once, here.
    // Reading settings is safe from any thread; only their signals are not.
    // Only the schema: GTK, which knows the settings manager's theme, may
    // not be called from here.
    GSettings* settings = interface_settings();
    if (!settings) return std::nullopt;
    const std::optional<bool> light = desktop_prefers_light(settings, false);
    g_object_unref(settings);
    return light;
  }
  const int v = desktop_light_.load();
  if (v < 0) return std::nullopt;
  return v == 1;
}

void GtkSystemTheme::watch(ChangeHandler changed) {
  if (watch_) return;
  changed_ = std::move(changed);
  // Leaked on purpose: GTK may signal after this object is gone.
  watch_ = new Watch{this, interface_settings()};
  auto refresh_of = +[](gpointer data) {
    if (GtkSystemTheme* self = static_cast<Watch*>(data)->owner.load()) self->refresh();
  };
  if (watch_->interface) {
    // Reading a key subscribes to its changes.
    g_signal_connect_swapped(watch_->interface, "changed::color-scheme", G_CALLBACK(+[](gpointer data) {
                               if (GtkSystemTheme* self = static_cast<Watch*>(data)->owner.load()) {
                                 self->apply();
                                 self->refresh();
                               }
                             }),
                             watch_);
    g_signal_connect_swapped(watch_->interface, "changed::gtk-theme", G_CALLBACK(refresh_of), watch_);
  }
  if (GtkSettings* s = gtk_settings_get_default()) {
    g_signal_connect_swapped(s, "notify::gtk-theme-name", G_CALLBACK(refresh_of), watch_);
    g_signal_connect_swapped(s, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(refresh_of), watch_);
  }
  apply();
  refresh();
  watching_ = true;
}

void GtkSystemTheme::set_own(std::optional<WindowTheme> theme) {
  own_ = theme;
  apply();
  refresh();
}

void GtkSystemTheme::apply() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  std::optional<bool> dark;
  if (own_) {
    dark = *own_ == WindowTheme::Dark;
  } else if (watch_ && watch_->interface) {
    if (auto light = scheme_light(watch_->interface)) dark = !*light;
  }
  if (dark) {
    g_object_set(s, kPreferDark, *dark ? TRUE : FALSE, nullptr);
  } else {
    // Following the desktop with no colour scheme of its own: GTK's own
    // setting (the desktop's settings file), not light.
    gtk_settings_reset_property(s, kPreferDark);
  }
}

void GtkSystemTheme::refresh() {
  if (!watch_) return;
  const int desktop_before = desktop_light_.load();
  const std::optional<bool> light = desktop_prefers_light(watch_->interface, true);
  desktop_light_ = light ? (*light ? 1 : 0) : -1;
  const WindowTheme now = window_theme();
  // A change of the desktop's preference is handed on even while the windows
  // keep their own theme: the tray's picture follows the desktop.
  if (reported_ == now && desktop_before == desktop_light_.load()) return;
  const bool first = !reported_;
  reported_ = now;
  // The first reading is where the windows start, not a change.
  if (first || !changed_) return;
  try {
    changed_(now);
  } catch (const std::exception& e) {
    log::error(kTarget, "A theme change could not be handed on: {}", e.what());
  }
}

WindowTheme GtkSystemTheme::window_theme() const {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return WindowTheme::Light;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(s, kPreferDark, &prefer_dark, "gtk-theme-name", &name, nullptr);
  // GTK_THEME, when set, names the theme GTK draws with whatever the setting says.
  const bool dark = prefer_dark || names_dark_theme(name) || names_dark_theme(g_getenv("GTK_THEME"));
  g_free(name);
  return dark ? WindowTheme::Dark : WindowTheme::Light;
}

}  // namespace korva::platform::gtk
