#include "platform/linux/gtk/gtk_webview_windows.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"

namespace korva::platform::gtk {

namespace {

constexpr const char* kTarget = "korva::windows";
constexpr const char* kMessageHandler = "korva";
constexpr auto kMainTimeout = std::chrono::seconds(10);
constexpr std::size_t kHeldEventLimit = 256;

// Defines window.__KORVA_HOST__ (frozen) before any page script runs. The
// label inside comes from this side, never from a message, and a call is
// handed on with the label of the view it came from regardless.
constexpr const char* kHostScript = R"JS((function () {
  const host = %HOST%;
  host.systemLanguages = window.__KORVA_SYSTEM_LANGUAGES__ === undefined ? null : window.__KORVA_SYSTEM_LANGUAGES__;
  let next = 1;
  const pending = new Map();
  let handler = null;
  const early = [];
  // What the window waits for before it shows the page: the page's word that
  // what it draws is what the showing is for (the latest word counts).
  let shown = Promise.resolve();
  let releaseShown = () => {};
  let held = false;
  const post = (m) => window.webkit.messageHandlers.korva.postMessage(JSON.stringify(m));
  const bridge = Object.freeze({
    answer(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    event(e) { if (handler) handler(e); else early.push(e); },
    async showing() {
      let p;
      do { p = shown; await p; } while (p !== shown);
      return held;
    },
  });
  Object.defineProperty(window, '__KORVA_BRIDGE__', {value: bridge, writable: false, configurable: false});
  host.invoke = function (cmd, args) {
    return new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, {resolve, reject});
      post({id, cmd, args: args === undefined || args === null ? {} : args});
    });
  };
  host.holdShowing = function () {
    held = true;
    const before = releaseShown;
    let release = null;
    shown = new Promise((r) => { release = r; });
    releaseShown = release;
    before();
    return () => release();
  };
  host.listen = function (h) {
    handler = h;
    while (early.length) h(early.shift());
  };
  Object.defineProperty(window, '__KORVA_HOST__', {value: Object.freeze(host), writable: false, configurable: false});
})();)JS";

WindowError not_found(std::string_view label) {
  return {WindowError::Kind::NotFound, fmt::format("no window has the label `{}`", label)};
}

std::string page_uri(const std::string& page) {
  if (page.find("://") != std::string::npos) return page;  // a page of another origin (tests)
  return fmt::format("{}://localhost{}{}", kPageScheme, page.starts_with('/') ? "" : "/", page);
}

}  // namespace

// The page's side of files dragged from the desktop onto a window: the
// event its page hears (src/webui/README.md, "Files dragged onto a window").
constexpr const char* kDragDropEvent = "korva://drag-drop";

// A drag of files from another program over one window, between its first
// motion and its drop or leave.
struct FileDrag {
  bool active = false;    // a uri-list drag from outside is over the view
  bool dropping = false;  // the drop asked for the data
  GdkDragContext* context = nullptr;  // only compared, never dereferenced
  double x = 0;
  double y = 0;
};

