// What of a window the X server shows, and when: the reveal of each showing
// (nothing of the window until its page has drawn what the showing is for)
// and the cut of a see-through window on a screen without a compositor.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/linux/gtk/gtk_view_pictures.h"
#include "platform/linux/gtk/gtk_window_record.h"

namespace korva::platform::gtk {

namespace {

constexpr const char* kTarget = kWindowsTarget;

bool screen_is_composited(GtkWidget* window) { return gdk_screen_is_composited(gtk_widget_get_screen(window)); }

// Never less than one pixel: of a window that shows nothing at all, the X
// server reports it fully covered, and the web engine then stops drawing its
// page (and a page that does not draw never gets shown).
constexpr cairo_rectangle_int_t kOnePixel{0, 0, 1, 1};

// Sets the X server's bounding shape of a window: `region` (X server
// pixels), or none (the whole window). An empty region leaves one pixel.
void set_x_shape(GdkWindow* g, const cairo_region_t* region) {
  ::Display* display = GDK_WINDOW_XDISPLAY(g);
  const ::Window xid = GDK_WINDOW_XID(g);
  if (region == nullptr) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  if (cairo_region_is_empty(region)) {
    XRectangle one{kOnePixel.x, kOnePixel.y, kOnePixel.width, kOnePixel.height};
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, &one, 1, ShapeSet, YXBanded);
    return;
  }
  std::vector<XRectangle> rects;
  for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                     static_cast<unsigned short>(r.height)});
  }
  // A cairo region's rectangles are banded by rows, left to right.
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          YXBanded);
}

// The logical pixels that hold any of `region`'s X server pixels, on a
// display scaled by `scale`.
cairo_region_t* logical_region(const cairo_region_t* region, int scale) {
  cairo_region_t* out = cairo_region_create();
  for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    const int x = r.x / scale, y = r.y / scale;
    const cairo_rectangle_int_t logical{x, y, (r.x + r.width + scale - 1) / scale - x,
                                        (r.y + r.height + scale - 1) / scale - y};
    cairo_region_union_rectangle(out, &logical);
  }
  return out;
}

}  // namespace

void GtkWebViewWindows::apply_shape(Window& w) {
  // In X server pixels; empty: nothing of the window shows.
  cairo_region_t* wanted = nullptr;
  if (w.reveal != Reveal::Shown) {
    wanted = cairo_region_create();
  } else if (w.transparent && !screen_is_composited(w.window)) {
    wanted = w.cut ? cairo_region_copy(w.cut) : cairo_region_create();
  }
  const bool same = wanted == nullptr ? w.applied == nullptr : w.applied != nullptr && cairo_region_equal(wanted, w.applied);
  if (same) {
    if (wanted) cairo_region_destroy(wanted);
    return;
  }
  if (GdkWindow* g = gtk_widget_get_window(w.window); g != nullptr && GDK_IS_X11_WINDOW(g)) {
    set_x_shape(g, wanted);
  } else if (wanted == nullptr) {
    gtk_widget_shape_combine_region(w.window, nullptr);
  } else {
    // GTK takes logical pixels, and keeps a copy.
    cairo_region_t* logical = cairo_region_is_empty(wanted)
                                  ? cairo_region_create_rectangle(&kOnePixel)
                                  : logical_region(wanted, std::max(1, gtk_widget_get_scale_factor(w.window)));
    gtk_widget_shape_combine_region(w.window, logical);
    cairo_region_destroy(logical);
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
            // Cut in X server pixels, which the page's picture has on a
            // scaled display (twice the logical ones each way at scale 2): a
            // cut in logical pixels would leave the clear X server pixels of
            // a logical one at the card's rounded edge black.
            const int width = gtk_widget_get_allocated_width(GTK_WIDGET(win->view));
            const int height = gtk_widget_get_allocated_height(GTK_WIDGET(win->view));
            const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(win->view)));
            if (width > 0 && height > 0 && cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_IMAGE &&
                cairo_image_surface_get_width(picture) > 0 && cairo_image_surface_get_height(picture) > 0)
              cairo_surface_set_device_scale(
                  picture, double(cairo_image_surface_get_width(picture)) / (width * scale),
                  double(cairo_image_surface_get_height(picture)) / (height * scale));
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

