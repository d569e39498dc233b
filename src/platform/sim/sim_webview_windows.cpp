/*
 * Keeps every window as a Window record in a map keyed by label and guarded by mu_; create fills
 * the map and request_close empties it. Each per-label call looks the label up first and answers
 * NotFound when it is missing. set_bounds, raise_topmost, unminimize, set_focus, set_theme and
 * theme then check native_faults_ and return the scripted error before changing anything. Events
 * reach the handler through deliver, which calls it with mu_ released, so the handler may call
 * back into this object.
 */
#include "platform/sim/sim_webview_windows.h"

#include <fmt/format.h>

#include "base/log.h"

namespace korva::platform::sim {

namespace {
// A run on the stand-ins shows in its log what its windows went through.
constexpr std::string_view kWindowsLogTarget = "korva::sim::windows";
}  // namespace

namespace {

// The error every per-label call returns for an unknown label, with the label in its text.
WindowError not_found(std::string_view label) {
  return {WindowError::Kind::NotFound, fmt::format("window not found: {}", label)};
}

}  // namespace

std::optional<SimWebViewWindows::Window> SimWebViewWindows::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  // Lookup by string_view needs no std::string temporary because the map uses std::less<>.
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, SimWebViewWindows::Window, std::less<>> SimWebViewWindows::windows() const {
  std::lock_guard lock(mu_);
  return windows_;
}

void SimWebViewWindows::fail_native(std::string_view label, std::optional<WindowError> error) {
  std::lock_guard lock(mu_);
  // A new fault replaces any earlier one for the label; nullopt erases it and does nothing for a
  // label without one.
  if (error)
    native_faults_.insert_or_assign(std::string(label), std::move(*error));
  else if (auto it = native_faults_.find(label); it != native_faults_.end())
    native_faults_.erase(it);
}

void SimWebViewWindows::fail_create(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  create_fault_ = std::move(text);
}

std::expected<void, std::string> SimWebViewWindows::create(const WebViewWindowOptions& options) {
  std::lock_guard lock(mu_);
  // A scripted failure comes before the duplicate check; either way windows_ is left unchanged.
  if (create_fault_) return std::unexpected(*create_fault_);
  if (windows_.contains(options.label))
    return std::unexpected(fmt::format("a window with label `{}` already exists", options.label));
  Window w;
  w.options = options;
  // The window starts at its logical size with x and y empty, which bounds() reports as 0, 0 until
  // set_bounds places it.
  w.visible = options.visible;
  w.width = options.width;
  w.height = options.height;
  windows_.emplace(options.label, std::move(w));
  return {};
}

bool SimWebViewWindows::exists(std::string_view label) {
  std::lock_guard lock(mu_);
  return windows_.contains(label);
}

std::vector<std::string> SimWebViewWindows::labels() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // Labels come out in the map's sorted order: windows created as "b" then "a" list as {"a", "b"}.
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

std::expected<void, WindowError> SimWebViewWindows::show(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  // show and hide skip native_faults_, so a window with a scripted fault can still change
  // visibility.
  it->second.visible = true;
  log::debug(kWindowsLogTarget, "window `{}` shown", label);
  return {};
}

std::expected<void, WindowError> SimWebViewWindows::hide(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  it->second.visible = false;
  log::debug(kWindowsLogTarget, "window `{}` hidden", label);
  return {};
}

std::expected<bool, WindowError> SimWebViewWindows::is_visible(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  return it->second.visible;
}

std::expected<PhysicalBounds, WindowError> SimWebViewWindows::bounds(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  const Window& w = it->second;
  // The double size is truncated to int32; a logical width of 266.5 reads back as 266.
  return PhysicalBounds{w.x.value_or(0), w.y.value_or(0), static_cast<std::int32_t>(w.width),
                        static_cast<std::int32_t>(w.height)};
}

std::expected<void, WindowError> SimWebViewWindows::set_bounds(std::string_view label, PhysicalBounds b) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  // The label is checked before the fault, so an unknown label answers NotFound even when a fault
  // is scripted for it.
  if (auto f = native_faults_.find(label); f != native_faults_.end()) return std::unexpected(f->second);
  Window& w = it->second;
  w.x = b.x;
  w.y = b.y;
  w.width = b.width;
  w.height = b.height;
  return {};
}