struct GtkWebViewWindows::Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebContext* context = nullptr;  // owned by the windows object's contexts
  bool warned_origin = false;
  bool resizable = true;
  // A window with the window manager's frame has it only while it is shown
  // whole: cut to one pixel inside a frame, it would be an empty frame on
  // the screen until its page has drawn (seconds on a busy machine).
  bool framed = false;
  FileDrag drag;
  // What of the window the X server shows is cut by a shape:
  // - since it was last mapped, until its page has drawn two frames there
  //   after what the page held the showing for (its content for this
  //   showing) and, for a page that held one, its view has that content,
  //   one pixel: a window shown before its page drew is not a blank
  //   rectangle on the screen meanwhile;
  // - a see-through window (the overlay, the popup) on a screen that no
  //   compositor draws, where the X server would show its clear pixels as
  //   they are stored, black: the page's opaque pixels only.
  // The cut is the X server's alone. Told of it, GDK would clip the page's
  // drawing to it: a page that changed outside the last cut (a card that
  // grew, moved or came back after the window was hidden) would never be cut
  // again, and the view would not be drawn whole before the window shows.
  bool transparent = false;
  bool painted = false;       // shown whole (or as cut) since the last mapping
  std::uint64_t mappings = 0; // tells an answer for an earlier mapping apart
  bool page_loaded = false;   // the page's first load has finished
  bool probing = false;       // the view's drawing is being looked at, not shown
  bool never_flat = false;    // its page's content is more than one colour
  bool page_committed = false;  // the document of the page being loaded is in place
  std::vector<std::pair<std::string, std::string>> held_events;  // name, payload: sent before then
  bool cutting = false;       // a picture of the page for the cut is under way
  bool cut_again = false;     // the page drew again meanwhile
  cairo_region_t* cut = nullptr;      // the page's opaque pixels, from its last picture
  cairo_region_t* applied = nullptr;  // the shape given to the window; none: whole

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (cut) cairo_region_destroy(cut);
    if (applied) cairo_region_destroy(applied);
  }
};