// The reveal of a window, at each of its showings (one mapping each):
//
//   Hidden --map--> AwaitingLoad --its page loaded--> Asking
//   Hidden --map, the page loaded before--> Asking
//   Asking --the page drew, it held nothing and may be flat--> Shown
//   Asking --the page drew after its hold, or may never be flat--> Probing
//   Probing --the view has more than one colour and is the page's own
//       picture of what it shows now (not the last showing's)--> Shown
//   Asking, Probing --the draw limit after the load and the mapping, the
//       page process answering--> Shown, as it is (the page held too long)
//   Asking, Probing --the page loaded again--> AwaitingLoad
//   any --unmap--> Hidden
//
// Until Shown the window is cut to one pixel and has no window manager's
// frame; from Shown on it is whole (or cut to its page's opaque pixels) and
// framed. Nothing reveals a window whose page process is still at work,
// however slow: no time limit runs before its page has loaded, and the draw
// limit waits again while the page process does not answer.
//
// Beside it, the page process of every window, shown or not:
//   does not answer (WebKit's word, after 3 s) --the hang limit--> ended here
//   ended (crashed, out of memory, ended here) --> its own page loaded
//       again, twice; then a plain page of korva's own that says what
//       happened (the window gave way); then, if that ends too, no page: a
//       window waiting for it is shown as it is
//   ended the settle limit or more after a load of its own page answered
//       --> the page was up: its ends are counted from none again, and so
//       are the window's falls to the plain page
//   the window on the plain page or on no page is shown --> its own page
//       loaded again, once: its next end before it is up gives way again.
//       Right after its first fall; after more falls in a row, only once the
//       settle limit has passed since the last one, doubled at each fall
//       after the second (up to kMostDoublings times). A showing before then
//       keeps the plain page, loaded again when it is gone.
// So the plain page is for a page that cannot load or stay up (its process
// ends at every load, or right after its load answers), not for ends spread
// over a run: the windows of a data folder share one page process, which may
// end at any hour while they are hidden. Each end of that process loads the
// pages of all of them again (a half-filled field lost), so a page that
// keeps ending is loaded a bounded number of times: three at most for one
// fall, one at a showing after it, and, for a window that falls at each
// showing (the overlay shows at every take), ever fewer.
// A window shown when its page process ends stays shown while its page loads
// again; one not shown yet waits for the page loaded again.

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
// How often a window whose page has drawn looks whether its view has the frame.
constexpr guint kProbeEveryMs = 40;
// How long the page's own picture of a showing stands for what it shows.
constexpr gint64 kPagePictureLifeUs = 500000;
// How often a page whose process ended is loaded again, its page never up
// between, before korva's plain page takes its place.
constexpr int kPageRestarts = 2;
// The longest wait before a window that fell to the plain page again and
// again tries its own page: the settle limit doubled this often (an hour at
// the default limit).
constexpr int kMostDoublings = 6;

guint milliseconds(std::chrono::milliseconds d) { return static_cast<guint>(std::max<std::int64_t>(1, d.count())); }

// What the view would draw now (logical pixels, ARGB32); null when it has
// no size yet.
cairo_surface_t* draw_view(GtkWidget* view) {
  const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  if (width <= 1 || height <= 1) return nullptr;
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(picture);
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  return picture;
}

