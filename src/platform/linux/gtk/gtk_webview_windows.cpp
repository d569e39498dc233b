// The windows' life: each one built with its web view and its page, found by
// its label, shown, hidden, moved and focused on the main thread, and
// forgotten when it closes or is destroyed from outside.
#include "platform/linux/gtk/gtk_webview_windows.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/linux/gtk/gtk_window_record.h"

namespace korva::platform::gtk {

namespace {

constexpr const char* kTarget = kWindowsTarget;
constexpr auto kMainTimeout = std::chrono::seconds(10);

WindowError not_found(std::string_view label) {
  return {WindowError::Kind::NotFound, fmt::format("no window has the label `{}`", label)};
}

std::string page_uri(const std::string& page) {
  if (page.find("://") != std::string::npos) return page;  // a page of another origin (tests)
  return fmt::format("{}://localhost{}{}", kPageScheme, page.starts_with('/') ? "" : "/", page);
}

// A window the person may not resize keeps the size the program gives it.
// GTK's own non-resizable mode would hold it at no less than its natural size
// (200 x 200 around a web view), however small the program asks it to be, so
// the size is pinned with equal least and greatest sizes instead.
void pin_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

GtkWebViewWindows::GtkWebViewWindows(std::shared_ptr<shell::EventLoop> loop, std::shared_ptr<Clock> clock,
                                     std::shared_ptr<GtkSystemTheme> theme)
    : loop_(std::move(loop)),
      clock_(std::move(clock)),
      cell_(std::make_shared<OwnerCell>(this)),
      theme_(theme ? std::move(theme) : std::make_shared<GtkSystemTheme>()) {}

GtkWebViewWindows::~GtkWebViewWindows() {
  // Nothing of GTK may be called here, from whichever thread lets go of the
  // windows last, so the widgets and web contexts outlive this object; what
  // they still deliver finds the cell empty.
  cell_->owner = nullptr;
}

void GtkWebViewWindows::connect_to(void* instance, const char* signal, void (*callback)(),
                                   std::shared_ptr<OwnerCell> cell, std::string label) {
  g_signal_connect_data(instance, signal, callback, new SignalLink{std::move(cell), std::move(label)},
                        [](gpointer data, GClosure*) { delete static_cast<SignalLink*>(data); }, GConnectFlags(0));
}

GtkWebViewWindows::Window* GtkWebViewWindows::window_of(const SignalLink& link, const void* instance) {
  GtkWebViewWindows* owner = link.cell->owner;
  if (!owner) return nullptr;
  auto it = owner->windows_.find(link.label);
  if (it == owner->windows_.end()) return nullptr;
  Window& w = *it->second;
  // A later window may have taken the label of one that closed.
  if (instance != w.window && instance != w.view && instance != w.content) return nullptr;
  return &w;
}

GtkWebViewWindows::Window* GtkWebViewWindows::still_shown(const SignalLink& link) {
  GtkWebViewWindows* owner = link.cell->owner;
  if (!owner) return nullptr;
  auto it = owner->windows_.find(link.label);
  if (it == owner->windows_.end()) return nullptr;
  Window& w = *it->second;
  if (w.mappings != link.mapping || !gtk_widget_get_mapped(w.window)) return nullptr;
  return &w;
}

template <class F>
auto GtkWebViewWindows::on_main(F work) {
  return shell::run_on_main(*loop_, std::move(work), *clock_, kMainTimeout);
}

std::expected<void, WindowError> GtkWebViewWindows::with_window(
    std::string_view label, std::function<std::expected<void, WindowError>(Window&)> work) {
  auto r = on_main([this, l = std::string(label), work = std::move(work)]() -> std::expected<void, WindowError> {
    auto it = windows_.find(l);
    if (it == windows_.end()) return std::unexpected(not_found(l));
    return work(*it->second);
  });
  if (!r) return std::unexpected(WindowError{WindowError::Kind::Failed, shell::display(r.error())});
  return *r;
}

void GtkWebViewWindows::add_scheme(std::string scheme, SchemeHandler handler) {
  schemes_[std::move(scheme)] = std::move(handler);
}
void GtkWebViewWindows::set_page_host_data(PageHostData data) { host_data_ = std::move(data); }
void GtkWebViewWindows::set_call_handler(PageCallHandler handler) { call_handler_ = std::move(handler); }
void GtkWebViewWindows::add_page_script(std::string script) { page_scripts_.push_back(std::move(script)); }
void GtkWebViewWindows::set_event_handler(WindowEventHandler handler) { event_handler_ = std::move(handler); }

void GtkWebViewWindows::remember_place(Window& w) {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);  // the frame's corner
  w.place = GdkPoint{x, y};
  GdkWindow* g = gtk_widget_get_window(w.window);
  if (g == nullptr || w.reveal != Reveal::Shown) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(g, &frame);
  int left = 0, top = 0;
  gdk_window_get_origin(g, &left, &top);
  const int right = frame.x + frame.width - (left + gdk_window_get_width(g));
  const int bottom = frame.y + frame.height - (top + gdk_window_get_height(g));
  w.frame_extents = GtkBorder{static_cast<gint16>(std::max(0, left - frame.x)), static_cast<gint16>(std::max(0, right)),
                              static_cast<gint16>(std::max(0, top - frame.y)), static_cast<gint16>(std::max(0, bottom))};
}

void GtkWebViewWindows::place_on_screen(Window& w) {
  if (!w.framed) return;
  GtkWindow* gw = GTK_WINDOW(w.window);
  GdkDisplay* display = gtk_widget_get_display(w.window);
  int width = 0, height = 0;
  gtk_window_get_size(gw, &width, &height);
  const int outer_width = width + w.frame_extents.left + w.frame_extents.right;
  const int outer_height = height + w.frame_extents.top + w.frame_extents.bottom;
  GdkPoint at{};
  GdkMonitor* monitor = nullptr;
  if (w.place) {
    at = *w.place;
    monitor = gdk_display_get_monitor_at_point(display, at.x + outer_width / 2, at.y + outer_height / 2);
  } else {
    // Its first showing: in the middle of the monitor the person works on.
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int px = 0, py = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &px, &py);
    monitor = gdk_display_get_monitor_at_point(display, px, py);
  }
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (!w.place) at = GdkPoint{area.x + (area.width - outer_width) / 2, area.y + (area.height - outer_height) / 2};
  // Wholly inside the work area, frame and all; a window larger than it
  // keeps its title bar (top left) on it.
  const auto inside = [](int v, int size, int start, int length) {
    return size >= length ? start : std::clamp(v, start, start + length - size);
  };
  at = GdkPoint{inside(at.x, outer_width, area.x, area.width), inside(at.y, outer_height, area.y, area.height)};
  w.place = at;
  gtk_window_move(gw, at.x, at.y);
}