namespace {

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

// A signal handler's data: the owner through the cell and the label of the
// window it was connected for, never the window's record, which goes when
// the window closes while its view may still be signalled.
struct GtkWebViewWindows::SignalLink {
  std::shared_ptr<OwnerCell> cell;
  std::string label;
  std::uint64_t mapping = 0;  // the mapping of the window an answer was asked for
};

// A scheme handler's data, freed with its web context.
struct GtkWebViewWindows::SchemeLink {
  std::shared_ptr<OwnerCell> cell;
  std::string scheme;
};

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

void GtkWebViewWindows::on_scheme_request(void* raw_request, void* raw_link) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw_request);
  const auto* link = static_cast<SchemeLink*>(raw_link);
  GtkWebViewWindows* self = link->cell->owner;
  if (!self) {
    GError* gone = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application's windows are gone");
    webkit_uri_scheme_request_finish_error(request, gone);
    g_error_free(gone);
    return;
  }
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  SchemeResponse r;
  auto it = self->schemes_.find(link->scheme);
  if (it == self->schemes_.end()) {
    r.status = 404;
  } else {
    try {
      r = it->second(uri);
    } catch (const std::exception& e) {
      log::error(kTarget, "Serving {} failed: {}", uri, e.what());
      r = SchemeResponse{500, {}, {}};
    }
  }
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void* GtkWebViewWindows::context_for(const std::optional<std::filesystem::path>& data_dir) {
  std::string key = data_dir ? data_dir->string() : std::string();
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second;
  WebKitWebContext* context = nullptr;
  if (data_dir) {
    std::string data = (*data_dir / "data").string();
    std::string cache = (*data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& [scheme, handler] : schemes_) {
    (void)handler;
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) { on_scheme_request(request, data); },
        new SchemeLink{cell_, scheme}, [](gpointer data) { delete static_cast<SchemeLink*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  contexts_[key] = context;
  return context;
}

std::string GtkWebViewWindows::host_script(const std::string& label) {
  std::string data = host_data_ ? host_data_(label) : nlohmann::json{{"label", label}}.dump();
  std::string script = kHostScript;
  script.replace(script.find("%HOST%"), 6, data);
  return script;
}

void GtkWebViewWindows::on_message(Window& w, const std::string& message) {
  const char* uri = webkit_web_view_get_uri(w.view);
  std::string origin = uri ? uri : "";
  if (!origin.starts_with(std::string(kPageScheme) + "://")) {
    // Only the application's own pages may call the program.
    if (!w.warned_origin) {
      w.warned_origin = true;
      log::warn(kTarget, "Ignoring calls from page {} in window `{}`: not an application page", origin, w.label);
    }
    return;
  }
  nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
  if (!m.is_object() || !m.contains("id") || !m["id"].is_number_integer() || !m.contains("cmd") ||
      !m["cmd"].is_string()) {
    log::warn(kTarget, "Ignoring a malformed call from window `{}`", w.label);
    return;
  }
  std::int64_t id = m["id"].get<std::int64_t>();
  std::string args = m.contains("args") ? m["args"].dump() : "{}";
  // The answer may come from any thread; it is written into the view on the
  // main thread, if the window still exists then.
  PageAnswer answer = [cell = cell_, label = w.label, id, loop = std::weak_ptr(loop_)](bool ok, std::string json_text) {
    auto l = loop.lock();
    if (!l) return;
    l->post([cell, label, id, ok, text = std::move(json_text)] {
      GtkWebViewWindows* self = cell->owner;
      if (!self) return;
      auto it = self->windows_.find(label);
      if (it == self->windows_.end()) return;
      std::string js = fmt::format("window.__KORVA_BRIDGE__ && window.__KORVA_BRIDGE__.answer({}, {}, {});", id,
                                   ok ? "true" : "false", text.empty() ? "null" : text);
      webkit_web_view_evaluate_javascript(it->second->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  };
  if (!call_handler_) {
    answer(false, nlohmann::json("no command handler").dump());
    return;
  }
  call_handler_(w.label, m["cmd"].get<std::string>(), std::move(args), std::move(answer));
}

void GtkWebViewWindows::send_to_page(Window& w, const std::string& event, const std::string& payload_json) {
  if (!w.page_committed) {
    // A page that never commits (its load failed without an error page)
    // keeps only the latest events.
    if (w.held_events.size() >= kHeldEventLimit) w.held_events.erase(w.held_events.begin());
    w.held_events.emplace_back(event, payload_json);
    return;
  }
  std::string js = fmt::format("window.__KORVA_BRIDGE__ && window.__KORVA_BRIDGE__.event({{\"event\": {}, \"payload\": {}}});",
                               nlohmann::json(event).dump(), payload_json.empty() ? "null" : payload_json);
  webkit_web_view_evaluate_javascript(w.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Only drags of files are the page's drops: a drag that starts in a page (a
// link or text of it) stays WebKit's own.
bool is_file_drag(GdkDragContext* context) {
  GtkWidget* source = gtk_drag_get_source_widget(context);
  if (source != nullptr && WEBKIT_IS_WEB_VIEW(source)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

nlohmann::ordered_json position_of(double x, double y) { return {{"x", x}, {"y", y}}; }

}  // namespace

std::vector<std::string> paths_of_uri_list(const char* const* uris) {
  std::vector<std::string> paths;
  for (const char* const* u = uris; u != nullptr && *u != nullptr; ++u) {
    // Local files only: a dragged web address has no path to read.
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (!path) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

void GtkWebViewWindows::connect_drops(Window& w, std::shared_ptr<OwnerCell> cell) {
  // The view's own handlers run after these: returning TRUE (or stopping the
  // emission) keeps a file drag from WebKit, which would open the file.
  connect_to(w.view, "drag-motion",
             G_CALLBACK((+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer data) -> gboolean {
               Window* win = window_of(*static_cast<SignalLink*>(data), widget);
               if (!win || !is_file_drag(context)) return FALSE;
               FileDrag& d = win->drag;
               d.x = x;
               d.y = y;
               if (!d.active || d.context != context) {
                 // The paths come with the data; "enter" waits for them.
                 d = FileDrag{true, false, context, double(x), double(y)};
                 gtk_drag_get_data(widget, context, uri_list_atom(), time);
               } else {
                 send_to_page(*win, kDragDropEvent,
                              nlohmann::ordered_json{{"type", "over"}, {"position", position_of(x, y)}}.dump());
               }
               gdk_drag_status(context, GDK_ACTION_COPY, time);
               return TRUE;
             })),
             cell, w.label);
  connect_to(w.view, "drag-leave",
             G_CALLBACK((+[](GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
               Window* win = window_of(*static_cast<SignalLink*>(data), widget);
               if (!win || !win->drag.active || win->drag.context != context) return;
               // GTK leaves before it drops: the context is kept for the drop.
               win->drag.active = false;
               send_to_page(*win, kDragDropEvent, nlohmann::ordered_json{{"type", "leave"}}.dump());
               g_signal_stop_emission_by_name(widget, "drag-leave");
             })),
             cell, w.label);
  connect_to(w.view, "drag-drop",
             G_CALLBACK((+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer data) -> gboolean {
               Window* win = window_of(*static_cast<SignalLink*>(data), widget);
               if (!win || !is_file_drag(context)) return FALSE;
               win->drag = FileDrag{false, true, context, double(x), double(y)};
               gtk_drag_get_data(widget, context, uri_list_atom(), time);
               return TRUE;
             })),
             cell, w.label);
  connect_to(w.view, "drag-data-received",
             G_CALLBACK((+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                            guint, guint time, gpointer data) {
               Window* win = window_of(*static_cast<SignalLink*>(data), widget);
               if (!win || win->drag.context != context || (!win->drag.active && !win->drag.dropping)) return;
               g_signal_stop_emission_by_name(widget, "drag-data-received");
               gchar** uris = selection ? gtk_selection_data_get_uris(selection) : nullptr;
               std::vector<std::string> paths = paths_of_uri_list(uris);
               g_strfreev(uris);
               FileDrag& d = win->drag;
               nlohmann::ordered_json payload{{"type", d.dropping ? "drop" : "enter"},
                                              {"paths", paths},
                                              {"position", position_of(d.x, d.y)}};
               if (d.dropping) {
                 d = FileDrag{};
                 gtk_drag_finish(context, !paths.empty(), FALSE, time);
               }
               send_to_page(*win, kDragDropEvent, payload.dump());
             })),
             cell, w.label);
}

namespace {

bool screen_is_composited(GtkWidget* window) { return gdk_screen_is_composited(gtk_widget_get_screen(window)); }

// Sets the X server's bounding shape of a window: `region` (logical pixels),
// or none (the whole window).
void set_x_shape(GdkWindow* g, const cairo_region_t* region) {
  ::Display* display = GDK_WINDOW_XDISPLAY(g);
  const ::Window xid = GDK_WINDOW_XID(g);
  if (region == nullptr) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  const int scale = std::max(1, gdk_window_get_scale_factor(g));
  std::vector<XRectangle> rects;
  for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                     static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)});
  }
  // A cairo region's rectangles are banded by rows, left to right.
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          YXBanded);
}

}  // namespace

void GtkWebViewWindows::apply_shape(Window& w) {
  // Never less than one pixel: of a window that shows nothing at all, the
  // X server reports it fully covered, and the web engine then stops drawing
  // its page (and a page that does not draw never gets shown).
  static constexpr cairo_rectangle_int_t kOnePixel{0, 0, 1, 1};
  cairo_region_t* wanted = nullptr;
  if (!w.painted) {
    wanted = cairo_region_create_rectangle(&kOnePixel);
  } else if (w.transparent && !screen_is_composited(w.window)) {
    wanted = w.cut && !cairo_region_is_empty(w.cut) ? cairo_region_copy(w.cut) : cairo_region_create_rectangle(&kOnePixel);
  }
  const bool same = wanted == nullptr ? w.applied == nullptr : w.applied != nullptr && cairo_region_equal(wanted, w.applied);
  if (same) {
    if (wanted) cairo_region_destroy(wanted);
    return;
  }
  if (GdkWindow* g = gtk_widget_get_window(w.window); g != nullptr && GDK_IS_X11_WINDOW(g)) {
    set_x_shape(g, wanted);
  } else {
    gtk_widget_shape_combine_region(w.window, wanted);  // GTK keeps a copy
  }
  if (w.applied) cairo_region_destroy(w.applied);
  w.applied = wanted;
}

void GtkWebViewWindows::request_cut(Window& w, std::shared_ptr<OwnerCell> cell) {
  if (!w.transparent || !gtk_widget_get_mapped(w.window) || screen_is_composited(w.window)) return;
  if (w.cutting) {
    w.cut_again = true;
    return;
  }
  w.cutting = true;
  // The page draws its picture in its own process, on a clear background:
  // what is more than half opaque in it is what the window keeps.
  webkit_web_view_get_snapshot(
      w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SignalLink> link(static_cast<SignalLink*>(data));
        GError* error = nullptr;
        cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          log::debug(kTarget, "Window `{}`: no picture of its page to cut it to: {}", link->label, error->message);
          g_error_free(error);
        }
        Window* win = window_of(*link, source);
        if (win) {
          win->cutting = false;
          // A picture from before the window was hidden is not what it shows now.
          if (picture && link->mapping == win->mappings) {
            if (win->cut) cairo_region_destroy(win->cut);
            win->cut = gdk_cairo_region_create_from_surface(picture);
            apply_shape(*win);
          }
          if (win->cut_again || link->mapping != win->mappings) {
            win->cut_again = false;
            request_cut(*win, link->cell);
          }
        }
        if (picture) cairo_surface_destroy(picture);
      },
      new SignalLink{std::move(cell), w.label, w.mappings});
}

