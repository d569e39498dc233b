// A GTK window with one text entry that has the keyboard focus, for the X11
// tests: what a person's application would be. It prints "ready <window id>"
// once shown and focused, then the entry's whole text as a JSON string on a
// line of its own after every change. Ends when its standard input closes.
//
//   x11_entry_window [TITLE] [--password]
//
// With --password the entry hides what is typed, as a password field does
// (and tells the accessibility bus so).
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    switch (*p) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (*p < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", *p);
          out += buf;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out + "\"";
}

void on_changed(GtkEditable* editable, gpointer) {
  std::printf("%s\n", json_string(gtk_entry_get_text(GTK_ENTRY(editable))).c_str());
  std::fflush(stdout);
}

gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* announced = static_cast<bool*>(data);
  if (!*announced) {
    *announced = true;
    std::printf("ready %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(window))));
    std::fflush(stdout);
  }
  return FALSE;
}

// Asks the window manager for the focus with the server's time now, which is
// later than any key or click of an earlier test (a window manager that
// prevents focus stealing would otherwise keep the focus where it is), until
// the window has it.
gboolean ask_focus(gpointer data) {
  auto* window = static_cast<GtkWidget*>(data);
  if (gtk_window_has_toplevel_focus(GTK_WINDOW(window))) return G_SOURCE_REMOVE;
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk != nullptr && gtk_widget_get_mapped(window)) gdk_window_focus(gdk, gdk_x11_get_server_time(gdk));
  return G_SOURCE_CONTINUE;
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  char buf[256];
  if (::read(0, buf, sizeof buf) <= 0) {
    gtk_main_quit();
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  bool password = false;
  const char* title = "korva test entry";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--password") password = true;
    else title = argv[i];
  }
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* entry = gtk_entry_new();
  if (password) gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  static bool announced = false;
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), &announced);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  g_io_channel_unref(in);  // the watch holds it
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  g_timeout_add(300, ask_focus, window);
  gtk_main();
  return 0;
}
