// What the parts of the GTK web-view windows share: the record of one window
// and the data the toolkit's callbacks carry back to its owner. Included by
// the windows' own sources only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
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

}  // namespace korva::platform::gtk