// Paints the whole of a mapped window now, rather than at the toolkit's next
// frame. A showing is revealed once the view draws the page's frame, which
// is judged from a drawing of the view of its own; the window itself is
// painted by the toolkit's redraw, which runs after the main loop's other
// work. One black frame of the main window shown again was seen once, on a
// busy machine, and could not be brought about again on demand; the
// suspected cause is that redraw coming after the shape opened, the window
// still holding what it had when it was mapped (nothing: black). An X server
// that keeps nothing of what a window drew outside its shape would show what
// lay beneath until then too. Painted as the shape opens, in the same flush
// of requests, the window shows what the reveal saw, whenever the redraw
// comes.
void paint_now(GtkWidget* window) {
  GdkWindow* g = gtk_widget_get_window(window);
  if (g == nullptr || !GDK_IS_X11_WINDOW(g) || !gtk_widget_get_mapped(window)) return;
  const cairo_rectangle_int_t whole{0, 0, gdk_window_get_width(g), gdk_window_get_height(g)};
  if (whole.width <= 0 || whole.height <= 0) return;
  cairo_region_t* region = cairo_region_create_rectangle(&whole);
  GdkDrawingContext* context = gdk_window_begin_draw_frame(g, region);
  gtk_widget_draw(window, gdk_drawing_context_get_cairo_context(context));
  gdk_window_end_draw_frame(g, context);
  cairo_region_destroy(region);
  gdk_display_flush(gdk_window_get_display(g));
}

const char* ending_of(int reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    default:
      return "stopped answering and was ended";
  }
}

// What a window shows when its page could not be had: the page's own
// process ended each time it was loaded again.
std::string plain_page(int reason) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>korva</title></head>"
      "<body style=\"font: 15px/1.4 sans-serif; margin: 24px; color: #222; background: #fff\">"
      "<h1 style=\"font-size: 18px\">korva could not show this window</h1>"
      "<p>The process that draws its page {}, and again each time its page was loaded anew.</p>"
      "<p>Quit korva and start it again. If this happens again, korva's log says more.</p>"
      "</body></html>",
      ending_of(reason));
}

bool page_answers(const GtkWebViewWindows::Window& w) { return webkit_web_view_get_is_web_process_responsive(w.view); }

// Whether the page process may be silent: WebKit says it does not answer,
// or a question of the window's own waits for its answer (which a process
// at work gives within milliseconds).
bool page_process_silent(const GtkWebViewWindows::Window& w) { return !page_answers(w) || w.question_out; }

}  // namespace

void GtkWebViewWindows::reveal(Window& w) {
  if (w.reveal == Reveal::Shown || w.reveal == Reveal::Hidden) return;
  w.reveal = Reveal::Shown;
  w.forget_page_picture();
  const bool was_cut = w.applied != nullptr;
  apply_shape(w);
  if (was_cut) paint_now(w.window);
  frame(w);
}

void GtkWebViewWindows::frame(Window& w) {
  // The frame comes after the page is shown (never an empty frame), and goes
  // while the window is hidden, so that the window manager maps the next
  // showing without it.
  GdkWindow* g = gtk_widget_get_window(w.window);
  if (!w.framed || g == nullptr) return;
  gdk_window_set_decorations(g, w.reveal == Reveal::Shown ? GDK_DECOR_ALL : static_cast<GdkWMDecoration>(0));
}

bool GtkWebViewWindows::reveal_if_drawn(Window& w, std::shared_ptr<OwnerCell> cell) {
  if (w.reveal == Reveal::Shown) return true;
  w.probing = true;
  cairo_surface_t* view = draw_view(GTK_WIDGET(w.view));
  w.probing = false;
  // The page draws in its own process: its frames reach the view some time
  // after they ran there (seconds on a busy machine), and until the showing's
  // has, the view draws what it last had: its flat background, or the last
  // showing's (the picker's last opening). A page that said when its content
  // is on it is more than one colour then, and the view must be the page's
  // own picture of what it shows now. That picture is looked for once it is
  // there; one that could not be had leaves the view's colours alone to tell.
  const bool drawn = view == nullptr || (more_than_one_colour(view) && (w.page_picture_failed ||
                                                                       (w.page_picture && same_picture(view, w.page_picture))));
  if (view) cairo_surface_destroy(view);
  if (drawn) {
    reveal(w);
  } else if (w.page_picture && g_get_monotonic_time() - w.page_picture_at > kPagePictureLifeUs) {
    // A page that moves (a caret, an animation) has moved on from its
    // picture meanwhile: its view is compared with a new one.
    take_page_picture(w, std::move(cell));
  }
  return drawn;
}

