/*
 * Answers foreground, process and window queries from what a test has set, all under one mutex.
 * Window lookups search the desktop list first and fall back to the foreground window, so a window
 * that is only in front can still be described. Every activation request is logged before it is
 * checked, whatever its outcome.
 */
#include "platform/sim/sim_foreground.h"

#include <fmt/format.h>

namespace korva::platform::sim {

std::optional<ForegroundWindow> SimForeground::foreground_window() {
  std::lock_guard lock(mu_);
  return window_;
}

std::expected<ProcessIdentity, ProcessQueryError> SimForeground::process_identity(std::int64_t pid) {
  std::lock_guard lock(mu_);
  auto it = processes_.find(pid);
  if (it == processes_.end())
    return std::unexpected(ProcessQueryError{ProcessQueryError::Kind::NoSuchProcess,
                                             fmt::format("no process with id {}", pid)});
  // The stored value may itself be an error set through `set_process`; it is returned as it was
  // set.
  return it->second;
}

std::expected<std::uint32_t, ProcessQueryError> SimForeground::own_privilege_level() {
  std::lock_guard lock(mu_);
  return own_;
}

std::vector<WindowInfo> SimForeground::visible_windows() {
  std::lock_guard lock(mu_);
  std::vector<WindowInfo> out;
  // Hidden or untitled windows are left out of this list, but `window_info()` still finds them by
  // id.
  for (const DesktopWindow& w : desktop_)
    if (w.visible && !w.info.title.empty()) out.push_back(w.info);
  return out;
}

std::optional<WindowInfo> SimForeground::window_info(std::uint64_t id) {
  std::lock_guard lock(mu_);
  for (const DesktopWindow& w : desktop_)
    if (w.info.id == id) return w.info;
  // Reached only when no desktop window has the id; the description is built from the foreground
  // title and the exe path given to `set_window`, with the other fields left at their defaults.
  if (window_ && window_->id == id) {
    WindowInfo info;
    info.id = id;
    info.title = window_->title;
    info.exe_path = window_exe_path_;
    return info;
  }
  return std::nullopt;
}

std::expected<void, std::string> SimForeground::activate_window(std::uint64_t id) {
  std::lock_guard lock(mu_);
  // Logged before the lookups, so a request for an unknown window still shows in `activations()`.
  activations_.push_back(id);
  if (window_ && window_->id == id) return {};
  for (const DesktopWindow& w : desktop_)
    if (w.info.id == id) return {};
  return std::unexpected(std::string("no such window"));
}

std::vector<std::uint64_t> SimForeground::activations() const {
  std::lock_guard lock(mu_);
  return activations_;
}

void SimForeground::set_desktop_windows(std::vector<DesktopWindow> windows) {
  std::lock_guard lock(mu_);
  desktop_ = std::move(windows);
}

void SimForeground::set_window(std::optional<ForegroundWindow> window, std::optional<std::string> exe_path) {
  std::lock_guard lock(mu_);
  window_ = std::move(window);
  window_exe_path_ = std::move(exe_path);
}

void SimForeground::set_process(std::int64_t pid, std::expected<ProcessIdentity, ProcessQueryError> identity) {
  std::lock_guard lock(mu_);
  processes_.insert_or_assign(pid, std::move(identity));
}

void SimForeground::set_own_level(std::expected<std::uint32_t, ProcessQueryError> level) {
  std::lock_guard lock(mu_);
  own_ = std::move(level);
}

}  // namespace korva::platform::sim
