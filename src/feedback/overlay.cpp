/*
 * Drives the overlay window through the injected OverlayDeps and keeps its flags in a shared
 * State. Delayed work (the end of a hide and the end of a notice) captures that State by shared
 * pointer. Each show that finds the window increments the session counter. Before acting, a
 * delayed task compares the counter value it recorded with the current one, and does nothing when
 * a newer show has come in between. request_state and raise_notice post their shows to the main
 * thread. A hide may be called from any thread and hides the window itself only after
 * kOverlayHideDelay. The free functions at the end look the Overlay up in the managed state and do
 * nothing when there is none.
 */
#include "feedback/overlay.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/recording_manager.h"
#include "base/log.h"
#include "capture/duration_text.h"
#include "feedback/delayed_tasks.h"
#include "feedback/overlay_placement.h"
#include "feedback/texts.h"

namespace korva::feedback {

namespace {

// Logical pixels: a pill of 266 x 50 and a card of 400 x 120.
constexpr OverlaySize kPill{266, 50};
constexpr OverlaySize kCard{400, 120};

std::string duration_text(std::chrono::nanoseconds d) { return capture::compact_duration(d); }

}  // namespace

// Exact comparison, so an unknown or differently spelled state counts as a pill.
bool is_card_state(std::string_view state) { return state == texts::kStreaming || state == texts::kLiveNotice; }

OverlaySize overlay_size(std::string_view state) { return is_card_state(state) ? kCard : kPill; }

// Shared with the delayed work, which may outlive a show or hide call.
struct Overlay::State {
  OverlayDeps deps;
  // The atomics let the main thread, the raising threads and the timer thread read and write these
  // flags without a lock.
  std::atomic<bool> enabled{false};
  std::atomic<bool> session_active{false};
  std::atomic<bool> live_card{false};
  // Incremented by show only when the window exists. Delayed hides and notice ends compare against
  // it.
  std::atomic<std::uint64_t> session{0};
  // Set by every successful show and never cleared by a hide. apply_position relies on this to
  // place a hidden window at its last size.
  std::atomic<bool> card_shown{false};
  // All bits set until the first notice is shown. The session counter starts at 0 and only grows,
  // so dismiss_notice cannot match before any notice has been shown.
  std::atomic<std::uint64_t> notice_session{std::numeric_limits<std::uint64_t>::max()};