void GtkWebViewWindows::on_close_request(const std::string& label) {
  bool keep = false;
  if (event_handler_) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::CloseRequested;
    e.label = label;
    try {
      keep = event_handler_(e);
    } catch (...) {
      keep = false;
    }
  }
  if (keep) return;
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<Window> w = std::move(it->second);
  windows_.erase(it);
  gtk_widget_destroy(w->window);
}

std::expected<void, std::string> GtkWebViewWindows::create(const WebViewWindowOptions& options) {
  auto r = on_main([this, options]() -> std::expected<void, std::string> {
    if (windows_.contains(options.label)) return std::unexpected(fmt::format("a window with the label `{}` already exists", options.label));
    // From the first window on, a change of the desktop's theme reaches every
    // window, as its own event.
    theme_->watch([cell = cell_](WindowTheme theme) {
      GtkWebViewWindows* self = cell->owner;
      if (!self || !self->event_handler_) return;
      std::vector<std::string> labels;
      for (const auto& [label, w] : self->windows_) labels.push_back(label);
      for (const auto& label : labels) {
        WindowEvent e;
        e.kind = WindowEvent::Kind::ThemeChanged;
        e.label = label;
        e.theme = theme;
        try {
          (void)self->event_handler_(e);
        } catch (const std::exception& ex) {
          log::error(kTarget, "The theme change of window `{}` was not handled: {}", label, ex.what());
        }
      }
    });
    auto w = std::make_unique<Window>();
    w->label = options.label;
    w->content = webkit_user_content_manager_new();
    add_page_scripts(*w);

    auto* context = static_cast<WebKitWebContext*>(context_for(options.data_directory));
    w->context = context;
    WebKitSettings* settings = webkit_settings_new();
    if (!options.accelerated)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The windows of one data folder share one page process: each process
    // of its own would load the whole web engine and the graphics stack again
    // for a page that is hidden most of the day. A view related to another
    // one of the same context runs its page in that one's process.
    WebKitWebView* related = nullptr;
    for (const auto& [label, other] : windows_)
      if (other->context == context) related = other->view;
    if (related) {
      w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             w->content, "settings", settings, nullptr));
    } else {
      w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             w->content, "settings", settings, nullptr));
    }
    g_object_unref(settings);
    g_object_unref(w->content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = window;
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, options.title.c_str());
    gtk_window_set_default_size(gw, static_cast<int>(options.width), static_cast<int>(options.height));
    w->resizable = options.resizable;
    w->never_flat = options.page_never_flat;
    if (!options.resizable) {
      pin_size(gw, static_cast<int>(options.width), static_cast<int>(options.height));
    } else if (options.min_width || options.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(options.min_width.value_or(0));
      hints.min_height = static_cast<int>(options.min_height.value_or(0));
      gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(gw, options.decorations);
    w->framed = options.decorations;
    gtk_window_set_deletable(gw, options.closable);
    gtk_window_set_keep_above(gw, options.always_on_top);
    gtk_window_set_accept_focus(gw, options.focusable);
    gtk_window_set_focus_on_map(gw, options.focusable && options.focused);
    gtk_window_set_skip_taskbar_hint(gw, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, options.skip_taskbar);
    if (!options.focusable) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    if (options.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
      w->transparent = true;
    }
    connect_to(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                 const auto& link = *static_cast<SignalLink*>(data);
                 // A window whose owner is gone closes as any GTK window does.
                 if (!window_of(link, widget)) return FALSE;
                 // The window is kept either way here; when the close goes
                 // through, on_close_request destroys it.
                 link.cell->owner.load()->on_close_request(link.label);
                 return TRUE;
               }),
               cell_, options.label);
    // A window destroyed from outside (its X window destroyed under it) is
    // forgotten, so that nothing reaches the freed widget and its label can
    // be built again. A close that went through was forgotten before.
    connect_to(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                 const auto& link = *static_cast<SignalLink*>(data);
                 if (!window_of(link, widget)) return;
                 log::warn(kTarget, "Window `{}` was destroyed from outside", link.label);
                 link.cell->owner.load()->windows_.erase(link.label);
               }),
               cell_, options.label);
    // Reports only: they name the window by the label they were given.
    connect_to(w->view, "load-failed",
               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) -> gboolean {
                 const auto& link = *static_cast<SignalLink*>(data);
                 log::warn(kTarget, "Window `{}` could not load {}: {}", link.label, uri ? uri : "",
                           error ? error->message : "");
                 return FALSE;
               }),
               cell_, options.label);
    follow_page_loads(*w, cell_);
    connect_drops(*w, cell_);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    w->page = page_uri(options.page);
    w->limits = limits_;
    webkit_web_view_load_uri(w->view, w->page.c_str());
    gtk_widget_realize(window);
    // A window that draws its own frame (client-side decorations: "csd" on a
    // screen a compositor draws, "solid-csd" on one without) is realized
    // with the window manager's frame off; another one around it would be a
    // frame around a frame.
    GtkStyleContext* style = gtk_widget_get_style_context(window);
    if (gtk_style_context_has_class(style, "csd") || gtk_style_context_has_class(style, "solid-csd")) w->framed = false;
    follow_painting(*w, cell_);
    // Known by its label before it is mapped: the mapping's handlers look it up.
    Window& made = *w;
    windows_[options.label] = std::move(w);
    if (options.visible) {
      place_on_screen(made);
      gtk_widget_show(window);
    }
    return {};
  });
  if (!r) return std::unexpected(std::string(shell::display(r.error())));
  return *r;
}

