// Web-view windows without a display: each window is a record of its builder
// attributes, its visibility and its last bounds, which tests and the harness
// read back. Faults of the native window can be injected per label.
#pragma once

#include <map>
#include <mutex>

#include "platform/webview_windows.h"

namespace korva::platform::sim {

class SimWebViewWindows final : public WebViewWindows {
 public:
  struct Window {
    WebViewWindowOptions options;
    bool visible = false;
    // Logical size until the first set_bounds, physical afterwards.
    double width = 0;
    double height = 0;
    std::optional<std::int32_t> x;  // none until the window is first placed
    std::optional<std::int32_t> y;
    int topmost_raises = 0;
    bool minimized = false;
    int focus_requests = 0;
    std::optional<WindowTheme> theme;  // none: follows the system
    // What it shows while following the system: none until change_theme
    // told one (the stand-in system has no theme of its own to show).
    std::optional<WindowTheme> system_theme;
  };

  // A copy of the window, or none.
  std::optional<Window> window(std::string_view label) const;
  // Every window, by label.
  std::map<std::string, Window, std::less<>> windows() const;

  // Makes set_bounds and raise_topmost of `label` fail as the native window
  // would: without a handle, or refused by the system. None clears the fault.
  void fail_native(std::string_view label, std::optional<WindowError> error);
  // Makes create() fail with `text` (none: it succeeds again).
  void fail_create(std::optional<std::string> text);

  // The person asks to close the window: the handler decides; without a
  // refusal the window is gone. Answers whether the window still exists.
  std::expected<bool, WindowError> request_close(std::string_view label);
  // The window's effective theme changes, as when the system's does: a
  // window that follows the system shows `theme` from now on.
  std::expected<void, WindowError> change_theme(std::string_view label, WindowTheme theme);
  // The person minimizes the window.
  std::expected<void, WindowError> minimize(std::string_view label);
  // The page scripts given so far, in order.
  std::vector<std::string> page_scripts() const;

  std::expected<void, std::string> create(const WebViewWindowOptions& options) override;
  bool exists(std::string_view label) override;
  std::vector<std::string> labels() override;
  std::expected<void, WindowError> show(std::string_view label) override;
  std::expected<void, WindowError> hide(std::string_view label) override;
  std::expected<bool, WindowError> is_visible(std::string_view label) override;
  std::expected<void, WindowError> set_bounds(std::string_view label, PhysicalBounds bounds) override;
  std::expected<PhysicalBounds, WindowError> bounds(std::string_view label) override;
  std::expected<void, WindowError> raise_topmost(std::string_view label) override;
  std::expected<void, WindowError> unminimize(std::string_view label) override;
  std::expected<void, WindowError> set_focus(std::string_view label) override;
  std::expected<void, WindowError> set_theme(std::string_view label, std::optional<WindowTheme> theme) override;
  std::expected<WindowTheme, WindowError> theme(std::string_view label) override;
  void add_page_script(std::string script) override;
  void set_event_handler(WindowEventHandler handler) override;

 private:
  // The handler, called without the lock held; false when there is none.
  bool deliver(const WindowEvent& event);

  mutable std::mutex mu_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, WindowError, std::less<>> native_faults_;
  std::optional<std::string> create_fault_;
  std::vector<std::string> page_scripts_;
  std::shared_ptr<WindowEventHandler> handler_;
};

}  // namespace korva::platform::sim