namespace {

// Resolves once the page has drawn two frames since it was asked (the first
// may have been under way before the window was shown), after what the page
// holds the showing for, if anything: to whether it ever held one. What it
// holds is asked once the page's own scripts have run (its load event): the
// view may tell its load finished while the document is still interactive,
// its module scripts not yet run, so a hold they take would come too late.
constexpr const char* kTwoFrames =
    "if (document.readyState !== 'complete')"
    " await new Promise((done) => window.addEventListener('load', done, {once: true}));"
    "const b = window.__KORVA_BRIDGE__; const held = b && b.showing ? await b.showing() : false;"
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return held;";
// A page that never draws (its process hangs) is shown unpainted after this
// rather than never. It counts from when the page has loaded and its window
// is mapped: on a busy machine the page alone may take longer than this to
// load. A page process that stops answering before then shows its window at once.
constexpr guint kRevealLimitMs = 10000;
// How often a window whose page has drawn looks whether its view has the frame.
constexpr guint kProbeEveryMs = 40;

// Whether what the view would draw now holds more than one colour. The page
// draws in its own process: its frames reach the view some time after they
// ran there, and until the first one has, the view draws one flat colour
// (its background). On a busy machine that is seconds after the page drew.
// Only a page that said when its content is on it is known to be more than
// one colour then; a page may well be one colour.
bool view_holds_a_frame(GtkWidget* view) {
  const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  if (width <= 1 || height <= 1) return true;
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(picture);
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const std::uint32_t first = *reinterpret_cast<const std::uint32_t*>(data);
  bool varied = false;
  for (int y = 0; y < height && !varied; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    varied = std::any_of(row, row + width, [first](std::uint32_t p) { return p != first; });
  }
  cairo_surface_destroy(picture);
  return varied;
}

}  // namespace

