// What the parts of the GTK web-view windows share: the record of one window
// and the data the toolkit's callbacks carry back to its owner. Included by
// the windows' own sources only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gtk/gtk_webview_windows.h"

namespace korva::platform::gtk {

inline constexpr const char* kWindowsTarget = "korva::windows";

// A drag of files from another program over one window, between its first
// motion and its drop or leave.
struct FileDrag {
  bool active = false;    // a uri-list drag from outside is over the view
  bool dropping = false;  // the drop asked for the data
  GdkDragContext* context = nullptr;  // only compared, never dereferenced
  double x = 0;
  double y = 0;
};

// Where a window's reveal stands in its current showing; the states and
// their transitions are written down in gtk_window_presentation.cpp.
enum class Reveal {
  Hidden,        // not mapped
  AwaitingLoad,  // mapped; its page (or the page loaded again) has not loaded yet
  Asking,        // mapped, loaded: the page is asked for its hold and two frames
  Probing,       // the page drew what it held the showing for; its view is looked at
  Shown,         // shown whole, or as cut
};

struct GtkWebViewWindows::Window {
  std::string label;
  std::string page;  // the address of its page, loaded again when its page process ends
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebContext* context = nullptr;  // owned by the windows object's contexts
  bool resizable = true;
  // Where its frame's corner goes when it is shown (logical pixels): where
  // it was hidden or placed; none before its first showing.
  std::optional<GdkPoint> place;
  GtkBorder frame_extents{};  // the window manager's frame around it, when it was last shown

  // The page bridge's.
  bool warned_origin = false;
  bool page_committed = false;  // the document of the page being loaded is in place
  std::vector<std::pair<std::string, std::string>> held_events;  // name, payload: sent before then

  // File drops'.
  FileDrag drag;

  // The presentation's. What of the window the X server shows is cut by a
  // shape:
  // - in each showing until its reveal, one pixel: a window shown before its
  //   page drew is not a blank rectangle on the screen meanwhile;
  // - a see-through window (the overlay, the popup) on a screen that no
  //   compositor draws, where the X server would show its clear pixels as
  //   they are stored, black: the page's opaque pixels only.
  // The cut is the X server's alone. Told of it, GDK would clip the page's
  // drawing to it: a page that changed outside the last cut (a card that
  // grew, moved or came back after the window was hidden) would never be cut
  // again, and the view would not be drawn whole before the window shows.
  PresentationLimits limits;
  Reveal reveal = Reveal::Hidden;
  std::uint64_t mappings = 0;  // tells an answer for an earlier mapping apart
  std::uint64_t loads = 0;     // tells an answer for an earlier load of the page apart
  bool page_loaded = false;    // the page of the latest load has finished loading
  // A window with the window manager's frame has it only while it is shown:
  // cut to one pixel inside a frame, it would be an empty frame on the
  // screen until its page has drawn (seconds on a busy machine). A window
  // that draws its own frame (client-side decorations) gets none.
  bool framed = false;
  bool transparent = false;
  bool never_flat = false;    // its page's content is more than one colour
  bool probing = false;       // the view's drawing is being looked at, not shown
  cairo_surface_t* page_picture = nullptr;  // the page's own picture of the showing it probes for
  bool page_picture_failed = false;         // none could be had
  std::int64_t page_picture_at = 0;         // when it came (g_get_monotonic_time)
  void forget_page_picture() {
    if (page_picture) cairo_surface_destroy(page_picture);
    page_picture = nullptr;
    page_picture_failed = false;
    page_picture_at = 0;
  }
  bool hang_watched = false;  // its page process does not answer; a time limit runs
  std::uint64_t hang_watches = 0;  // tells an earlier watch's limit apart
  bool question_out = false;       // the page process was asked a question, not answered yet
  std::int64_t question_asked = 0;  // when (g_get_monotonic_time)
  std::uint64_t questions = 0;      // tells an earlier question's answer apart
  int page_restarts = 0;  // its page process ended since its own page was last up (the settle limit)
  std::int64_t page_answered_at = 0;  // when the latest load of its own page answered (g_get_monotonic_time); 0: not yet
  // It shows korva's plain page in place of its own, or, once the plain
  // page's process ended too (page_gone), no page at all.
  bool plain_page = false;
  bool page_gone = false;
  int page_ending = 0;             // WebKit's reason its own page's process last ended, which the plain page tells
  int falls = 0;                   // it gave way to the plain page, in a row, its own page never up between
  std::int64_t fell_at = 0;        // when it last did (g_get_monotonic_time)
  bool cutting = false;       // a picture of the page for the cut is under way
  bool cut_again = false;     // the page drew again meanwhile
  cairo_region_t* cut = nullptr;      // the page's opaque X server pixels, from its last picture
  cairo_region_t* applied = nullptr;  // the shape given to the window; none: whole

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    forget_page_picture();
    if (cut) cairo_region_destroy(cut);
    if (applied) cairo_region_destroy(applied);
  }
};

// A signal handler's data: the owner through the cell and the label of the
// window it was connected for, never the window's record, which goes when
// the window closes while its view may still be signalled.
struct GtkWebViewWindows::SignalLink {
  std::shared_ptr<OwnerCell> cell;
  std::string label;
  std::uint64_t mapping = 0;  // the mapping of the window an answer was asked for
  std::uint64_t load = 0;     // the load of its page an answer was asked for
};

// A scheme handler's data, freed with its web context.
struct GtkWebViewWindows::SchemeLink {
  std::shared_ptr<OwnerCell> cell;
  std::string scheme;
};

}  // namespace korva::platform::gtk
