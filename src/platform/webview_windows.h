// The web-view windows of the application, reached by label: created with
// their builder attributes, shown, hidden, moved in physical pixels and raised
// above other windows without taking the keyboard focus. A windowed back-end
// carries each request out on its UI thread; the callers that must run on the
// main thread say so.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::platform {

// What a window is built with. Sizes are logical pixels.
struct WebViewWindowOptions {
  std::string label;
  std::string page;  // application asset path of its page
  std::string title;
  double width = 800;
  double height = 600;
  // The smallest inner size the person can make it; none: no lower bound.
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  // Whether its page may draw through the graphics hardware. Small windows
  // that draw a few lines of text do without, and their page process then
  // need not set up a hardware renderer for them.
  bool accelerated = true;
  // Its page, once it shows what it is for, never draws one flat colour: at
  // each showing the window waits until its view draws more than one (the
  // page's frames reach the view later than they run in the page, and the
  // view draws its flat background until then).
  bool page_never_flat = false;
  bool always_on_top = false;
  bool focused = true;       // takes the focus when created
  bool focusable = true;     // can be activated at all
  bool skip_taskbar = false;
  // The browser's data folder; none: the back-end's default.
  std::optional<std::filesystem::path> data_directory;
  bool operator==(const WebViewWindowOptions&) const = default;
};

// A window's rectangle in physical pixels of the virtual screen.
struct PhysicalBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PhysicalBounds&) const = default;
};

struct WindowError {
  enum class Kind {
    NotFound,        // no window has the label
    NoNativeHandle,  // the window exists but its native window cannot be had
    Failed,          // the system refused the request
  };
  Kind kind = Kind::Failed;
  std::string message;
  const std::string& display() const { return message; }
};

// A window's own theme: light or dark; none means it follows the system.
enum class WindowTheme { Light, Dark };

// What happens to a window that the application may react to.
struct WindowEvent {
  enum class Kind {
    CloseRequested,  // the person asked to close it (close button, Alt+F4, the window manager)
    ThemeChanged,    // its effective theme changed to `theme`
  };
  Kind kind = Kind::CloseRequested;
  std::string label;
  WindowTheme theme = WindowTheme::Light;  // ThemeChanged
};
// Called on the main thread. For CloseRequested, true refuses the close (the
// window stays); false lets the back-end destroy the window.
using WindowEventHandler = std::function<bool(const WindowEvent& event)>;

class WebViewWindows {
 public:
  virtual ~WebViewWindows() = default;
  // Builds a window; fails with the back-end's text (also when the label is
  // taken).
  virtual std::expected<void, std::string> create(const WebViewWindowOptions& options) = 0;
  virtual bool exists(std::string_view label) = 0;
  // The labels of every window, in no particular order.
  virtual std::vector<std::string> labels() = 0;
  // Any thread.
  virtual std::expected<void, WindowError> show(std::string_view label) = 0;
  virtual std::expected<void, WindowError> hide(std::string_view label) = 0;
  // Any thread. Whether the window is shown now; NotFound when no window has
  // the label.
  virtual std::expected<bool, WindowError> is_visible(std::string_view label) = 0;
  // Main thread. Moves and sizes the window without changing its stacking
  // and without activating it.
  virtual std::expected<void, WindowError> set_bounds(std::string_view label, PhysicalBounds bounds) = 0;
  // Any thread. Where the window is and how large it is now.
  virtual std::expected<PhysicalBounds, WindowError> bounds(std::string_view label) = 0;
  // Main thread. Puts the window above every other one and makes it visible,
  // without moving, resizing or activating it.
  virtual std::expected<void, WindowError> raise_topmost(std::string_view label) = 0;
  // Any thread. Restores a minimized window (nothing for one that is not).
  virtual std::expected<void, WindowError> unminimize(std::string_view label) = 0;
  // Any thread. Gives the window the keyboard focus.
  virtual std::expected<void, WindowError> set_focus(std::string_view label) = 0;
  // Any thread. Gives the window its own theme, or none to follow the system.
  virtual std::expected<void, WindowError> set_theme(std::string_view label, std::optional<WindowTheme> theme) = 0;
  // Any thread. The theme the window is shown with: its own, or the one of
  // the system it follows.
  virtual std::expected<WindowTheme, WindowError> theme(std::string_view label) = 0;
  // A script that runs in every page of every window, later ones included,
  // before the page's own scripts. Called before the first window is built.
  virtual void add_page_script(std::string script) = 0;
  // Where the window events go from now on; an empty handler lets every close
  // go through.
  virtual void set_event_handler(WindowEventHandler handler) = 0;
};

}  // namespace korva::platform