void GtkWebViewWindows::reveal(Window& w) {
  if (w.painted) return;
  w.painted = true;
  apply_shape(w);
  frame(w);
}

void GtkWebViewWindows::frame(Window& w) {
  // The frame comes after the page is shown (never an empty frame), and goes
  // while the window is hidden, so that the window manager maps the next
  // showing without it.
  GdkWindow* g = gtk_widget_get_window(w.window);
  if (!w.framed || g == nullptr) return;
  gdk_window_set_decorations(g, w.painted ? GDK_DECOR_ALL : static_cast<GdkWMDecoration>(0));
}

bool GtkWebViewWindows::reveal_if_drawn(Window& w) {
  if (w.painted) return true;
  w.probing = true;
  const bool drawn = view_holds_a_frame(GTK_WIDGET(w.view));
  w.probing = false;
  if (drawn) reveal(w);
  return drawn;
}

void GtkWebViewWindows::await_first_frame(Window& w, std::shared_ptr<OwnerCell> cell) {
  if (w.painted || !w.page_loaded || !gtk_widget_get_mapped(w.window)) return;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kRevealLimitMs,
                     [](gpointer limit_data) -> gboolean {
                       auto* limit_link = static_cast<SignalLink*>(limit_data);
                       Window* limited = still_shown(*limit_link);
                       if (limited && !limited->painted) {
                         log::warn(kTarget, "Window `{}`: its page drew nothing within {} ms; shown as it is",
                                   limit_link->label, kRevealLimitMs);
                         reveal(*limited);
                       }
                       return G_SOURCE_REMOVE;
                     },
                     new SignalLink{cell, w.label, w.mappings},
                     [](gpointer limit_data) { delete static_cast<SignalLink*>(limit_data); });
  webkit_web_view_call_async_javascript_function(
      w.view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SignalLink> link(static_cast<SignalLink*>(data));
        GError* error = nullptr;
        bool held = false;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                   &error)) {
          held = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        // A page that could not be asked is shown as it is.
        Window* win = window_of(*link, source);
        if (!win || link->mapping != win->mappings || !gtk_widget_get_mapped(win->window)) return;
        if (!held && !win->never_flat) return reveal(*win);
        // Shown once its view has the page's content; looked at again until then.
        if (reveal_if_drawn(*win)) return;
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kProbeEveryMs,
            [](gpointer probe_data) -> gboolean {
              Window* probed = still_shown(*static_cast<SignalLink*>(probe_data));
              if (!probed) return G_SOURCE_REMOVE;
              return reveal_if_drawn(*probed) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            },
            new SignalLink{link->cell, link->label, win->mappings},
            [](gpointer probe_data) { delete static_cast<SignalLink*>(probe_data); });
      },
      new SignalLink{std::move(cell), w.label, w.mappings});
}

