// Web-view windows on GTK 3 and WebKitGTK: each window holds one web view
// whose pages come through the application's own URI schemes. The host side
// of the page contract lives here too: the injected host object, calls from
// the page handed on with the window's label, answers and events written back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "platform/linux/gtk/gtk_system_theme.h"
#include "platform/webview_windows.h"
#include "shell/event_loop.h"

namespace korva::platform::gtk {

// The scheme the pages are served from; only pages of it get answers.
inline constexpr const char* kPageScheme = "korva";

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};
using SchemeHandler = std::function<SchemeResponse(const std::string& uri)>;

// Answers a call once: ok with the value's JSON text, or not ok with the
// error's JSON text.
using PageAnswer = std::function<void(bool ok, std::string json_text)>;
// A call of a page: the calling window's label, the command, the arguments'
// JSON text. Called on the main thread.
using PageCallHandler =
    std::function<void(const std::string& label, std::string command, std::string args_json, PageAnswer answer)>;
// The JSON text of the host object's data for a window's label.
using PageHostData = std::function<std::string(const std::string& label)>;

// The local paths of a null-terminated list of dropped URIs, in its order;
// URIs that name no local file (web addresses) are left out.
std::vector<std::string> paths_of_uri_list(const char* const* uris);

// How long a window's reveal waits. A page process that is still at work is
// waited for however long it takes: the window shows nothing of itself
// meanwhile.
struct PresentationLimits {
  // A page that loaded and answers but has not drawn what it held its
  // window's showing for (or not drawn at all) this long after its load and
  // its window's mapping is shown as it is.
  std::chrono::milliseconds draw{10000};
  // A page process that has not answered this long (WebKit tells after 3 s
  // without an answer) counts as hung: it is ended and its pages loaded again.
  std::chrono::milliseconds hang{30000};
  // A page that ran this long after a load of it answered was up: the end of
  // its process then is one of a run's (the windows share the process, which
  // may end at any hour), and its ends are counted from none again; a page
  // whose process ends sooner, however often it answered first, gives way to
  // korva's plain page. Longer than a hang takes to be ended (WebKit's 3 s
  // and the hang limit), so that a page that hangs as soon as it answers is
  // not up. A window that gave way more than once in a row tries its own
  // page again only after waits counted in it (see the presentation).
  std::chrono::milliseconds settle{60000};
};

// The page side of the windows, reached through virtual calls only, so that
// the application can drive it when the back-end lives in a module opened at
// run time.
class PageBridge {
 public:
  virtual ~PageBridge() = default;
  // Before the first window: what a scheme's requests are answered with.
  virtual void add_scheme(std::string scheme, SchemeHandler handler) = 0;
  virtual void set_page_host_data(PageHostData data) = 0;
  virtual void set_call_handler(PageCallHandler handler) = 0;
  // Any thread: hands an event to the pages of `label`, or of every window,
  // after the events handed before. On the main thread it reaches the pages
  // before any later work of that thread does (the window's showing, an ask
  // of its page).
  virtual void deliver_event(std::optional<std::string> label, std::string event, std::string payload_json) = 0;
};

class GtkWebViewWindows final : public WebViewWindows, public PageBridge {
 public:
  // `theme`: the desktop's theme as the display's other back-ends share it
  // (its own when none).
  GtkWebViewWindows(std::shared_ptr<shell::EventLoop> loop, std::shared_ptr<Clock> clock,
                    std::shared_ptr<GtkSystemTheme> theme = nullptr);
  ~GtkWebViewWindows() override;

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

  // Before the first window.
  void set_presentation_limits(PresentationLimits limits) { limits_ = limits; }

  void add_scheme(std::string scheme, SchemeHandler handler) override;
  void set_page_host_data(PageHostData data) override;
  void set_call_handler(PageCallHandler handler) override;
  void deliver_event(std::optional<std::string> label, std::string event, std::string payload_json) override;

  struct Window;  // one GTK window and its web view