void GtkWebViewWindows::take_page_picture(Window& w, std::shared_ptr<OwnerCell> cell) {
  w.forget_page_picture();
  webkit_web_view_get_snapshot(
      w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
      w.transparent ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SignalLink> link(static_cast<SignalLink*>(data));
        GError* error = nullptr;
        cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          log::debug(kTarget, "Window `{}`: no picture of its page to compare its view with: {}", link->label,
                     error->message);
          g_error_free(error);
        }
        Window* win = window_of(*link, source);
        if (!win || link->mapping != win->mappings || link->load != win->loads || win->reveal != Reveal::Probing) {
          if (picture) cairo_surface_destroy(picture);
          return;
        }
        if (picture && cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_IMAGE) {
          win->page_picture = picture;
          win->page_picture_at = g_get_monotonic_time();
        } else {
          if (picture) cairo_surface_destroy(picture);
          win->page_picture_failed = true;
        }
        // Looked at now rather than at the next look: the view most often
        // has the frame already.
        (void)reveal_if_drawn(*win, link->cell);
      },
      new SignalLink{std::move(cell), w.label, w.mappings, w.loads});
}

void GtkWebViewWindows::ask_page(Window& w, std::shared_ptr<OwnerCell> cell) {
  if (w.reveal != Reveal::AwaitingLoad || !w.page_loaded || !gtk_widget_get_mapped(w.window)) return;
  w.reveal = Reveal::Asking;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds(w.limits.draw),
      [](gpointer limit_data) -> gboolean {
        auto* link = static_cast<SignalLink*>(limit_data);
        Window* limited = still_shown(*link);
        if (!limited || limited->loads != link->load ||
            (limited->reveal != Reveal::Asking && limited->reveal != Reveal::Probing))
          return G_SOURCE_REMOVE;
        // A page process at work is waited for; one that hangs is ended by
        // its own limit and its page loaded again.
        if (page_process_silent(*limited)) return G_SOURCE_CONTINUE;
        log::warn(kTarget, "Window `{}`: its page drew nothing for its showing within {} ms of its load; shown as it is",
                  link->label, limited->limits.draw.count());
        reveal(*limited);
        return G_SOURCE_REMOVE;
      },
      new SignalLink{cell, w.label, w.mappings, w.loads},
      [](gpointer limit_data) { delete static_cast<SignalLink*>(limit_data); });
  webkit_web_view_call_async_javascript_function(
      w.view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SignalLink> link(static_cast<SignalLink*>(data));
        GError* error = nullptr;
        bool held = false;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        const bool answered = value != nullptr;
        if (value) {
          held = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        // An ask that failed (most often with its page process, whose end
        // loads the page again) leaves the window to the draw limit.
        Window* win = window_of(*link, source);
        if (!answered || !win || link->mapping != win->mappings || link->load != win->loads ||
            win->reveal != Reveal::Asking)
          return;
        // A page that never held a showing may be one flat colour: shown once
        // it drew. Korva's plain page has words on it.
        if (!held && !win->never_flat && !win->plain_page) return reveal(*win);
        // Shown once its view has the page's content (not the last
        // showing's, nor its background); looked at again until then.
        win->reveal = Reveal::Probing;
        take_page_picture(*win, link->cell);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kProbeEveryMs,
            [](gpointer probe_data) -> gboolean {
              auto* probe = static_cast<SignalLink*>(probe_data);
              Window* probed = still_shown(*probe);
              if (!probed || probed->loads != probe->load || probed->reveal != Reveal::Probing) return G_SOURCE_REMOVE;
              return reveal_if_drawn(*probed, probe->cell) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            },
            new SignalLink{link->cell, link->label, win->mappings, win->loads},
            [](gpointer probe_data) { delete static_cast<SignalLink*>(probe_data); });
      },
      new SignalLink{std::move(cell), w.label, w.mappings, w.loads});
}

void GtkWebViewWindows::end_hung_page_process(Window& w, const char* how) {
  log::warn(kTarget, "Window `{}`: its page process {} for {} ms; it is ended and its page loaded again", w.label, how,
            w.limits.hang.count());
  w.hang_watched = false;
  // Its end reaches every page of the process, which load again.
  webkit_web_view_terminate_web_process(w.view);
}

