/*
 * Picks the window a read looks at. find_target_window first asks the platform for the foreground
 * window's info and takes it only when window_matches accepts it with the title check. Otherwise,
 * for a target naming an application, it walks the visible windows in the order the platform
 * returns them and takes the first titled one matching both application and title. Failing that,
 * it takes the largest titled window of the application. window_matches compares the executable's
 * file name from path_file_name without regard to ASCII case.
 */
#include "crosslang/target_window.h"

#include <cstdint>

namespace korva::crosslang {

namespace {

// Only ASCII A–Z is lowered; bytes of multi-byte UTF-8 characters pass unchanged, so non-ASCII
// letters must match exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The window's area as the fallback's score; 0 when its rectangle cannot be read.
std::int64_t area_of(const platform::WindowInfo& window) {
  if (!window.rect) return 0;
  // Each coordinate is widened to 64 bits before subtracting, so both the difference and the
  // product are computed in 64 bits.
  const std::int64_t width = std::int64_t{window.rect->right} - window.rect->left;
  const std::int64_t height = std::int64_t{window.rect->bottom} - window.rect->top;
  return width * height;
}

}  // namespace

std::string_view path_file_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  // For example, "C:\Apps\Chat.exe" gives "Chat.exe". A path with no separator comes back whole,
  // and one ending in a separator gives an empty name.
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool window_matches(const platform::WindowInfo& window, const ReadTarget& target, bool check_title) {
  if (!target.app.empty()) {
    // A window whose executable path cannot be read never matches a target that names an
    // application.
    if (!window.exe_path || !equal_ignoring_ascii_case(path_file_name(*window.exe_path), target.app)) return false;
  }
  if (check_title && !target.title.empty()) return window.title == target.title;
  return true;
}

std::expected<platform::WindowInfo, ContextError> find_target_window(platform::Foreground& windows,
                                                                     const ReadTarget& target) {
  if (std::optional<platform::ForegroundWindow> front = windows.foreground_window()) {
    std::optional<platform::WindowInfo> info = windows.window_info(front->id);
    if (info && window_matches(*info, target, true)) return *info;
  }
  // With no recorded application, the visible windows are not searched.
  if (target.app.empty()) return std::unexpected(ContextError::of(ContextError::Kind::TargetNotFound));

  std::optional<platform::WindowInfo> fallback;
  std::int64_t fallback_area = 0;
  for (platform::WindowInfo& window : windows.visible_windows()) {
    // Untitled windows are skipped both as exact matches and as fallbacks.
    if (window.title.empty()) continue;
    if (window_matches(window, target, true)) return std::move(window);
    if (!window_matches(window, target, false)) continue;
    const std::int64_t area = area_of(window);
    // The first application match always becomes the fallback, even with area 0. A strict
    // greater-than keeps the earlier window on equal area.
    if (!fallback || area > fallback_area) {
      fallback_area = area;
      fallback = std::move(window);
    }
  }
  if (fallback) return *std::move(fallback);
  return std::unexpected(ContextError::of(ContextError::Kind::TargetNotFound));
}

}  // namespace korva::crosslang
