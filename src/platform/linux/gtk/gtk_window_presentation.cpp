// What of a window the X server shows, and when: the reveal of each showing
// (nothing of the window until its page has drawn what the showing is for)
// and the cut of a see-through window on a screen without a compositor.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "platform/linux/gtk/gtk_window_record.h"

namespace korva::platform::gtk {

namespace {

constexpr const char* kTarget = kWindowsTarget;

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

}  // namespace korva::platform::gtk