void GtkWebViewWindows::watch_for_hang(Window& w, std::shared_ptr<OwnerCell> cell) {
  if (page_answers(w)) {
    w.hang_watched = false;
    return;
  }
  if (w.hang_watched) return;
  w.hang_watched = true;
  log::info(kTarget, "Window `{}`: its page process does not answer; waiting for it", w.label);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds(w.limits.hang),
      [](gpointer data) -> gboolean {
        auto* link = static_cast<SignalLink*>(data);
        GtkWebViewWindows* owner = link->cell->owner;
        if (!owner) return G_SOURCE_REMOVE;
        auto it = owner->windows_.find(link->label);
        if (it == owner->windows_.end()) return G_SOURCE_REMOVE;
        Window& hung = *it->second;
        if (hung.hang_watched && hung.hang_watches == link->mapping && !page_answers(hung))
          end_hung_page_process(hung, "has not answered");
        return G_SOURCE_REMOVE;
      },
      new SignalLink{std::move(cell), w.label, ++w.hang_watches},
      [](gpointer data) { delete static_cast<SignalLink*>(data); });
}

void GtkWebViewWindows::listen_to_page_process(Window& w, std::shared_ptr<OwnerCell> cell) {
  // WebKit says when a page process stops answering only for some of what it
  // asks; a process that stops while it loads the page goes unnoticed. So
  // while a window waits for its page, its page process is asked a trivial
  // question again and again.
  const guint every = std::clamp<guint>(milliseconds(w.limits.hang) / 4, 1, 1000);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, every,
      [](gpointer data) -> gboolean {
        auto* link = static_cast<SignalLink*>(data);
        Window* win = still_shown(*link);
        if (!win || win->reveal == Reveal::Shown) return G_SOURCE_REMOVE;
        const gint64 now = g_get_monotonic_time();
        if (win->question_out) {
          if (now - win->question_asked < std::chrono::microseconds(win->limits.hang).count()) return G_SOURCE_CONTINUE;
          end_hung_page_process(*win, "did not answer while its window waited");
          win->question_out = false;
          return G_SOURCE_CONTINUE;
        }
        win->question_out = true;
        win->question_asked = now;
        webkit_web_view_call_async_javascript_function(
            win->view, "return 1;", -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer answer_data) {
              std::unique_ptr<SignalLink> answered(static_cast<SignalLink*>(answer_data));
              GError* error = nullptr;
              if (JSCValue* value =
                      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
              if (error) g_error_free(error);
              // Answered, or gone with its process (whose end loads the page again).
              if (Window* asked = window_of(*answered, source); asked && asked->questions == answered->load)
                asked->question_out = false;
            },
            new SignalLink{link->cell, link->label, win->mappings, ++win->questions});
        return G_SOURCE_CONTINUE;
      },
      new SignalLink{std::move(cell), w.label, w.mappings},
      [](gpointer data) { delete static_cast<SignalLink*>(data); });
}

void GtkWebViewWindows::load_own_page(Window& w) {
  w.plain_page = false;
  w.page_gone = false;
  w.page_loaded = false;
  // Events sent from now on wait for the page loaded, rather than reach the
  // page it replaces (or a view whose process has gone).
  w.page_committed = false;
  webkit_web_view_load_uri(w.view, w.page.c_str());
}

void GtkWebViewWindows::confirm_load(Window& w, std::shared_ptr<OwnerCell> cell) {
  webkit_web_view_call_async_javascript_function(
      w.view, "return 1;", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SignalLink> link(static_cast<SignalLink*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        const bool answered = value != nullptr;
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        // Up from now on; its ends are counted from none again only once it
        // has stayed up a while: a page whose process ends right after it
        // answers is no more up than one whose process ends as it loads.
        Window* win = window_of(*link, source);
        if (!answered || !win || link->load != win->loads || win->plain_page) return;
        win->page_answered_at = g_get_monotonic_time();
        if (win->page_restarts > 0) log::info(kTarget, "Window `{}`: its page loaded again and answers", win->label);
      },
      new SignalLink{std::move(cell), w.label, w.mappings, w.loads});
}

