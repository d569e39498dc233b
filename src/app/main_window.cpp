/*
 * Builds the main window's options, brings that window back, applies the settings' theme, tray
 * visibility and launch at login, and ends the run. show_main_window over the application rebuilds
 * a destroyed main window from the spec stored in AppPorts and then runs the windows overload.
 * quit_app hides every window and the tray on the main thread and exits on a later loop round.
 * AppShellEffects forwards the settings commands' three effects to the free functions here,
 * holding the application only weakly.
 */
#include "app/main_window.h"

#include "app/app_commands.h"
#include "base/debug_form.h"
#include "base/log.h"
#include "feedback/tray.h"
#include "settings/app_state.h"

namespace korva::app {

namespace {

constexpr std::string_view kTarget = "korva_app_lib";
constexpr std::string_view kThemeTarget = "korva_app_lib::shortcut";
constexpr std::string_view kTrayTarget = "korva_app_lib::tray";
constexpr std::string_view kAutostartTarget = "korva_app_lib::autostart";

// Builds "[" + quoted labels + "]" for the missing-window log. The separator goes in only once
// `out` holds more than "[": labels {x, y} give "[", then "[" + quote(x), then "[" + quote(x) + ",
// " + quote(y), then "]" is added.
std::string label_list(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (const auto& l : labels) out += (out.size() > 1 ? ", " : "") + debug_quote(l);
  return out + "]";
}

}  // namespace

platform::WebViewWindowOptions main_window_spec(const std::optional<std::filesystem::path>& portable_data_dir) {
  platform::WebViewWindowOptions options;
  options.label = std::string(kMainWindowLabel);
  options.page = "/";
  options.title = "korva";
  options.width = 720;
  options.height = 600;
  options.min_width = 720;
  options.min_height = 600;
  options.visible = false;
  // Only in portable mode: otherwise the data directory keeps the options' default.
  if (portable_data_dir) options.data_directory = *portable_data_dir / "webview";
  return options;
}

void show_main_window(platform::WebViewWindows& windows) {
  // Without a main window the later steps cannot succeed, so the labels that do exist are logged
  // instead and nothing else is tried.
  if (!windows.exists(kMainWindowLabel)) {
    log::error(kTarget, "Main window not found. Webview labels: {}", label_list(windows.labels()));
    return;
  }
  // Each step is tried even when the one before failed; a failure is only logged.
  if (auto r = windows.unminimize(kMainWindowLabel); !r)
    log::error(kTarget, "Failed to unminimize webview window: {}", r.error().display());
  if (auto r = windows.show(kMainWindowLabel); !r)
    log::error(kTarget, "Failed to show webview window: {}", r.error().display());
  if (auto r = windows.set_focus(kMainWindowLabel); !r)
    log::error(kTarget, "Failed to focus webview window: {}", r.error().display());
}

void show_main_window(const shell::App& app) {
  auto ports = app.try_state<AppPorts>();
  // No AppPorts or no windows port: nothing is shown and nothing is logged.
  if (!ports || !ports->windows) return;
  platform::WebViewWindows& windows = *ports->windows;
  // The rebuild needs the stored spec; without one, the windows overload below logs the missing
  // window and its labels.
  if (ports->main_window && !windows.exists(kMainWindowLabel)) {
    log::warn(kTarget, "The main window was destroyed; building it again");
    if (auto made = windows.create(*ports->main_window); !made)
      log::error(kTarget, "Failed to build the main window again: {}", made.error());
    else if (app.try_state<settings::SettingsState>())
      apply_window_theme(windows, settings::get_settings(app).theme);
  }
  show_main_window(windows);
}

void apply_window_theme(platform::WebViewWindows& windows, settings::Theme theme) {
  if (!windows.exists(kMainWindowLabel)) return;
  // Any theme other than Light or Dark leaves this empty, which set_theme takes as following the
  // system.
  std::optional<platform::WindowTheme> wanted;
  if (theme == settings::Theme::Light) wanted = platform::WindowTheme::Light;
  if (theme == settings::Theme::Dark) wanted = platform::WindowTheme::Dark;
  if (auto r = windows.set_theme(kMainWindowLabel, wanted); !r)
    log::warn(kThemeTarget, "Failed to apply window theme: {}", r.error().display());
}

void set_tray_visible(const shell::App& app, bool visible) {
  auto icon = app.try_state<feedback::TrayIcon>();
  // A missing icon state or tray port is logged as an error with the fixed reason "no tray icon".
  if (!icon || !icon->deps().tray) {
    log::error(kTrayTarget, "Failed to set tray visibility: {}", "no tray icon");
    return;
  }
  if (auto r = icon->deps().tray->set_visible(visible); !r) {
    log::error(kTrayTarget, "Failed to set tray visibility: {}", r.error().display());
    return;
  }
  log::info(kTrayTarget, "Tray visibility set to: {}", visible);
}

namespace {

// Main thread. Failures are passed over: the run is ending anyway.
void hide_everything(const shell::App& app) {
  // Only windows reported visible are hidden; a failed visibility query counts as not shown.
  if (auto ports = app.try_state<AppPorts>(); ports && ports->windows) {
    for (const std::string& label : ports->windows->labels()) {
      if (auto shown = ports->windows->is_visible(label); shown && *shown) (void)ports->windows->hide(label);
    }
  }
  if (auto icon = app.try_state<feedback::TrayIcon>(); icon && icon->deps().tray) (void)icon->deps().tray->set_visible(false);
}

}  // namespace

void quit_app(const shell::App& app, int code) {
  // Holds the application weakly, so a posted task neither keeps it alive nor acts once it is
  // gone.
  auto hide_then_exit = [weak = app.downgrade(), code] {
    shell::App live = weak.lock();
    if (!live) return;
    hide_everything(live);
    log::info(kTarget, "Quitting: the windows and the tray icon are hidden");
    // Not at once: the toolkit hands the hiding to the display only when its
    // loop goes round again.
    if (!live.main_loop().post([weak, code] {
          if (shell::App later = weak.lock()) later.exit(code);
        }))
      live.exit(code);
  };
  // On the main thread the hiding runs now; from any other thread it is posted, and when posting
  // fails the run exits without hiding.
  if (app.is_main_thread()) return hide_then_exit();
  if (!app.main_loop().post(hide_then_exit)) app.exit(code);
}

void apply_autostart(platform::LaunchAtLogin& launch, bool enabled) {
  auto r = enabled ? launch.enable() : launch.disable();
  if (!r) log::warn(kAutostartTarget, "Failed to apply autostart setting (enabled={}): {}", enabled, r.error());
}

bool on_window_event(const shell::App& app, platform::WebViewWindows& windows, const platform::WindowEvent& event) {
  switch (event.kind) {
    case platform::WindowEvent::Kind::CloseRequested:
      // Windows live as long as the process: closing only hides. A failed
      // hide leaves the close refused all the same.
      (void)windows.hide(event.label);
      // Returning true refuses the close, so the window stays alive only hidden.
      return true;
    case platform::WindowEvent::Kind::ThemeChanged:
      log::info(kTarget, "Theme changed to: {}", event.theme == platform::WindowTheme::Dark ? "Dark" : "Light");
      // The tray is synced to the new theme; returning false lets the event take its usual course.
      feedback::sync_tray(app);
      return false;
  }
  return false;
}

AppShellEffects::AppShellEffects(shell::WeakApp app, std::shared_ptr<platform::WebViewWindows> windows,
                                 std::shared_ptr<platform::LaunchAtLogin> launch)
    : app_(std::move(app)), windows_(std::move(windows)), launch_(std::move(launch)) {}

void AppShellEffects::apply_window_theme(settings::Theme theme) { app::apply_window_theme(*windows_, theme); }

void AppShellEffects::set_tray_visible(bool visible) {
  // When the application is gone the tray change is dropped without a log.
  if (shell::App app = app_.lock()) app::set_tray_visible(app, visible);
}

void AppShellEffects::apply_autostart(bool enabled) { app::apply_autostart(*launch_, enabled); }

}  // namespace korva::app
