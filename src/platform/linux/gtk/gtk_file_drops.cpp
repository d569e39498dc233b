// Files dragged from another program onto a window: handed to its page as
// the drag-drop event (src/webui/README.md, "Files dragged onto a window"),
// and kept from WebKit, which would open a dropped file in the view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk/gtk_window_record.h"

namespace korva::platform::gtk {

// The page's side of files dragged from the desktop onto a window: the
// event its page hears.
constexpr const char* kDragDropEvent = "korva://drag-drop";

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

}  // namespace korva::platform::gtk
