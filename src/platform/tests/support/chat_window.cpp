// A GTK chat window for the screen-reading tests: a heading, a list of message
// bubbles, each with its author's name on a flat button and the time above the
// text (the other person's on the left, the user's on the right), a compose
// entry at the bottom holding a draft, and a hidden passcode entry beside the
// heading: neither entry's text may ever be read. It prints "ready <window
// id>" once shown and focused, and ends when its standard input closes.
//
//   chat_window TITLE [--filler N]
//
// --filler N adds N more bubbles of filler text above the conversation, for
// large trees.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Message {
  const char* author;
  const char* time;
  const char* text;
  bool mine;
};

constexpr Message kConversation[] = {
    {"Anna", "10:41", "Are we still meeting at the station tomorrow?", false},
    {"Ben", "10:42", "Yes, at nine by the main entrance.", true},
    {"Anna", "10:44", "Great, we will bring the tickets.", false},
    {"Ben", "10:45", "Perfect, see you there!", true},
};

constexpr const char* kDraft = "secret draft never read";
constexpr const char* kPasscode = "hidden passcode 4711";

// The window is announced once it has the focus and has been drawn, with
// everything drawn flushed to the server, so that a test reading its pixels
// right away sees the conversation.
struct Readiness {
  bool focused = false;
  bool drawn = false;
  bool announced = false;
  GtkWidget* window = nullptr;
};

gboolean announce(gpointer data) {
  auto* r = static_cast<Readiness*>(data);
  if (r->announced || !r->focused || !r->drawn) return G_SOURCE_REMOVE;
  r->announced = true;
  gdk_display_sync(gtk_widget_get_display(r->window));
  std::printf("ready %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(r->window))));
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Readiness*>(data)->focused = true;
  g_timeout_add(100, announce, data);
  return FALSE;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  static_cast<Readiness*>(data)->drawn = true;
  // After this frame has gone out.
  g_timeout_add(100, announce, data);
  return FALSE;
}

// Asks the window manager for the focus with the server's present time until
// the window has it (a window manager that prevents focus stealing would keep
// it where an earlier test left it).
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

void add_bubble(GtkWidget* list, const char* author, const char* time, const char* text, bool mine) {
  GtkWidget* row = gtk_list_box_row_new();
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
  GtkWidget* bubble = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_style_context_add_class(gtk_widget_get_style_context(bubble), mine ? "mine" : "theirs");
  gtk_widget_set_halign(bubble, mine ? GTK_ALIGN_END : GTK_ALIGN_START);
  gtk_widget_set_margin_start(bubble, mine ? 160 : 12);
  gtk_widget_set_margin_end(bubble, mine ? 12 : 160);
  gtk_widget_set_margin_top(bubble, 10);
  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* name = gtk_button_new_with_label(author);
  gtk_button_set_relief(GTK_BUTTON(name), GTK_RELIEF_NONE);
  gtk_box_pack_start(GTK_BOX(header), name, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(header), gtk_label_new(time), FALSE, FALSE, 0);
  GtkWidget* body = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(body), TRUE);
  gtk_label_set_xalign(GTK_LABEL(body), 0.0f);
  gtk_box_pack_start(GTK_BOX(bubble), header, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bubble), body, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(row), bubble);
  gtk_container_add(GTK_CONTAINER(list), row);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* title = argc > 1 ? argv[1] : "Anna - Chat";
  long filler = 0;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--filler") == 0) filler = std::strtol(argv[i + 1], nullptr, 10);

  // Large dark text on white, so that the window reads the same to text
  // recognition as to the accessibility tree.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "* { font-size: 20px; color: #000000; }"
                                  "window, list, row { background-color: #ffffff; }"
                                  "button { padding: 0; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_USER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 640);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_vexpand(scroller, TRUE);
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  for (long i = 0; i < filler; ++i) {
    std::string text = "Earlier note number " + std::to_string(i + 1) + " about the plans.";
    add_bubble(list, i % 2 == 0 ? "Anna" : "Ben", "09:00", text.c_str(), i % 2 != 0);
  }
  for (const Message& m : kConversation) add_bubble(list, m.author, m.time, m.text, m.mine);
  gtk_container_add(GTK_CONTAINER(scroller), list);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), kDraft);
  gtk_widget_set_margin_start(entry, 12);
  gtk_widget_set_margin_end(entry, 12);
  gtk_widget_set_margin_bottom(entry, 12);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_top(top, 16);
  gtk_widget_set_margin_bottom(top, 40);
  gtk_widget_set_margin_start(top, 12);
  gtk_box_pack_start(GTK_BOX(top), gtk_label_new("Conversation"), FALSE, FALSE, 0);
  GtkWidget* passcode = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(passcode), FALSE);
  gtk_entry_set_text(GTK_ENTRY(passcode), kPasscode);
  gtk_box_pack_end(GTK_BOX(top), passcode, FALSE, FALSE, 12);
  gtk_box_pack_start(GTK_BOX(column), top, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), entry, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);

  static Readiness readiness;
  readiness.window = window;
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), &readiness);
  g_signal_connect_after(window, "draw", G_CALLBACK(on_draw), &readiness);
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
