// The application context: everything the window layer needs before the first
// window exists (configuration, package description, default window icon,
// permission authority, embedded front end), assembled once and read-only
// from then on.
#pragma once

#include <memory>
#include <optional>

#include "platform/window_icon.h"
#include "webui/assets.h"
#include "webui/authority.h"
#include "webui/config.h"

namespace korva::webui {

struct AppContext {
  AppConfig config;
  AppPackage package;
  std::optional<platform::RgbaImage> default_window_icon;
  // The tray icon is built at run time from resource files, not from here.
  std::optional<platform::RgbaImage> tray_icon;
  std::shared_ptr<const Authority> authority;
  std::shared_ptr<const Assets> assets;
};

// The log target of the icon warning (the window layer's image module).
inline constexpr std::string_view kImageLogTarget = "korva_shell::image";

// Builds the context around `assets` (the embedded table's provider), in the
// order configuration, provider, icon, package, authority. The icon comes from
// `icons`; when it cannot be loaded the failure is logged as a warning and the
// context has no default window icon. Reads no file, setting or environment
// variable. A failure of the compiled-in values (version text, permission
// sets) is a broken build and throws std::logic_error, which the start-up
// turns into its fatal exit.
AppContext build_app_context(std::unique_ptr<Assets> assets, platform::WindowIconSource& icons);

}  // namespace korva::webui