 private:
  template <class F>
  auto on_main(F work);
  std::expected<void, WindowError> with_window(std::string_view label,
                                               std::function<std::expected<void, WindowError>(Window&)> work);
  // What the callbacks handed to GTK and WebKit reach this object through.
  // The widgets, views and web contexts may outlive it and a later main loop
  // of the process may still deliver their signals and page requests; the
  // object's end empties the cell, so those find no owner. Each callback's
  // data holds the cell and is freed by the toolkit with the callback.
  struct OwnerCell {
    std::atomic<GtkWebViewWindows*> owner;
    // Events handed to the loop by deliver_event and not yet sent.
    std::atomic<std::uint64_t> events_posted{0};
  };
  struct SignalLink;
  struct SchemeLink;
  static void connect_to(void* instance, const char* signal, void (*callback)(), std::shared_ptr<OwnerCell> cell,
                         std::string label);
  // The window `link` was connected for, when its owner and the window are
  // both still there and `instance` is still the window's.
  static Window* window_of(const SignalLink& link, const void* instance);
  // The window of `link` while it is still shown by the mapping the link was
  // made for; null once it was hidden, shown again, closed or replaced.
  static Window* still_shown(const SignalLink& link);

  // The page bridge (gtk_page_bridge.cpp): its pages served, the host
  // object and the page scripts injected, calls and events carried.
  void* context_for(const std::optional<std::filesystem::path>& data_dir);
  static void on_scheme_request(void* request, void* self);
  std::string host_script(const std::string& label);
  void add_page_scripts(Window& w);
  // Events sent before the page's document is in place wait for it.
  static void follow_page_loads(Window& w, std::shared_ptr<OwnerCell> cell);
  void on_message(Window& w, const std::string& message);
  // Hands an event to one window's page only, as the window layer's own.
  static void send_to_page(Window& w, const std::string& event, const std::string& payload_json);

  // Files dragged onto a window (gtk_file_drops.cpp).
  static void connect_drops(Window& w, std::shared_ptr<OwnerCell> cell);

  // The window's presentation (gtk_window_presentation.cpp): what of a
  // window the X server shows, and when. Its reveal's states are written
  // down there.
  static void follow_painting(Window& w, std::shared_ptr<OwnerCell> cell);
  static void ask_page(Window& w, std::shared_ptr<OwnerCell> cell);
  static void reveal(Window& w);
  // The window manager's frame of a window made with one: only while the
  // window is shown.
  static void frame(Window& w);
  // Shows the window when its view has its page's frame; whether it has.
  static bool reveal_if_drawn(Window& w, std::shared_ptr<OwnerCell> cell);
  // Asks the page for its own picture of what it shows, which the view's
  // drawing must come to.
  static void take_page_picture(Window& w, std::shared_ptr<OwnerCell> cell);
  // A page process that does not answer for the hang limit is ended (and
  // its pages loaded again): watched on WebKit's word, and while a window
  // waits for its page by questions of its own.
  static void watch_for_hang(Window& w, std::shared_ptr<OwnerCell> cell);
  static void listen_to_page_process(Window& w, std::shared_ptr<OwnerCell> cell);
  static void end_hung_page_process(Window& w, const char* how);
  // `reason`: WebKit's reason the page process ended.
  static void restart_page(Window& w, int reason);
  static void load_own_page(Window& w);
  // Korva's plain page in place of its own, which says what happened.
  static void load_plain_page(Window& w);
  // Asks the page of the load that finished a question: once it answers, the
  // page counts as up from then on (the settle limit).
  static void confirm_load(Window& w, std::shared_ptr<OwnerCell> cell);
  static void request_cut(Window& w, std::shared_ptr<OwnerCell> cell);
  static void apply_shape(Window& w);

  // The window's life (gtk_webview_windows.cpp).
  void on_close_request(const std::string& label);
  // A window with the window manager's frame comes back where it was hidden
  // (GTK forgets that, and the window manager would place it anew wherever
  // it finds room), first in the middle of the monitor under the pointer,
  // and always wholly on the work area of its monitor, frame included.
  static void remember_place(Window& w);
  static void place_on_screen(Window& w);

  std::shared_ptr<shell::EventLoop> loop_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<OwnerCell> cell_;
  std::shared_ptr<GtkSystemTheme> theme_;  // its calls on the main thread only
  PresentationLimits limits_;
  // Main thread only from here on.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::map<std::string, void*> contexts_;  // data folder ("" default) -> WebKitWebContext
  std::vector<std::string> page_scripts_;
  std::map<std::string, SchemeHandler> schemes_;
  PageHostData host_data_;
  PageCallHandler call_handler_;
  WindowEventHandler event_handler_;
};

}  // namespace korva::platform::gtk