bool GtkWebViewWindows::exists(std::string_view label) {
  auto r = on_main([this, l = std::string(label)] { return windows_.contains(l); });
  return r && *r;
}

std::vector<std::string> GtkWebViewWindows::labels() {
  auto r = on_main([this] {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  });
  return r ? *r : std::vector<std::string>{};
}

std::expected<void, WindowError> GtkWebViewWindows::show(std::string_view label) {
  return with_window(label, [](Window& w) -> std::expected<void, WindowError> {
    const bool hidden = !gtk_widget_get_visible(w.window);
    if (hidden) place_on_screen(w);
    gtk_widget_show(w.window);
    // GTK gives a window shown again no position of its own: the window
    // manager is asked again once it is mapped (still cut to nothing).
    if (hidden && w.framed && w.place) gtk_window_move(GTK_WINDOW(w.window), w.place->x, w.place->y);
    return {};
  });
}

std::expected<void, WindowError> GtkWebViewWindows::hide(std::string_view label) {
  return with_window(label, [](Window& w) -> std::expected<void, WindowError> {
    if (!gtk_widget_get_visible(w.window)) return {};
    if (w.framed) remember_place(w);
    gtk_widget_hide(w.window);
    return {};
  });
}

std::expected<bool, WindowError> GtkWebViewWindows::is_visible(std::string_view label) {
  auto r = on_main([this, l = std::string(label)]() -> std::expected<bool, WindowError> {
    auto it = windows_.find(l);
    if (it == windows_.end()) return std::unexpected(not_found(l));
    return static_cast<bool>(gtk_widget_get_visible(it->second->window));
  });
  if (!r) return std::unexpected(WindowError{WindowError::Kind::Failed, shell::display(r.error())});
  return *r;
}

