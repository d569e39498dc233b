/*
 * Sets up the popup for a run: a Popup over the given dependencies goes into the application's
 * state, its hidden window is created when no window has the popup's label, the page's listeners
 * are registered unless the popup reports them claimed, and the demonstration feed runs on a
 * detached thread.
 */
#include "popup/start.h"

#include <system_error>

#include "base/log.h"
#include "base/thread.h"
#include "popup/demo.h"
#include "popup/listeners.h"

namespace korva::popup {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::korva::popup";

}  // namespace

platform::WebViewWindowOptions popup_window_options(const std::optional<std::filesystem::path>& portable_dir) {
  platform::WebViewWindowOptions o;
  o.label = std::string(kPopupLabel);
  o.page = std::string(kPopupPage);
  o.title = "korva";
  o.width = kDefaultPageWidth;
  o.height = kDefaultPageHeight;
  o.visible = false;
  o.resizable = false;
  o.minimizable = false;
  o.maximizable = false;
  o.closable = false;
  o.decorations = false;
  o.shadow = false;
  o.transparent = true;
  o.accelerated = false;
  o.always_on_top = true;
  o.focused = false;
  o.focusable = false;
  o.skip_taskbar = true;
  if (portable_dir) o.data_directory = *portable_dir / "webview";
  return o;
}

std::expected<void, std::string> start_popup(const shell::App& app, PopupDeps deps, const PopupStartOptions& options) {
  // Taken before `deps` is moved into the Popup on the next line; reading deps.windows afterwards
  // would read a moved-from object.
  std::shared_ptr<platform::WebViewWindows> windows = deps.windows;
  app.manage(std::make_shared<Popup>(std::move(deps)));
  // Works on the Popup the application holds, which is fetched back from the app rather than taken
  // from the pointer just made.
  std::shared_ptr<Popup> popup = app_popup(app);

  if (!windows->exists(kPopupLabel)) {
    if (auto made = windows->create(popup_window_options(options.portable_dir)); made) {
      log::debug(kTarget, "korva popup window created (hidden)");
    } else {
      log::error(kTarget, "Failed to create korva popup window: {}", made.error());
    }
  }

  if (!popup->claim_listeners()) register_popup_listeners(app);

  if (options.demo) {
    try {
      spawn_thread("korva-popup-demo", [weak = app.downgrade()] { run_popup_demo(weak); }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  return {};
}

}  // namespace korva::popup
