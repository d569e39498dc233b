// Native dialogs a page can ask for: messages, questions and the file chooser.
// Each call blocks until the person answers, so callers keep it off the main
// thread's way.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korva::platform {

enum class DialogKind { Info, Warning, Error };

// The buttons of a message: a notice has one, a question two.
enum class DialogButtons { Ok, OkCancel, YesNo };

struct MessageDialog {
  std::string message;
  std::optional<std::string> title;
  DialogKind kind = DialogKind::Info;
  DialogButtons buttons = DialogButtons::Ok;
  std::optional<std::string> ok_label;      // replaces "OK" or "Yes"
  std::optional<std::string> cancel_label;  // replaces "Cancel" or "No"
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  std::optional<std::string> title;
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;   // open only
  bool directory = false;  // open only: choose folders instead of files
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // true when the person accepts (the OK or Yes button), false when they
  // decline or close the dialog.
  virtual std::expected<bool, std::string> message(const MessageDialog& dialog) = 0;
  // The chosen paths; empty when the dialog was cancelled.
  virtual std::expected<std::vector<std::filesystem::path>, std::string> open(const FileDialog& dialog) = 0;
  // The chosen path, or none when cancelled.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> save(const FileDialog& dialog) = 0;
};

}  // namespace korva::platform
