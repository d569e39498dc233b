// The translation popup: the small topmost window labelled "korva_popup"
// that shows one popup state next to the caret or the mouse cursor, sized as
// its page asks, and closes on Escape, on a click outside it, or (for the
// check after a write) when the person goes on typing.
//
// One Popup lives in the application's managed state; it keeps what the
// popup needs for the whole run: the job counters, the last state accepted,
// the geometry of the current show, the page's size, the visible flag and
// the generation that tells each show's watcher whether it is still the
// current one. The functions below it take the application handle and do
// nothing when there is no Popup (runs without windows).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/clipboard.h"
#include "platform/display.h"
#include "platform/key_state.h"
#include "platform/webview_windows.h"
#include "popup/placement.h"
#include "popup/popup_state.h"
#include "shell/app.h"

namespace korva::popup {

// How often the watcher looks at the keys, and how long after a show what
// it sees is ignored (the key that opened the popup may still be going up).
inline constexpr std::chrono::milliseconds kWatchTick{30};
inline constexpr std::chrono::milliseconds kWatchGrace{150};

inline constexpr std::uint64_t kFirstDemoJob = 1'000'000;

struct PopupDeps {
  std::shared_ptr<platform::WebViewWindows> windows;
  std::shared_ptr<platform::Display> display;      // monitors, text size, the cursor
  std::shared_ptr<platform::KeyState> key_state;   // Escape, buttons and typing for the watcher
  std::shared_ptr<platform::Clipboard> clipboard;  // the page's copy requests
  // The cursor as the input simulation reads it, for when the display cannot
  // tell; empty: none.
  std::function<std::optional<platform::ScreenPoint>()> fallback_cursor;
  std::shared_ptr<Clock> clock;  // the watcher's ticks; empty: the real clock
  // Starts a watcher thread running `body`; the error says why it could not.
  // Empty: a thread of its own.
  std::function<std::expected<void, std::string>(std::function<void()> body)> start_thread;
};

struct PageSize {
  double width = kDefaultPageWidth;
  double height = kDefaultPageHeight;
  friend bool operator==(const PageSize&, const PageSize&) = default;
};

// Lives in a shared_ptr: each show's watcher keeps it.
class Popup : public std::enable_shared_from_this<Popup> {
 public:
  explicit Popup(PopupDeps deps);
  ~Popup();
  Popup(const Popup&) = delete;
  Popup& operator=(const Popup&) = delete;

  // The next popup job of the actions: 1 for the first, then higher.
  std::uint64_t next_job();
  // The next job of the demonstration feed: 1000000 for the first.
  std::uint64_t next_demo_job();

  // Any thread. Sends `state` to the popup page unless a state of a higher
  // job was accepted before; an accepted state is kept as the last one. A
  // failure to send is dropped.
  void emit(const shell::App& app, const PopupState& state);
  // Any thread. Sends `state` without the job test and without keeping it.
  shell::EmitResult send(const shell::App& app, const PopupState& state) const;
  std::optional<PopupState> last_state() const;

  // Any thread. Shows the popup next to `anchor` (none: the mouse cursor)
  // on the main thread; returns at once.
  void show(const shell::App& app, std::optional<platform::ScreenPoint> anchor, bool dismiss_on_typing);
  // Main thread: the work of show().
  void show_now(const shell::App& app, std::optional<platform::ScreenPoint> anchor, bool dismiss_on_typing);
  // Main thread. Sizes and places the window for the current geometry and
  // page size; `first` also puts it above every other window.
  void place(const shell::App& app, bool first);
  // Any thread. Hides the window and ends the current show's watcher.
  void hide(const shell::App& app);

  // The page's content size (logical pixels), kept within 1..904 x 1..420.
  // False when it differs from the stored one by less than half a pixel in
  // each direction (nothing stored); non-finite sizes are refused too.
  bool set_page_size(double width, double height);
  PageSize page_size() const;

  bool visible() const;
  std::uint64_t generation() const;
  std::optional<PopupGeometry> geometry() const;
  // Whether the popup listeners were registered before; marks them registered.
  bool claim_listeners();

  platform::Clipboard* clipboard() const { return deps_.clipboard.get(); }
  const std::shared_ptr<Clock>& clock() const { return deps_.clock; }

 private:
  // The body of one show's watcher.
  void watch(shell::WeakApp app, std::uint64_t generation, bool dismiss_on_typing);
  std::optional<platform::ScreenPoint> cursor() const;

  PopupDeps deps_;
  std::atomic<std::uint64_t> jobs_{0};
  std::atomic<std::uint64_t> demo_jobs_{kFirstDemoJob};
  mutable std::mutex last_mu_;
  std::optional<PopupState> last_;
  mutable std::mutex geometry_mu_;
  std::optional<PopupGeometry> geometry_;
  mutable std::mutex size_mu_;
  PageSize size_;
  std::atomic<bool> visible_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> listeners_registered_{false};
  std::atomic<int> watchers_{0};

 public:
  // Watcher threads running now, for tests.
  int running_watchers() const { return watchers_.load(); }
};

// ---- Through the application handle ---------------------------------------------
// The popup of the application, or null in runs without one.
std::shared_ptr<Popup> app_popup(const shell::App& app);

std::uint64_t next_popup_job(const shell::App& app);  // 0 without a popup
void emit_popup(const shell::App& app, const PopupState& state);
shell::EmitResult send_popup_state(const shell::App& app, const PopupState& state);
void show_popup(const shell::App& app, std::optional<platform::ScreenPoint> anchor, bool dismiss_on_typing);
void hide_popup(const shell::App& app);

}  // namespace korva::popup
