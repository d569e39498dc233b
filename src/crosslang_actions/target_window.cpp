/*
 * Turns the platform's foreground window into a TargetWindow, and compares a window's executable
 * path with this process's own while ignoring the case of ASCII letters.
 */
#include "crosslang_actions/target_window.h"

#include "base/process.h"
#include "crosslang/target_window.h"

namespace korva::crosslang_actions {

namespace {

// Only A to Z change, so the bytes of multibyte UTF-8 characters are compared as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

crosslang::ReadTarget TargetWindow::read_target() const { return {exe_name, title, exe_path}; }

// Without a path, the executable's file name alone names the window for the conversation key.
crosslang::TargetWindow TargetWindow::key_window() const { return {exe_path.value_or(exe_name), title}; }

std::optional<TargetWindow> foreground_window(platform::Foreground& foreground) {
  auto window = foreground.foreground_window();
  if (!window) return std::nullopt;
  TargetWindow target;
  target.title = window->title;
  // Without a process id only the title is known; exe_name stays empty and exe_path stays none.
  if (!window->pid || *window->pid == 0) return target;
  if (auto info = foreground.window_info(window->id); info && info->exe_path) {
    target.exe_path = info->exe_path;
    target.exe_name = std::string(crosslang::path_file_name(*info->exe_path));
  }
  return target;
}

bool is_own_window(const TargetWindow& target, const std::optional<std::string>& own_executable) {
  if (!target.exe_path || !own_executable || own_executable->empty()) return false;
  std::string_view path = *target.exe_path;
  while (!path.empty() && path.back() == '\0') path.remove_suffix(1);
  if (path.size() != own_executable->size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (ascii_lower(path[i]) != ascii_lower((*own_executable)[i])) return false;
  return true;
}

bool is_own_window(const TargetWindow& target) {
  std::string own = current_executable();
  // An empty result counts as no own executable, which makes the comparison false.
  return is_own_window(target, own.empty() ? std::nullopt : std::optional<std::string>(own));
}

}  // namespace korva::crosslang_actions
