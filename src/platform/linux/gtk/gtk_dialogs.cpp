/*
 * Shows modal GTK message and file dialogs. Each public method copies the request into a closure
 * that shell::run_on_main runs on the event loop, with clock_ and kAnswerTimeout bounding the
 * wait. In the closure, gtk_dialog_run blocks until the dialog is answered, and the dialog is then
 * destroyed. answered turns a failed run_on_main into its display text.
 */
#include "platform/linux/gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

namespace korva::platform::gtk {

namespace {

// A person may leave a dialog open for long; the wait still ends.
constexpr auto kAnswerTimeout = std::chrono::hours(1);

// GTK hands over both the strings and the list, so each is freed after copying. No selection gives
// a null list and an empty result.
std::vector<std::filesystem::path> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::filesystem::path> out;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f; f = f->next) {
    out.emplace_back(static_cast<const char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  return out;
}

GtkWidget* file_chooser(const FileDialog& d, GtkFileChooserAction action, const char* accept) {
  // With no title given, save dialogs read "Save"; open and folder dialogs read "Open".
  const char* title = d.title ? d.title->c_str() : (action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Multiple selection is never set on a save dialog.
  if (d.multiple && action != GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (d.default_path) {
    // The error_code overload keeps a failing check from throwing; it then counts as not a
    // directory.
    std::error_code ec;
    if (std::filesystem::is_directory(*d.default_path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, d.default_path->c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      if (d.default_path->has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, d.default_path->parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, d.default_path->filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, d.default_path->c_str());
    }
  }
  // Folder selection gets no filters.
  if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
    for (const FileFilter& f : d.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Each extension becomes a glob, e.g. "png" gives "*.png".
      for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }
  return dialog;
}

template <class R>
std::expected<R, std::string> answered(shell::MainResult<R> r) {
  if (!r) return std::unexpected(std::string(shell::display(r.error())));
  return std::move(*r);
}

}  // namespace

GtkDialogs::GtkDialogs(std::shared_ptr<shell::EventLoop> loop, std::shared_ptr<Clock> clock)
    : loop_(std::move(loop)), clock_(std::move(clock)) {}

std::expected<bool, std::string> GtkDialogs::message(const MessageDialog& d) {
  return answered(shell::run_on_main(
      *loop_,
      [d] {
        GtkMessageType type = d.kind == DialogKind::Warning ? GTK_MESSAGE_WARNING
                              : d.kind == DialogKind::Error ? GTK_MESSAGE_ERROR
                                                            : GTK_MESSAGE_INFO;
        // An Info dialog with more than an OK button gets the question icon.
        if (d.buttons != DialogButtons::Ok && d.kind == DialogKind::Info) type = GTK_MESSAGE_QUESTION;
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                                   d.message.c_str());
        if (d.title) gtk_window_set_title(GTK_WINDOW(dialog), d.title->c_str());
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        const char* ok = d.buttons == DialogButtons::YesNo ? "_Yes" : "_OK";
        const char* cancel = d.buttons == DialogButtons::YesNo ? "_No" : "_Cancel";
        // The cancel button exists only when there is more than OK; given labels replace the
        // defaults, and YesNo uses "_Yes"/"_No".
        if (d.buttons != DialogButtons::Ok)
          gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label ? d.cancel_label->c_str() : cancel,
                                GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label ? d.ok_label->c_str() : ok, GTK_RESPONSE_ACCEPT);
        int response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // Any response but accept, including closing the window, gives false.
        return response == GTK_RESPONSE_ACCEPT;
      },
      *clock_, kAnswerTimeout));
}

std::expected<std::vector<std::filesystem::path>, std::string> GtkDialogs::open(const FileDialog& d) {
  return answered(shell::run_on_main(
      *loop_,
      [d] {
        GtkWidget* dialog = file_chooser(
            d, d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
        std::vector<std::filesystem::path> out;
        // A cancelled dialog gives an empty list, the same as choosing nothing.
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) out = chosen_files(GTK_FILE_CHOOSER(dialog));
        gtk_widget_destroy(dialog);
        return out;
      },
      *clock_, kAnswerTimeout));
}

std::expected<std::optional<std::filesystem::path>, std::string> GtkDialogs::save(const FileDialog& d) {
  return answered(shell::run_on_main(
      *loop_,
      [d] {
        GtkWidget* dialog = file_chooser(d, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
        std::optional<std::filesystem::path> out;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          auto files = chosen_files(GTK_FILE_CHOOSER(dialog));
          // Only the first filename is kept; cancelling leaves the optional empty.
          if (!files.empty()) out = files.front();
        }
        gtk_widget_destroy(dialog);
        return out;
      },
      *clock_, kAnswerTimeout));
}

}  // namespace korva::platform::gtk