  bool window_exists() const { return deps.windows->exists(kOverlayLabel); }
};

Overlay::Overlay(OverlayDeps deps) : state_(std::make_shared<State>()) {
  // The default clock is filled in before DelayedTasks is built from the stored deps, so the
  // timers and the show timings share one clock.
  if (!deps.clock) deps.clock = real_clock();
  state_->deps = std::move(deps);
  timers_ = std::make_unique<DelayedTasks>(state_->deps.clock, "overlay-timers");
}

Overlay::~Overlay() = default;

bool Overlay::enabled() const { return state_->enabled.load(); }
// exchange is used as a store; the previous value is discarded.
void Overlay::set_enabled(bool on) { state_->enabled.exchange(on); }
bool Overlay::session_active() const { return state_->session_active.load(); }
bool Overlay::live_card() const { return state_->live_card.load(); }
std::uint64_t Overlay::session() const { return state_->session.load(); }
bool Overlay::card_shown() const { return state_->card_shown.load(); }
std::uint64_t Overlay::notice_session() const { return state_->notice_session.load(); }
std::uint64_t Overlay::delayed_work_done() const { return timers_->finished(); }

void Overlay::show(const shell::App& app, std::string_view state) {
  State& st = *state_;
  Clock& clock = *st.deps.clock;
  OverlaySize size = overlay_size(state);
  // With no window, the function returns before the counter moves, so hides already pending stay
  // valid.
  if (!st.window_exists()) return;
  // Moving the counter makes any pending hide or notice end stale.
  st.session.fetch_add(1);
  SteadyTime t1 = clock.now();
  // Recorded for apply_position, which reuses the size of the last shown state.
  st.card_shown.store(is_card_state(state));
  auto set_size = clock.now() - t1;

  SteadyTime t2 = clock.now();
  SteadyTime t3 = clock.now();
  // Placed before the window is shown. A placement failure is logged, and the show still goes
  // ahead.
  if (auto placed = place(size.width, size.height); !placed)
    log::error(texts::kOverlayTarget, texts::kPlaceFailed, placed.error());
  auto set_pos = clock.now() - t3;
  auto pos_calc = (clock.now() - t2) - set_pos;

  SteadyTime t4 = clock.now();
  (void)st.deps.windows->show(kOverlayLabel);
  auto shown = clock.now() - t4;

  // Raised once the main thread is done with this show, so the window is on
  // top even when showing it did not bring it there.
  (void)app.main_loop().post([windows = st.deps.windows] { (void)windows->raise_topmost(kOverlayLabel); });

  // Placed a second time, now that the window is shown, with its own log message on failure.
  if (auto placed = place(size.width, size.height); !placed)
    log::error(texts::kOverlayTarget, texts::kReassertFailed, placed.error());
  log::debug(texts::kOverlayTarget, texts::kShowTimings, state, duration_text(set_size), duration_text(pos_calc),
             duration_text(set_pos), duration_text(shown));
  (void)app.emit(texts::kShowOverlayEvent, shell::Payload(std::string(state)));
}

void Overlay::hide(const shell::App& app) {
  State& st = *state_;
  // The flags are cleared even when there is no window.
  st.session_active.exchange(false);
  st.live_card.exchange(false);
  if (!st.window_exists()) return;
  // For example, a hide recorded at session 5 followed by a show within 300 ms brings the counter
  // to 6. The timer then sees 6 rather than 5, logs a stale hide and leaves the window up.
  std::uint64_t requested_in = st.session.load();
  (void)app.emit(texts::kHideOverlayEvent, shell::Payload(nullptr));
  // Captures the shared State rather than this, so the delayed task does not depend on the Overlay
  // object. timers_ is declared last, so it is destroyed before state_.
  timers_->after(kOverlayHideDelay, [state = state_, requested_in] {
    if (state->session.load() == requested_in) {
      (void)state->deps.windows->hide(kOverlayLabel);
    } else {
      log::debug(texts::kOverlayTarget, texts::kStaleHide);
    }
  });
}

std::optional<platform::ScreenPoint> Overlay::cursor_position() {
  const OverlayDeps& d = state_->deps;
  // The injected reader is preferred when set; otherwise the display's own cursor query is used.
  return d.cursor_position ? d.cursor_position() : d.display->cursor_position();
}

std::optional<platform::Monitor> Overlay::cursor_monitor() {
  platform::Display& display = *state_->deps.display;
  // When the cursor cannot be read, the monitor list fails, or no monitor contains the point, the
  // primary monitor is used.
  if (auto p = cursor_position()) {
    if (auto monitors = display.monitors()) {
      for (const platform::Monitor& m : *monitors)
        if (m.contains(*p)) return m;
    }
  }
  auto primary = display.primary_monitor();
  if (!primary) return std::nullopt;
  return *primary;
}

std::expected<void, std::string> Overlay::place(double width, double height) {
  State& st = *state_;
  auto monitor = cursor_monitor();
  if (!monitor) return std::unexpected(std::string(texts::kNoMonitor));
  // The display's text scale percentage is turned into a factor and passed to overlay_bounds
  // together with the position from the settings.
  double text_scale = text_scale_factor(st.deps.display->text_scale_percent());
  settings::OverlayPosition position = st.deps.get_settings().overlay_position;
  platform::PhysicalBounds b = overlay_bounds(*monitor, text_scale, position, width, height);
  auto set = st.deps.windows->set_bounds(kOverlayLabel, b);
  if (!set) {
    const platform::WindowError& e = set.error();
    // A Failed error and any other error kind get different messages; every other kind is reported
    // as a missing handle.
    if (e.kind == platform::WindowError::Kind::Failed)
      return std::unexpected(fmt::format(fmt::runtime(texts::kBoundsFailed), e.message));
    return std::unexpected(fmt::format(fmt::runtime(texts::kNoHandle), e.message));
  }
  log::debug(texts::kOverlayTarget, texts::kBounds, b.x, b.y, b.width, b.height, monitor->scale, text_scale);
  return {};
}

void Overlay::apply_position() {
  if (!state_->window_exists()) return;
  // Uses card_shown rather than live_card, because card_shown survives hides while live_card is
  // cleared by them.
  OverlaySize size = state_->card_shown.load() ? kCard : kPill;
  if (auto placed = place(size.width, size.height); !placed)
    log::error(texts::kOverlayTarget, texts::kUpdateFailed, placed.error());
}

void Overlay::request_state(const shell::App& app, std::string_view state) {
  State& st = *state_;
  // With the style set to None, nothing changes: the flags are not touched and nothing is posted.
  if (st.deps.get_settings().overlay_style == settings::OverlayStyle::None) return;
  st.session_active.exchange(true);
  st.live_card.exchange(is_card_state(state));
  (void)app.main_loop().post([app, state = std::string(state)] { show_overlay(app, state); });
}

std::string Overlay::take_over_for_notice() {
  state_->session_active.exchange(false);
  // live_card is read but not cleared, so a notice over a card shows as "live_notice".
  return std::string(state_->live_card.load() ? texts::kLiveNotice : texts::kNotice);
}

void Overlay::show_notice(const shell::App& app, const Notice& notice, std::string_view state) {
  // The page holds the notice before it is asked to show the notice state.
  (void)app.emit_to(kOverlayLabel, texts::kOverlayNoticeEvent, notice_json(notice));
  show(app, state);
  // Read after the show. If show found no window, the counter did not move, and the notice end is
  // still tied to the current session.
  std::uint64_t shown_in = state_->session.load();
  state_->notice_session.exchange(shown_in);
  timers_->after(kOverlayNoticeDuration, [app, state = state_, shown_in] {
    // For example, with a notice shown in session 7, a state shown 2 s later moves the counter to
    // 8. When the notice duration ends, 8 no longer equals 7, and the newer state is not hidden.
    if (state->session.load() == shown_in) hide_overlay(app);
  });
}

void Overlay::dismiss_notice(const shell::App& app) {
  // Hides the overlay only while no show has come since the latest notice. The stored notice is
  // left untouched.
  if (state_->session.load() == state_->notice_session.load()) hide(app);
}

void Overlay::create_window(const std::optional<std::filesystem::path>& portable_data_dir) {
  // Without any monitor, no window is built. Later operations find no window through window_exists
  // and return early.
  if (!cursor_monitor()) {
    log::debug(texts::kOverlayTarget, texts::kNoOverlayMonitor);
    return;
  }
  platform::WebViewWindowOptions options;
  options.label = std::string(kOverlayLabel);
  options.page = "src/overlay/index.html";
  options.title = "Recording";
  options.width = kPill.width;
  options.height = kPill.height;
  // Created hidden; the first show makes it visible.
  options.visible = false;
  options.resizable = options.minimizable = options.maximizable = options.closable = false;
  options.decorations = false;
  options.shadow = false;
  options.transparent = true;
  options.accelerated = false;
  options.always_on_top = true;
  options.focused = false;
  options.focusable = false;
  options.skip_taskbar = true;
  // In portable mode, the browser data goes into a "webview" subfolder of the portable data
  // folder.
  if (portable_data_dir) options.data_directory = *portable_data_dir / "webview";
  // A creation failure is only logged at debug level, and the run continues without an overlay
  // window.
  if (auto made = state_->deps.windows->create(options); !made) {
    log::debug(texts::kOverlayTarget, texts::kOverlayCreateFailed, made.error());
    return;
  }
  log::debug(texts::kOverlayTarget, texts::kOverlayCreated);
}

// ---- Through the application handle -------------------------------------------

void show_overlay(const shell::App& app, std::string_view state) {
  if (auto o = app.try_state<Overlay>()) o->show(app, state);
}

void hide_overlay(const shell::App& app) {
  if (auto o = app.try_state<Overlay>()) o->hide(app);
}

std::optional<platform::Monitor> cursor_monitor(const shell::App& app) {
  auto o = app.try_state<Overlay>();
  return o ? o->cursor_monitor() : std::nullopt;
}

std::optional<platform::ScreenPoint> cursor_position(const shell::App& app) {
  auto o = app.try_state<Overlay>();
  return o ? o->cursor_position() : std::nullopt;
}

void apply_overlay_position(const shell::App& app) {
  if (auto o = app.try_state<Overlay>()) o->apply_position();
}

void update_overlay_position(const shell::App& app) {
  (void)app.main_loop().post([app] { apply_overlay_position(app); });
}

void show_overlay_state(const shell::App& app, std::string_view state) {
  if (auto o = app.try_state<Overlay>()) o->request_state(app, state);
}

bool overlay_enabled(const shell::App& app) {
  auto o = app.try_state<Overlay>();
  return o && o->enabled();
}

void set_overlay_enabled(const shell::App& app, bool on) {
  if (auto o = app.try_state<Overlay>()) o->set_enabled(on);
}

bool overlay_session_active(const shell::App& app) {
  auto o = app.try_state<Overlay>();
  return o && o->session_active();
}

void dismiss_overlay_notice(const shell::App& app) {
  if (auto o = app.try_state<Overlay>()) o->dismiss_notice(app);
}

void create_overlay_window(const shell::App& app, const std::optional<std::filesystem::path>& portable_data_dir) {
  if (auto o = app.try_state<Overlay>()) o->create_window(portable_data_dir);
}

void attach_overlay(const shell::App& app, audio::RecordingServices& services) {
  // The recording manager is state the application manages: it holds the
  // application weakly.
  services.overlay_enabled = [weak = app.downgrade()] {
    // The hook holds only a weak handle; once the application is gone, the overlay counts as not
    // enabled.
    shell::App alive = weak.lock();
    return alive && overlay_enabled(alive);
  };
  services.emit_recording_ready = [weak = app.downgrade()] {
    shell::App alive = weak.lock();
    if (!alive) return;
    (void)alive.main_loop().post(
        [alive] { (void)alive.emit_to(kOverlayLabel, texts::kRecordingReadyEvent, shell::Payload(nullptr)); });
  };
}

}  // namespace korva::feedback