std::expected<void, WindowError> SimWebViewWindows::raise_topmost(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  if (auto f = native_faults_.find(label); f != native_faults_.end()) return std::unexpected(f->second);
  // A raise also makes the window visible; the counter lets tests tell how often it was raised.
  it->second.visible = true;
  ++it->second.topmost_raises;
  return {};
}

std::expected<void, WindowError> SimWebViewWindows::unminimize(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  if (auto f = native_faults_.find(label); f != native_faults_.end()) return std::unexpected(f->second);
  it->second.minimized = false;
  return {};
}

std::expected<void, WindowError> SimWebViewWindows::set_focus(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  if (auto f = native_faults_.find(label); f != native_faults_.end()) return std::unexpected(f->second);
  ++it->second.focus_requests;
  log::debug(kWindowsLogTarget, "window `{}` focused", label);
  return {};
}

std::expected<void, WindowError> SimWebViewWindows::set_theme(std::string_view label,
                                                              std::optional<WindowTheme> theme) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  if (auto f = native_faults_.find(label); f != native_faults_.end()) return std::unexpected(f->second);
  // Nullopt makes the window follow the system again, so theme() falls back to system_theme.
  it->second.theme = theme;
  return {};
}

void SimWebViewWindows::add_page_script(std::string script) {
  std::lock_guard lock(mu_);
  page_scripts_.push_back(std::move(script));
}

std::vector<std::string> SimWebViewWindows::page_scripts() const {
  std::lock_guard lock(mu_);
  return page_scripts_;
}

void SimWebViewWindows::set_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mu_);
  // An empty handler is stored as null, which makes deliver answer false.
  handler_ = handler ? std::make_shared<WindowEventHandler>(std::move(handler)) : nullptr;
}

bool SimWebViewWindows::deliver(const WindowEvent& event) {
  std::shared_ptr<WindowEventHandler> handler;
  {
    std::lock_guard lock(mu_);
    // Only the pointer is copied under the lock: std::mutex is not recursive, so a handler that
    // calls show or hide would deadlock if it ran while mu_ is held. The shared_ptr keeps the
    // handler alive if set_event_handler replaces it meanwhile.
    handler = handler_;
  }
  return handler && (*handler)(event);
}

std::expected<bool, WindowError> SimWebViewWindows::request_close(std::string_view label) {
  // mu_ is not held across the handler call, so the window's existence is checked here and again
  // after it.
  if (!exists(label)) return std::unexpected(not_found(label));
  // The theme field only fills the event; close requests carry Light.
  WindowEvent event{WindowEvent::Kind::CloseRequested, std::string(label), WindowTheme::Light};
  // A true answer refuses the close; the result then says whether the label still exists after the
  // handler ran.
  if (deliver(event)) return exists(label);
  std::lock_guard lock(mu_);
  // Without a refusal the window is erased; find guards against its having gone while the lock was
  // free.
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
  return false;
}

std::expected<WindowTheme, WindowError> SimWebViewWindows::theme(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  if (auto f = native_faults_.find(label); f != native_faults_.end()) return std::unexpected(f->second);
  // Its own theme comes first, then the one change_theme told: after set_theme(Dark) and
  // change_theme(Light), theme() answers Dark.
  if (it->second.theme) return *it->second.theme;
  if (it->second.system_theme) return *it->second.system_theme;
  return std::unexpected(WindowError{WindowError::Kind::Failed, "the window follows a system that shows no theme"});
}

std::expected<void, WindowError> SimWebViewWindows::change_theme(std::string_view label, WindowTheme theme) {
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(not_found(label));
    // Only system_theme changes, so a window with its own theme keeps showing it, yet the event is
    // still delivered.
    it->second.system_theme = theme;
  }
  // Delivered after the lock is released; the handler's answer is ignored.
  deliver(WindowEvent{WindowEvent::Kind::ThemeChanged, std::string(label), theme});
  return {};
}

std::expected<void, WindowError> SimWebViewWindows::minimize(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(not_found(label));
  // minimize skips native_faults_ and leaves visible as it was.
  it->second.minimized = true;
  return {};
}

}  // namespace korva::platform::sim
