// The recording overlay: a small window, labelled "recording_overlay", that
// floats near the top or bottom edge of the monitor under the mouse cursor
// and shows what the current dictation or write is doing. This drives the
// window (state told to the page, size, place, shown or hidden) and keeps the
// flags through which the dictation road, the notices and the settings
// commands coordinate with it.
//
// One Overlay lives in the application's managed state. The operations below
// take the application handle and do nothing when there is no Overlay (runs
// without windows); every one looks the window up by its label and copes with
// its absence.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "feedback/notice.h"
#include "platform/display.h"
#include "platform/webview_windows.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace korva::audio {
struct RecordingServices;
}

namespace korva::feedback {

class DelayedTasks;

inline constexpr std::string_view kOverlayLabel = "recording_overlay";
// How long after a hide the window disappears, unless a newer show came.
inline constexpr std::chrono::milliseconds kOverlayHideDelay{300};
// How long a dictation notice stays on the overlay.
inline constexpr std::chrono::seconds kOverlayNoticeDuration{4};

struct OverlaySize {
  double width = 0;
  double height = 0;
  bool operator==(const OverlaySize&) const = default;
};

// "streaming" and "live_notice" are the card states (400 x 120); every other
// state, known or not, is the compact pill (266 x 50). Logical pixels.
bool is_card_state(std::string_view state);
OverlaySize overlay_size(std::string_view state);

struct OverlayDeps {
  std::shared_ptr<platform::WebViewWindows> windows;
  std::shared_ptr<platform::Display> display;
  // The mouse cursor as the input simulation reads it; none while it cannot
  // be read. Empty: the display's own cursor query.
  std::function<std::optional<platform::ScreenPoint>()> cursor_position;
  // A fresh settings record; read on every placement and state request.
  std::function<settings::AppSettings()> get_settings;
  std::shared_ptr<Clock> clock;  // the delays and the show timings; empty: the real clock
};

class Overlay {
 public:
  explicit Overlay(OverlayDeps deps);
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // The overlay-enabled flag: the overlay style is not "none".
  bool enabled() const;
  void set_enabled(bool on);
  // A session state is showing (set by a state request, cleared by a hide and
  // when a dictation notice takes the overlay over).
  bool session_active() const;
  // The shown state is a card state.
  bool live_card() const;
  // Grows by one with every show that finds the window.
  std::uint64_t session() const;
  // The last show was a card state; kept across hides.
  bool card_shown() const;
  // The session in which the latest overlay notice was shown (all bits set
  // before the first).
  std::uint64_t notice_session() const;
  // Delayed work run to its end so far (hides and notice ends), for tests.
  std::uint64_t delayed_work_done() const;

  // Main thread. Sizes, places and shows the window for `state`, raises it
  // above other windows and tells the page the state.
  void show(const shell::App& app, std::string_view state);
  // Any thread. Clears the session and card flags, tells the page and hides
  // the window after the hide delay unless a newer show came.
  void hide(const shell::App& app);
  // Main thread. Sizes and places the window (logical size) on the monitor
  // under the cursor; does not show it.
  std::expected<void, std::string> place(double width, double height);
  // The monitor under the cursor, else the primary one, else none.
  std::optional<platform::Monitor> cursor_monitor();
  std::optional<platform::ScreenPoint> cursor_position();
  // Main thread. Places the window again with the size of the last shown
  // state, shown or hidden.
  void apply_position();
  // Any thread. Asks the main thread to show `state` when the overlay style
  // is not "none", setting the session and card flags first.
  void request_state(const shell::App& app, std::string_view state);
  // A dictation notice takes the overlay over: the session flag is cleared;
  // answers the state to show it in ("live_notice" over the card, else
  // "notice").
  std::string take_over_for_notice();
  // Main thread. Gives the page the notice, shows `state` and hides the
  // overlay after the notice duration unless a newer show came.
  void show_notice(const shell::App& app, const Notice& notice, std::string_view state);
  // Hides the overlay while it still shows the latest notice.
  void dismiss_notice(const shell::App& app);
  // Builds the hidden window at start-up when a monitor can be found.
  void create_window(const std::optional<std::filesystem::path>& portable_data_dir);

 private:
  struct State;
  std::shared_ptr<State> state_;
  // Last, so it stops before the rest goes.
  std::unique_ptr<DelayedTasks> timers_;
};

// ---- Through the application handle -------------------------------------------

void show_overlay(const shell::App& app, std::string_view state);
void hide_overlay(const shell::App& app);
std::optional<platform::Monitor> cursor_monitor(const shell::App& app);
std::optional<platform::ScreenPoint> cursor_position(const shell::App& app);
// Main thread.
void apply_overlay_position(const shell::App& app);
// Any thread: posts apply_overlay_position to the main thread.
void update_overlay_position(const shell::App& app);
// Any thread: the session states of the dictation and write actions.
void show_overlay_state(const shell::App& app, std::string_view state);
bool overlay_enabled(const shell::App& app);
void set_overlay_enabled(const shell::App& app, bool on);
bool overlay_session_active(const shell::App& app);
// The overlay page's dismissal of a notice it shows; the notice stays stored.
void dismiss_overlay_notice(const shell::App& app);

// Start-up: creates the hidden overlay window when a monitor can be found
// (in portable mode its browser data goes to "webview" in the portable data
// folder). The overlay style is not consulted.
void create_overlay_window(const shell::App& app, const std::optional<std::filesystem::path>& portable_data_dir);

// Fills the recording manager's overlay hooks: whether the overlay is enabled,
// and "recording-ready" (no payload) to the overlay window, posted to the main
// thread, once a take's first samples arrive.
void attach_overlay(const shell::App& app, audio::RecordingServices& services);

}  // namespace korva::feedback