std::expected<PhysicalBounds, WindowError> GtkWebViewWindows::bounds(std::string_view label) {
  auto r = on_main([this, l = std::string(label)]() -> std::expected<PhysicalBounds, WindowError> {
    auto it = windows_.find(l);
    if (it == windows_.end()) return std::unexpected(not_found(l));
    GtkWindow* window = GTK_WINDOW(it->second->window);
    // GTK answers in logical pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(it->second->window));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    return PhysicalBounds{x * scale, y * scale, width * scale, height * scale};
  });
  if (!r) return std::unexpected(WindowError{WindowError::Kind::Failed, shell::display(r.error())});
  return *r;
}

std::expected<void, WindowError> GtkWebViewWindows::set_bounds(std::string_view label, PhysicalBounds b) {
  return with_window(label, [b](Window& w) -> std::expected<void, WindowError> {
    // GTK places in logical pixels.
    int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    const int width = std::max(1, b.width / scale), height = std::max(1, b.height / scale);
    gtk_window_move(GTK_WINDOW(w.window), b.x / scale, b.y / scale);
    w.place = GdkPoint{b.x / scale, b.y / scale};
    if (!w.resizable) pin_size(GTK_WINDOW(w.window), width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    return {};
  });
}

std::expected<void, WindowError> GtkWebViewWindows::raise_topmost(std::string_view label) {
  return with_window(label, [](Window& w) -> std::expected<void, WindowError> {
    GtkWindow* gw = GTK_WINDOW(w.window);
    gtk_window_set_keep_above(gw, TRUE);
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_widget_show(w.window);
    if (GdkWindow* g = gtk_widget_get_window(w.window)) gdk_window_raise(g);
    return {};
  });
}

std::expected<void, WindowError> GtkWebViewWindows::unminimize(std::string_view label) {
  return with_window(label, [](Window& w) -> std::expected<void, WindowError> {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return {};
  });
}

std::expected<void, WindowError> GtkWebViewWindows::set_focus(std::string_view label) {
  return with_window(label, [](Window& w) -> std::expected<void, WindowError> {
    // The request carries the X server's time now: the key that asked for
    // the window went to another program's grab, so GTK's own last event
    // time is older than the focused window's, and a window manager that
    // prevents focus stealing would refuse the request.
    GdkWindow* g = gtk_widget_get_window(w.window);
    if (g != nullptr && GDK_IS_X11_WINDOW(g)) {
      gtk_window_present_with_time(GTK_WINDOW(w.window), gdk_x11_get_server_time(g));
    } else {
      gtk_window_present(GTK_WINDOW(w.window));
    }
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return {};
  });
}

std::expected<void, WindowError> GtkWebViewWindows::set_theme(std::string_view label, std::optional<WindowTheme> theme) {
  return with_window(label, [this, theme](Window&) -> std::expected<void, WindowError> {
    // GTK 3 keeps one dark-theme preference per process; the application
    // has one theme for all its windows, so this is the same thing.
    if (!gtk_settings_get_default())
      return std::unexpected(WindowError{WindowError::Kind::Failed, "GTK has no settings for the display"});
    theme_->set_own(theme);
    return {};
  });
}

std::expected<WindowTheme, WindowError> GtkWebViewWindows::theme(std::string_view label) {
  auto r = on_main([this, l = std::string(label)]() -> std::expected<WindowTheme, WindowError> {
    if (!windows_.contains(l)) return std::unexpected(not_found(l));
    return theme_->window_theme();
  });
  if (!r) return std::unexpected(WindowError{WindowError::Kind::Failed, shell::display(r.error())});
  return *r;
}

}  // namespace korva::platform::gtk
