// Who an action is about to work on: the window in the foreground when it
// starts, named by its title and its process's executable, and whether that
// window is one of this program's own.
#pragma once

#include <optional>
#include <string>

#include "crosslang/conversation_key.h"
#include "crosslang/screen_reading.h"
#include "platform/foreground.h"

namespace korva::crosslang_actions {

struct TargetWindow {
  // The executable's file name with its extension; empty when the process
  // cannot be queried or the path has no file-name part.
  std::string exe_name;
  std::string title;  // empty when the window has none
  std::optional<std::string> exe_path;  // none when the process cannot be queried
  bool operator==(const TargetWindow&) const = default;

  // The window as the screen reading and the conversation key name it.
  crosslang::ReadTarget read_target() const;
  crosslang::TargetWindow key_window() const;
};

// The foreground window; none when there is none.
std::optional<TargetWindow> foreground_window(platform::Foreground& foreground);

// True when `target`'s executable is `own_executable` (trailing NULs of the
// target's path dropped): the same length in bytes and equal but for the
// letter case of ASCII letters. False without a path on either side.
bool is_own_window(const TargetWindow& target, const std::optional<std::string>& own_executable);
// The same against this process's own executable file.
bool is_own_window(const TargetWindow& target);

}  // namespace korva::crosslang_actions