void GtkWebViewWindows::load_plain_page(Window& w) {
  w.plain_page = true;
  w.page_gone = false;
  webkit_web_view_load_html(w.view, plain_page(w.page_ending).c_str(), nullptr);
}

void GtkWebViewWindows::restart_page(Window& w, int reason) {
  w.hang_watched = false;
  w.question_out = false;
  if (w.plain_page) {
    // Nothing loads into its view now, so a showing that waited for a load
    // would wait for good: the window is shown as it is, and its next
    // showing loads a page again (plain_page stays).
    log::error(kTarget, "Window `{}`: the page process of its plain page {} too; shown as it is", w.label,
               ending_of(reason));
    w.page_gone = true;
    reveal(w);
    return;
  }
  const gint64 now = g_get_monotonic_time();
  if (w.page_answered_at != 0 && now - w.page_answered_at >= std::chrono::microseconds(w.limits.settle).count()) {
    w.page_restarts = 0;
    w.falls = 0;
  }
  w.page_ending = reason;
  if (++w.page_restarts <= kPageRestarts) {
    log::warn(kTarget, "Window `{}`: its page process {}; its page is loaded again", w.label, ending_of(reason));
    load_own_page(w);
    return;
  }
  ++w.falls;
  w.fell_at = now;
  log::error(kTarget, "Window `{}`: its page process {} again; it shows what happened instead of its page", w.label,
             ending_of(reason));
  load_plain_page(w);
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
               win->reveal = Reveal::AwaitingLoad;
               win->question_out = false;
               // A window left on the plain page (or on none) tries its own
               // page again: the page process that ended may well load it
               // now. Once only, for each end of the process it shares
               // reloads every other window's page too; and after falls in
               // a row, only once its wait since the last one has passed.
               if (win->plain_page) {
                 const gint64 since = g_get_monotonic_time() - win->fell_at;
                 const gint64 wait = win->falls <= 1 ? 0
                                                     : std::chrono::microseconds(win->limits.settle).count()
                                                           << std::min(win->falls - 2, kMostDoublings);
                 if (since >= wait) {
                   log::info(kTarget, "Window `{}`: shown without its own page; its own page is loaded again", win->label);
                   win->page_restarts = kPageRestarts;
                   load_own_page(*win);
                 } else {
                   log::info(kTarget, "Window `{}`: shown without its own page, which gave way {} times in a row; "
                             "tried again after {} s more", win->label, win->falls, (wait - since) / G_USEC_PER_SEC + 1);
                   if (win->page_gone) load_plain_page(*win);
                 }
               }
               listen_to_page_process(*win, link->cell);
               request_cut(*win, link->cell);
               ask_page(*win, link->cell);
             }),
             cell, w.label);
  connect_to(w.view, "notify::is-web-process-responsive",
             G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
               auto* link = static_cast<SignalLink*>(data);
               if (Window* win = window_of(*link, view)) watch_for_hang(*win, link->cell);
             }),
             cell, w.label);
  connect_to(w.view, "web-process-terminated",
             G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
               if (Window* win = window_of(*static_cast<SignalLink*>(data), view)) restart_page(*win, reason);
             }),
             cell, w.label);
  connect_to(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
               auto* link = static_cast<SignalLink*>(data);
               Window* win = window_of(*link, view);
               if (!win) return;
               if (event == WEBKIT_LOAD_STARTED) {
                 ++win->loads;
                 win->page_loaded = false;
                 win->page_answered_at = 0;
                 if (win->reveal == Reveal::Asking || win->reveal == Reveal::Probing) win->reveal = Reveal::AwaitingLoad;
               } else if (event == WEBKIT_LOAD_FINISHED) {
                 win->page_loaded = true;
                 confirm_load(*win, link->cell);
                 ask_page(*win, link->cell);
               }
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
               win->reveal = Reveal::Hidden;
               win->forget_page_picture();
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
