/*
 * Keeps the tray icon and menu in step with the application. A refresh on any thread computes a
 * wanted TrayState and decodes its picture into a shared cache, at most once across threads that
 * wait. It then hands the newest state to a single queued application on the main thread, which
 * calls the platform tray only for the picture or menu that changed. All coordination goes through
 * the TrayIcon's TraySyncState, in short locked sections that never span the state computation,
 * the decoding or a platform call. start_tray must run first; without a managed TrayIcon the other
 * entry points return at once.
 */
#include "feedback/tray.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "capture/duration_text.h"
#include "feedback/notices.h"
#include "feedback/texts.h"
#include "feedback/tray_menu.h"
#include "feedback/tray_texts.h"

#ifndef KORVA_VERSION
#error "KORVA_VERSION must be defined by the build"
#endif

namespace korva::feedback {

namespace {

// How long a refresh waits for another one decoding the same picture before
// decoding it itself.
constexpr std::chrono::seconds kIconWait{5};

// The notices' way to the tray.
class SyncTrayRefresh final : public TrayRefresh {
 public:
  // Lets notice changes reach the tray through the same refresh path as every other trigger.
  void refresh(const shell::App& app) override { sync_tray(app); }
};

// Turns a missing loader or a thrown exception into an error text, so callers handle every decode
// failure the same way.
std::expected<platform::TrayImage, std::string> load_icon(const TrayDeps& deps, std::string_view path) {
  if (!deps.load_icon) return std::unexpected(std::string("no icon loader"));
  try {
    return deps.load_icon(path);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// One refresh request; `set_activity` is stored first, under the same lock
// that numbers the request.
void refresh(const shell::App& app, std::optional<TrayActivity> set_activity) {
  auto icon = app.try_state<TrayIcon>();
  if (!icon) return;
  try {
    std::uint64_t number = 0;
    TrayActivity activity = TrayActivity::Idle;
    {
      auto sync = lock_tray_sync(icon->sync());
      if (set_activity) sync->activity = *set_activity;
      // The number is taken under the same lock as the activity write, so a later number never
      // carries an older activity.
      number = ++sync->request_counter;
      activity = sync->activity;
    }

    // Neither the computation nor the decoding holds the tray lock. A path
    // another refresh is decoding is waited for rather than decoded twice.
    TrayState state = desired_tray_state(app, activity);
    // A take that ends while the end of the run lets go of the application's
    // state: nothing is left to show its end on.
    if (app.state_released()) return;
    bool cached = false;
    bool claimed = false;
    {
      auto sync = lock_tray_sync(icon->sync());
      // Waits up to five seconds until the picture is cached or no other refresh is decoding it.
      // On a timeout it falls through and decodes the picture itself.
      sync.wait_until(icon->clock(), icon->clock().now() + kIconWait, [&] {
        return sync->icon_cache.contains(state.icon) || !sync->icons_loading.contains(state.icon);
      });
      cached = sync->icon_cache.contains(state.icon);
      // The path is claimed only if no one holds it. After a timeout the claim stays with the
      // first decoder, so this refresh decodes without claiming and never clears the other's mark.
      if (!cached) claimed = sync->icons_loading.insert(state.icon).second;
    }
    std::shared_ptr<const platform::TrayImage> loaded;
    if (!cached) {
      auto image = load_icon(icon->deps(), state.icon);
      if (image)
        loaded = std::make_shared<const platform::TrayImage>(std::move(*image));
      else
        log::error(texts::kTrayTarget, texts::kTrayIconLoadFailed, state.icon, image.error());
    }

    bool already_pending = false;
    {
      auto sync = lock_tray_sync(icon->sync());
      // A failed decode caches nothing, so the next refresh of that path tries again.
      if (loaded) sync->icon_cache.insert_or_assign(state.icon, std::move(loaded));
      // Only the claimant clears the mark and wakes the waiters. They then find the picture
      // cached, or the path free to claim.
      if (claimed) {
        sync->icons_loading.erase(state.icon);
        sync.notify_all();
      }
      // Example: requests 7 and 8 race and 8 stores first, setting latest_request to 8. Request 7
      // then sees 7 < 8 and returns, so an older state never replaces a newer one. The picture it
      // decoded still stays cached.
      if (number < sync->latest_request) {
        log::trace(texts::kTrayTarget, texts::kTraySuperseded, number, sync->latest_request);
        return;
      }
      sync->pending = std::move(state);
      sync->latest_request = number;
      // Only the request that turns apply_pending from false to true posts an application. Later
      // ones only replace the pending state, which that application reads.
      already_pending = std::exchange(sync->apply_pending, true);
    }
    if (already_pending) {
      log::trace(texts::kTrayTarget, "{}", texts::kTrayApplyPending);
      return;
    }
    schedule_tray_apply(app);
  } catch (const std::exception& e) {
    log::error(texts::kTrayTarget, "Failed to refresh the tray: {}", e.what());
  } catch (...) {
    log::error(texts::kTrayTarget, "Failed to refresh the tray: unknown error");
  }
}

// Runs on the main thread. It compares the newest pending state with what was last applied: the
// picture by path, and the menu by the state without its icon. A picture-only change therefore
// never rebuilds the menu.
void apply(TrayIcon& icon) {
  SteadyTime started = icon.clock().now();
  TrayState state;
  bool icon_changed = false;
  bool menu_changed = false;
  std::shared_ptr<const platform::TrayImage> image;
  {
    auto sync = lock_tray_sync(icon.sync());
    // Cleared before the pending state is read, so a refresh storing a newer state after this
    // point queues another application instead of being lost.
    sync->apply_pending = false;
    if (!sync->pending) return;
    state = *sync->pending;
    icon_changed = !sync->applied_icon || *sync->applied_icon != state.icon;
    menu_changed = !sync->applied_menu || *sync->applied_menu != menu_part(state);
    if (!icon_changed && !menu_changed) {
      log::trace(texts::kTrayTarget, "{}", texts::kTrayNothingChanged);
      return;
    }
    // The cached picture is shared rather than decoded again, so the platform call below can run
    // after the lock is released.
    if (auto it = sync->icon_cache.find(state.icon); it != sync->icon_cache.end()) image = it->second;
  }

  // The platform is called without the tray lock.
  platform::Tray& tray = *icon.deps().tray;
  bool icon_applied = false;
  bool menu_applied = false;
  if (icon_changed) {
    // A picture that failed to decode is logged and applied_icon keeps its old value, so a later
    // application tries again.
    if (!image) {
      log::error(texts::kTrayTarget, texts::kTrayIconNotLoaded, state.icon);
    } else if (auto set = tray.set_icon(*image); !set) {
      log::error(texts::kTrayTarget, texts::kTrayIconUpdateFailed, state.icon, set.error().display());
    } else {
      icon_applied = true;
    }
  }
  if (menu_changed) {
    std::string version = tray_version_text();
    platform::TrayMenu menu =
        build_tray_menu(state, tray_strings(state.app_language), version, icon.deps().updates_locked);
    if (auto set = tray.set_menu(menu); !set) {
      log::error(texts::kTrayTarget, texts::kTrayMenuFailed, set.error().display());
    } else {
      menu_applied = true;
      // The tooltip is set only after the menu succeeds. A tooltip failure is logged, but the menu
      // still counts as applied.
      if (auto tip = tray.set_tooltip(version); !tip)
        log::error(texts::kTrayTarget, texts::kTrayTooltipFailed, tip.error().display());
    }
  }

  {
    auto sync = lock_tray_sync(icon.sync());
    // Only what the platform accepted is recorded, so a failed part differs again on the next
    // application and is retried.
    if (icon_applied) sync->applied_icon = state.icon;
    if (menu_applied) sync->applied_menu = menu_part(state);
  }
  log::debug(texts::kTrayTarget, texts::kTrayApplied, icon_changed ? state.icon : std::string("unchanged"),
             menu_changed ? "rebuilt" : "unchanged", state.busy,
             capture::compact_duration(icon.clock().now() - started));
}

}  // namespace

// deps_ is declared before clock_ and therefore initialised first, so the moved-in clock is read
// here. Without one, the real clock is used.
TrayIcon::TrayIcon(TrayDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : std::make_shared<RealClock>()) {}

std::string tray_version_text() { return fmt::format("korva v{}", KORVA_VERSION); }

std::expected<void, std::string> start_tray(const shell::App& app, TrayDeps deps) {
  if (!deps.tray) return std::unexpected(std::string("no tray on this platform"));
  auto icon = std::make_shared<TrayIcon>(std::move(deps));
  const TrayDeps& d = icon->deps();

  // The first picture is decoded here and cached like any other.
  std::string path(tray_icon_path(TrayActivity::Idle, false, d.light_theme && d.light_theme()));
  std::optional<platform::TrayImage> first;
  // The idle picture is cached before the first refresh so that refresh finds it. A failed decode
  // still creates the icon, without a picture.
  if (auto image = load_icon(d, path)) {
    first = *image;
    auto sync = lock_tray_sync(icon->sync());
    sync->icon_cache.insert_or_assign(path, std::make_shared<const platform::TrayImage>(std::move(*image)));
  } else {
    log::error(texts::kTrayTarget, texts::kTrayIconLoadFailed, path, image.error());
  }
  // On a creation failure nothing is managed, so every other entry point keeps returning at once.
  if (auto created = d.tray->create(first, tray_version_text()); !created) {
    log::error(texts::kTrayTarget, texts::kTrayCreateFailed, created.error().display());
    return std::unexpected(created.error().display());
  }

  app.manage(icon);
  app.manage<TrayRefresh>(std::make_shared<SyncTrayRefresh>());
  // The listeners live in the application: they must not keep it alive.
  for (const char* event : {"model-state-changed", "model-download-complete", "model-deleted"})
    app.listen(event, [weak = app.downgrade()](const shell::Payload&, const shell::EventTarget&) {
      // An event that arrives after the application is gone finds the weak handle empty and is
      // ignored.
      if (shell::App alive = weak.lock()) sync_tray(alive);
    });
  // The first refresh replaces the creation-time defaults with the real menu, and with the warning
  // picture if notices already exist.
  sync_tray(app);
  return {};
}

void sync_tray(const shell::App& app) { refresh(app, std::nullopt); }

void set_tray_activity(const shell::App& app, TrayActivity activity) { refresh(app, activity); }

void schedule_tray_apply(const shell::App& app) {
  // The lambda holds its own copy of the handle, so apply_tray_state runs later on the main thread
  // even after this caller returns.
  bool posted = app.main_loop().post([app] { apply_tray_state(app); });
  if (posted) return;
  log::error(texts::kTrayTarget, texts::kTrayDispatchFailed, texts::kLoopEnded);
  if (auto icon = app.try_state<TrayIcon>()) {
    auto sync = lock_tray_sync(icon->sync());
    // With the loop ended, no application will clear the flag. Clearing it here lets a later
    // request post again instead of finding an application pending forever.
    sync->apply_pending = false;
  }
}

void apply_tray_state(const shell::App& app) {
  auto icon = app.try_state<TrayIcon>();
  if (!icon) return;
  // Exceptions are caught here because this runs inside a task the main loop posted.
  try {
    apply(*icon);
  } catch (const std::exception& e) {
    log::error(texts::kTrayTarget, "Failed to apply the tray state: {}", e.what());
  } catch (...) {
    log::error(texts::kTrayTarget, "Failed to apply the tray state: unknown error");
  }
}

}  // namespace korva::feedback