void GtkWebViewWindows::follow_painting(Window& w, std::shared_ptr<OwnerCell> cell) {
  apply_shape(w);
  frame(w);
  // At each mapping the window shows nothing until its page has drawn there
  // what it holds the showing for and its view has that frame.
  connect_to(w.window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
               auto* link = static_cast<SignalLink*>(data);
               Window* win = window_of(*link, widget);
               if (!win) return;
               ++win->mappings;
               request_cut(*win, link->cell);
               await_first_frame(*win, link->cell);
             }),
             cell, w.label);
  connect_to(w.view, "notify::is-web-process-responsive",
             G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
               Window* win = window_of(*static_cast<SignalLink*>(data), view);
               if (!win || win->painted || !gtk_widget_get_mapped(win->window) ||
                   webkit_web_view_get_is_web_process_responsive(view))
                 return;
               log::warn(kTarget, "Window `{}`: its page process does not answer; shown as it is", win->label);
               reveal(*win);
             }),
             cell, w.label);
  connect_to(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
               auto* link = static_cast<SignalLink*>(data);
               Window* win = window_of(*link, view);
               if (!win || event != WEBKIT_LOAD_FINISHED || win->page_loaded) return;
               win->page_loaded = true;
               await_first_frame(*win, link->cell);
             }),
             cell, w.label);
  // What a page shows after its window was hidden is drawn anew (the
  // overlay's next take, the popup's next text, the picker's next opening):
  // cut to one pixel again as soon as it is hidden, so that the next mapping
  // shows nothing until the page has drawn again, and no cut of the last
  // showing.
  connect_to(w.window, "unmap", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
               Window* win = window_of(*static_cast<SignalLink*>(data), widget);
               if (!win) return;
               win->painted = false;
               if (win->cut) cairo_region_destroy(win->cut);
               win->cut = nullptr;
               apply_shape(*win);
               frame(*win);
             }),
             cell, w.label);
  if (!w.transparent) return;
  // Every frame the page draws may change its opaque pixels.
  connect_to(w.view, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
               auto* link = static_cast<SignalLink*>(data);
               if (Window* win = window_of(*link, widget); win && !win->probing) request_cut(*win, link->cell);
               return FALSE;
             }),
             cell, w.label);
  // A compositor that starts or ends while the program runs.
  g_signal_connect_data(
      gtk_widget_get_screen(w.window), "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
        auto* link = static_cast<SignalLink*>(data);
        GtkWebViewWindows* owner = link->cell->owner;
        if (!owner) return;
        auto it = owner->windows_.find(link->label);
        if (it == owner->windows_.end()) return;
        apply_shape(*it->second);
        request_cut(*it->second, link->cell);
      }),
      new SignalLink{cell, w.label}, [](gpointer data, GClosure*) { delete static_cast<SignalLink*>(data); },
      GConnectFlags(0));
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
    for (const auto& s : page_scripts_) {
      WebKitUserScript* script = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(w->content, script);
      webkit_user_script_unref(script);
    }
    std::string host = host_script(options.label);
    WebKitUserScript* host_script_obj = webkit_user_script_new(
        host.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, host_script_obj);
    webkit_user_script_unref(host_script_obj);
    webkit_user_content_manager_register_script_message_handler(w->content, kMessageHandler);
    connect_to(w->content, "script-message-received::korva",
               G_CALLBACK(+[](WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
                 Window* win = window_of(*static_cast<SignalLink*>(data), content);
                 if (!win) return;
                 JSCValue* value = webkit_javascript_result_get_js_value(result);
                 if (!jsc_value_is_string(value)) return;
                 char* text = jsc_value_to_string(value);
                 std::string message = text ? text : "";
                 g_free(text);
                 static_cast<SignalLink*>(data)->cell->owner.load()->on_message(*win, message);
               }),
               cell_, options.label);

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
    // Events wait for the document that will take them: one sent before the
    // page is committed would run in the document being replaced.
    connect_to(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                 const auto& link = *static_cast<SignalLink*>(data);
                 Window* win = window_of(link, view);
                 if (event == WEBKIT_LOAD_FINISHED) log::debug(kTarget, "Window `{}` loaded its page", link.label);
                 if (!win) return;
                 if (event == WEBKIT_LOAD_STARTED) win->page_committed = false;
                 if (event != WEBKIT_LOAD_COMMITTED) return;
                 win->page_committed = true;
                 for (const auto& [name, payload] : std::exchange(win->held_events, {})) send_to_page(*win, name, payload);
               }),
               cell_, options.label);
    connect_to(w->view, "web-process-terminated",
               G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                 const auto& link = *static_cast<SignalLink*>(data);
                 log::error(kTarget, "The page process of window `{}` ended ({})", link.label,
                            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
               }),
               cell_, options.label);
    connect_drops(*w, cell_);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    webkit_web_view_load_uri(w->view, page_uri(options.page).c_str());
    gtk_widget_realize(window);
    follow_painting(*w, cell_);
    if (options.visible) gtk_widget_show(window);
    windows_[options.label] = std::move(w);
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
    gtk_widget_show(w.window);
    return {};
  });
}

std::expected<void, WindowError> GtkWebViewWindows::hide(std::string_view label) {
  return with_window(label, [](Window& w) -> std::expected<void, WindowError> {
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

void GtkWebViewWindows::deliver_event(std::optional<std::string> label, std::string event, std::string payload_json) {
  loop_->post([cell = cell_, label = std::move(label), event = std::move(event), payload = std::move(payload_json)] {
    GtkWebViewWindows* self = cell->owner;
    if (!self) return;
    for (auto& [l, w] : self->windows_) {
      if (label && *label != l) continue;
      send_to_page(*w, event, payload);
    }
  });
}

}  // namespace korva::platform::gtk
