/*
 * Runs the popup through its life. show posts show_now to the main loop, which picks a monitor,
 * stores the geometry, places and raises the window, and starts a watcher thread for that show;
 * place runs again whenever the page size changes. State shared between threads sits behind three
 * mutexes (last state, geometry, page size) or in atomics. Every show and hide increases
 * generation_, and a watcher returns at its next tick once the generation differs from its own or
 * the popup is not visible.
 */
#include "popup/popup.h"

#include <cmath>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/thread.h"

namespace korva::popup {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::korva::popup";
constexpr std::uint32_t kEscape = 0x1B;

// The default thread starter runs a detached thread and returns a thread creation failure
// (std::system_error) as error text instead of throwing it.
std::expected<void, std::string> start_own_thread(std::function<void()> body) {
  try {
    spawn_thread("korva-popup-watch", std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The three main buttons as one reading: down when any is down, pressed when
// any was pressed since the last look.
platform::KeyStateReading buttons(platform::KeyState& keys) {
  platform::KeyStateReading out;
  for (auto b : {platform::MouseButton::Left, platform::MouseButton::Right, platform::MouseButton::Middle}) {
    platform::KeyStateReading r = keys.button(b);
    out.down = out.down || r.down;
    out.pressed_since_last_query = out.pressed_since_last_query || r.pressed_since_last_query;
  }
  return out;
}

}  // namespace

Popup::Popup(PopupDeps deps) : deps_(std::move(deps)) {
  // An empty clock or thread starter is filled in here, so watch and show_now use both without
  // checks.
  if (!deps_.clock) deps_.clock = real_clock();
  if (!deps_.start_thread) deps_.start_thread = start_own_thread;
}

Popup::~Popup() = default;

// fetch_add returns the old value, so jobs are numbered from 1 and 0 is left for next_popup_job's
// answer without a popup.
std::uint64_t Popup::next_job() { return jobs_.fetch_add(1) + 1; }

// Here the old value itself is the job, so the first is kFirstDemoJob.
std::uint64_t Popup::next_demo_job() { return demo_jobs_.fetch_add(1); }

void Popup::emit(const shell::App& app, const PopupState& state) {
  {
    std::lock_guard lock(last_mu_);
    // An equal job is accepted, so a streamed translation can update its own state; only a
    // strictly older job is dropped. The send happens after the lock is released.
    if (last_ && state.job < last_->job) return;
    last_ = state;
  }
  (void)send(app, state);
}

shell::EmitResult Popup::send(const shell::App& app, const PopupState& state) const {
  return app.emit_to(kPopupLabel, kPopupEvent, popup_state_json(state));
}

std::optional<PopupState> Popup::last_state() const {
  std::lock_guard lock(last_mu_);
  return last_;
}

std::optional<platform::ScreenPoint> Popup::cursor() const {
  if (deps_.display) {
    if (auto p = deps_.display->cursor_position()) return p;
  }
  if (deps_.fallback_cursor) return deps_.fallback_cursor();
  return std::nullopt;
}

void Popup::show(const shell::App& app, std::optional<platform::ScreenPoint> anchor, bool dismiss_on_typing) {
  // The cursor is read on the calling thread, so the anchor is where the cursor was at the
  // request.
  if (!anchor) anchor = cursor();
  (void)app.main_loop().post([self = shared_from_this(), weak = app.downgrade(), anchor, dismiss_on_typing] {
    if (shell::App live = weak.lock()) self->show_now(live, anchor, dismiss_on_typing);
  });
}

void Popup::show_now(const shell::App& app, std::optional<platform::ScreenPoint> anchor, bool dismiss_on_typing) {
  platform::WebViewWindows& windows = *deps_.windows;
  if (!windows.exists(kPopupLabel)) {
    log::warn(kTarget, "korva popup: show before create_popup");
    return;
  }
  std::vector<platform::Monitor> monitors;
  std::optional<platform::Monitor> primary;
  if (deps_.display) {
    if (auto list = deps_.display->monitors()) monitors = std::move(*list);
    if (auto p = deps_.display->primary_monitor()) primary = std::move(*p);
  }
  std::optional<platform::Monitor> monitor = choose_monitor(monitors, primary, anchor);
  if (!monitor) {
    log::warn(kTarget, "korva popup: no monitor to show on");
    return;
  }
  // display is not null here: without it there are no monitors, and the function has already
  // returned above.
  const double v = effective_scale(monitor->scale, deps_.display->text_scale_percent());
  {
    std::lock_guard lock(geometry_mu_);
    geometry_ = popup_geometry(*monitor, v, anchor);
  }
  // This show's generation; hide and the next show increase it, which ends the watcher started
  // below.
  const std::uint64_t g = generation_.fetch_add(1) + 1;
  visible_ = true;
  // The window is placed before it is shown, so it appears at its new place, and placed again
  // after show and unminimize have acted on it.
  place(app, true);
  (void)windows.show(kPopupLabel);
  (void)windows.unminimize(kPopupLabel);
  place(app, true);
  (void)app.emit(kPopupShownEvent, nullptr);
  if (auto placed = geometry()) {
    log::debug(kTarget, "korva popup: shown at {},{} {}x{}", placed->placed_x, placed->placed_y,
               placed->placed_width, placed->placed_height);
  }

  // The watcher keeps the popup, not the application: it ends when the
  // application has gone.
  watchers_.fetch_add(1);
  auto started = deps_.start_thread([self = shared_from_this(), weak = app.downgrade(), g, dismiss_on_typing] {
    // Done decrements watchers_ however watch returns. The count is raised before the start, so
    // running_watchers also counts a thread that is still starting.
    struct Done {
      std::atomic<int>& n;
      ~Done() { n.fetch_sub(1); }
    } done{self->watchers_};
    self->watch(weak, g, dismiss_on_typing);
  });
  if (!started) {
    watchers_.fetch_sub(1);
    // Nothing closes the popup on Escape or a click this time; the page's
    // own close and the next show or hide still do.
    log::warn(kTarget, "korva popup: no watcher thread: {}", started.error());
  }
}

void Popup::place(const shell::App&, bool first) {
  platform::WebViewWindows& windows = *deps_.windows;
  if (!windows.exists(kPopupLabel)) return;
  std::optional<PopupGeometry> g;
  {
    std::lock_guard lock(geometry_mu_);
    g = geometry_;
  }
  if (!g) return;
  // The geometry is copied out under its lock and written back with the placed rectangle, which
  // watch reads for its click test.
  const PageSize size = page_size();
  const PlacedRect rect = place_rect(*g, size.width, size.height);
  g->placed_x = rect.x;
  g->placed_y = rect.y;
  g->placed_width = rect.width;
  g->placed_height = rect.height;
  {
    std::lock_guard lock(geometry_mu_);
    geometry_ = g;
  }
  auto placed = windows.set_bounds(kPopupLabel, to_bounds(rect));
  // The raise runs only when the bounds were set; an error from either step reaches the single log
  // below.
  if (placed && first) placed = windows.raise_topmost(kPopupLabel);
  if (!placed) {
    // Any error kind other than Failed is logged as a missing window handle.
    const bool no_handle = placed.error().kind != platform::WindowError::Kind::Failed;
    log::warn(kTarget, "korva popup: {}{}", no_handle ? "no popup window handle: " : "failed to place the popup: ",
              placed.error().display());
  }
}

void Popup::hide(const shell::App& app) {
  // Clearing visible and raising the generation come before the window check, so the watcher stops
  // even when the window no longer exists.
  visible_ = false;
  generation_.fetch_add(1);
  if (!deps_.windows->exists(kPopupLabel)) return;
  (void)deps_.windows->hide(kPopupLabel);
  if (app.emit(kPopupHiddenEvent, nullptr)) log::debug(kTarget, "korva popup: hidden, {} sent", kPopupHiddenEvent);
}

void Popup::watch(shell::WeakApp weak, std::uint64_t g, bool dismiss_on_typing) {
  Clock& clock = *deps_.clock;
  platform::KeyState& keys = *deps_.key_state;
  const SteadyTime start = clock.now();
  // The first look only starts the counts: what happened before the show
  // does not close it.
  platform::KeyStateReading escape = keys.key(kEscape);
  platform::KeyStateReading mouse = buttons(keys);
  if (dismiss_on_typing) (void)keys.typed_since_last_query();
  for (;;) {
    const platform::KeyStateReading escape_before = escape;
    const platform::KeyStateReading mouse_before = mouse;
    clock.sleep_for(kWatchTick);
    // Checked after each sleep: a hide, a newer show or the application's end stops this watcher
    // without acting.
    if (!visible_ || generation_ != g) return;
    if (shell::App app = weak.lock(); !app || app.main_loop().has_ended()) return;
    escape = keys.key(kEscape);
    mouse = buttons(keys);
    const bool typed = dismiss_on_typing && keys.typed_since_last_query();
    // Readings keep advancing during the grace period, so a key still held when the period ends
    // makes no edge.
    if (clock.now() - start < kWatchGrace) continue;

    // Escape counts when it went down between two ticks, or when the key state reports a press
    // since the last look; for a check popup, typing counts the same as Escape.
    const bool escape_event = (escape.down && !escape_before.down) || escape.pressed_since_last_query || typed;
    if (escape_event) {
      if (shell::App app = weak.lock()) hide(app);
      return;
    }
    const bool click = (mouse.down && !mouse_before.down) || mouse.pressed_since_last_query;
    if (!click) continue;
    std::optional<PopupGeometry> placed = geometry();
    if (!placed) continue;
    std::optional<platform::ScreenPoint> at = cursor();
    if (!at) continue;
    // A click inside the placed rectangle keeps the popup open and the watch goes on; a click
    // outside hides it.
    if (!placed->placed_contains(*at)) {
      if (shell::App app = weak.lock()) hide(app);
      return;
    }
  }
}

bool Popup::set_page_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return false;
  // 2000 x 0.4 is stored as 904 x 1; 452.3 x 140.2 against a stored 452 x 140 returns false and
  // keeps the old size.
  const PageSize next{std::min(std::max(width, 1.0), kMaxPageWidth), std::min(std::max(height, 1.0), kMaxPageHeight)};
  std::lock_guard lock(size_mu_);
  if (std::abs(next.width - size_.width) < 0.5 && std::abs(next.height - size_.height) < 0.5) return false;
  size_ = next;
  return true;
}

PageSize Popup::page_size() const {
  std::lock_guard lock(size_mu_);
  return size_;
}

bool Popup::visible() const { return visible_; }

std::uint64_t Popup::generation() const { return generation_; }

std::optional<PopupGeometry> Popup::geometry() const {
  std::lock_guard lock(geometry_mu_);
  return geometry_;
}

// exchange returns the old flag, so only the first caller sees false.
bool Popup::claim_listeners() { return listeners_registered_.exchange(true); }

// ---- Through the application handle ---------------------------------------------

std::shared_ptr<Popup> app_popup(const shell::App& app) { return app.try_state<Popup>(); }

std::uint64_t next_popup_job(const shell::App& app) {
  auto p = app_popup(app);
  return p ? p->next_job() : 0;
}

void emit_popup(const shell::App& app, const PopupState& state) {
  if (auto p = app_popup(app)) p->emit(app, state);
}

shell::EmitResult send_popup_state(const shell::App& app, const PopupState& state) {
  if (auto p = app_popup(app)) return p->send(app, state);
  return std::unexpected(shell::EmitError{"no popup"});
}

void show_popup(const shell::App& app, std::optional<platform::ScreenPoint> anchor, bool dismiss_on_typing) {
  if (auto p = app_popup(app)) p->show(app, anchor, dismiss_on_typing);
}

void hide_popup(const shell::App& app) {
  if (auto p = app_popup(app)) p->hide(app);
}

}  // namespace korva::popup
